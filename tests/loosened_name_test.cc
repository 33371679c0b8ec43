// The keys that loosened names are compared by, against the Unicode
// Character Database's own tests (NormalizationTest.txt and CaseFolding.txt,
// whole, as Debian's unicode-data ships them), and a table of the names
// that users meet.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "interpreter/name_rules.h"

namespace kelto {
namespace {

// The flags stand in the order case, canonical normalization, extension. Each constant turns on
// one of them alone, save kCaseless, which joins the first two.
constexpr Loosening kCase{true, false, false};
constexpr Loosening kNormal{false, true, false};
constexpr Loosening kCaseless{true, true, false};
constexpr Loosening kExtension{false, false, true};

// Picks the length by the bounds 0x80, 0x800 and 0x10000, then puts the top bits into the lead
// byte and six bits into each byte after it. U+00E9 is below 0x800: 0xC0 | 3 gives C3, and 0x80 |
// 0x29 gives A9. The range of c is not checked.
std::string Utf8(char32_t c) {
  std::string bytes;
  if (c < 0x80) {
    bytes += static_cast<char>(c);
  } else if (c < 0x800) {
    bytes += static_cast<char>(0xC0 | (c >> 6));
    bytes += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    // U+212A comes here: 0xE0 | 2, 0x80 | 4 and 0x80 | 0x2A give E2 84 AA.
    bytes += static_cast<char>(0xE0 | (c >> 12));
    bytes += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    bytes += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    bytes += static_cast<char>(0xF0 | (c >> 18));
    bytes += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    bytes += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    bytes += static_cast<char>(0x80 | (c & 0x3F));
  }
  return bytes;
}

// "0044 0307" as UTF-8.
std::string FromHex(const std::string& points) {
  std::istringstream in(points);
  std::string bytes;
  // Reading by >> skips the space that Fields leaves in front of a field, and a blank field gives
  // an empty string.
  for (std::string point; in >> point;) {
    bytes += Utf8(static_cast<char32_t>(std::stoul(point, nullptr, 16)));
  }
  return bytes;
}

// Cuts the line at '#', or keeps it whole where there is none, and splits the rest at ';'. Spaces
// stay in the fields: "0041; C; 0061; # x" gives "0041", " C", " 0061" and " ".
std::vector<std::string> Fields(const std::string& line) {
  std::vector<std::string> fields;
  std::istringstream in(line.substr(0, line.find('#')));
  for (std::string field; std::getline(in, field, ';');) {
    fields.push_back(field);
  }
  return fields;
}

constexpr const char* kUnicode = "/usr/share/unicode";

// The two whole-file tests below hold only if the library and the files know the same characters,
// so a mismatch of versions is named here by itself.
TEST(LoosenedNameTest, TheLibraryIsOfTheDatabasesVersion) {
  std::ifstream folding(std::string(kUnicode) + "/CaseFolding.txt");
  std::string head;
  ASSERT_TRUE(std::getline(folding, head)) << "CaseFolding.txt is missing";
  EXPECT_EQ(head, "# CaseFolding-" + std::string(LooseningRule()) + ".txt");
}

// Every canonical equivalence of NormalizationTest.txt: --normalize gives
// NFC, and the canonical caseless key of -i --normalize is one for the
// five forms of each line where NFC makes them one.
TEST(LoosenedNameTest, NormalizeGivesTheNfcOfEveryLineOfTheNormalizationTest) {
  const std::string path = std::string(kUnicode) + "/NormalizationTest.txt.bz2";
  // popen starts a shell and succeeds even when bzcat cannot find its file, so the file is looked
  // for first.
  ASSERT_TRUE(std::ifstream(path).good()) << path << " is missing";
  // The deleter calls pclose also when an ASSERT leaves the test early.
  const std::unique_ptr<FILE, int (*)(FILE*)> in(
      ::popen(("bzcat " + path).c_str(), "r"), &::pclose);
  ASSERT_NE(in, nullptr);
  std::string text;
  char buffer[1 << 16];
  for (std::size_t got; (got = std::fread(buffer, 1, sizeof buffer, in.get())) > 0;) {
    text.append(buffer, got);
  }
  std::istringstream lines(text);
  std::size_t checked = 0, failed = 0;
  for (std::string line; std::getline(lines, line);) {
    if (line.empty() || line[0] == '#' || line[0] == '@') continue;
    const std::vector<std::string> c = Fields(line);
    // An ASSERT, because the loop below indexes five fields.
    ASSERT_GE(c.size(), 5u) << line;
    std::string forms[5];
    for (int k = 0; k < 5; ++k) forms[k] = FromHex(c[k]);
    bool good = true;
    // Counting from 0, column 1 is the NFC of columns 0 to 2, and column 3 that of columns 3 and
    // 4. The two sets are not compared with each other, as compatibility forms may differ from
    // canonical ones.
    for (int k : {0, 1, 2}) good &= LoosenedName(forms[k], kNormal) == forms[1];
    for (int k : {3, 4}) good &= LoosenedName(forms[k], kNormal) == forms[3];
    // No column holds a folded form, so these keys are compared with each other and not with the
    // file.
    for (int k : {0, 2}) {
      good &= LoosenedName(forms[k], kCaseless) ==
              LoosenedName(forms[1], kCaseless);
    }
    good &= LoosenedName(forms[4], kCaseless) ==
            LoosenedName(forms[3], kCaseless);
    // Only the first ten bad lines are printed, but failed goes on counting for the check below.
    if (!good && ++failed <= 10) ADD_FAILURE() << line;
    ++checked;
  }
  EXPECT_EQ(failed, 0u);
  // Without a lower bound, empty or cut-off output from bzcat would pass, since its exit status is
  // not looked at.
  EXPECT_GT(checked, 19000u) << "the test file was not read whole";
}

// Every C and F mapping of CaseFolding.txt, and no T mapping, is -i's.
TEST(LoosenedNameTest, IgnoreCaseGivesTheFullCaseFoldOfCaseFoldingTxt) {
  std::ifstream in(std::string(kUnicode) + "/CaseFolding.txt");
  ASSERT_TRUE(in.good()) << "CaseFolding.txt is missing";
  std::size_t checked = 0;
  for (std::string line; std::getline(in, line);) {
    if (line.empty() || line[0] == '#') continue;
    const std::vector<std::string> f = Fields(line);
    ASSERT_GE(f.size(), 3u) << line;
    // The field is " C" with its leading space, which would match neither letter below.
    const std::string status = f[1].substr(f[1].find_first_not_of(' '));
    // Simple mappings, status S, are passed over too: where a character has both S and F, the full
    // one is expected.
    if (status != "C" && status != "F") continue;
    // A full mapping may hold several points: "0073 0073" becomes "ss".
    EXPECT_EQ(LoosenedName(FromHex(f[0]), kCase), FromHex(f[2])) << line;
    ++checked;
  }
  EXPECT_GT(checked, 1400u);
}

// Each name is compared with key and not with its neighbours, so a row also fixes the exact bytes
// of the key.
struct KeyCase {
  const char* what;
  Loosening loosening;
  std::vector<std::string> names;  // all of one key
  std::string key;
};

TEST(LoosenedNameTest, EachLooseningMakesOneKeyOfTheNamesPeopleTakeForOne) {
  const std::string e_acute = Utf8(0xE9), e_combining = "e" + Utf8(0x301);
  const std::string alpha = Utf8(0x3B1), psili = Utf8(0x313),
                    ypogegrammeni = Utf8(0x345);
  // In the canonical caseless row, alpha, U+0345, U+0313 must end as U+1F00 U+03B9. The marks have
  // to be put in order before the fold: U+0345 folds to the letter iota, which would then stand
  // between alpha and U+0313 and keep them from composing. The extension rows take off only the
  // last dot and what follows, and nothing where that dot is the first or last byte: "a..b" gives
  // "a.", while ".bashrc" and "notes." stay whole.
  const KeyCase kCases[] = {
      {"ASCII case", kCase, {"README", "readme", "ReadMe"}, "readme"},
      {"a full fold", kCase, {"Stra" + Utf8(0xDF) + "e", "STRASSE"}, "strasse"},
      {"the Kelvin sign", kCase, {"K", Utf8(0x212A), "k"}, "k"},
      {"an accented capital", kCase, {Utf8(0xC9), e_acute}, e_acute},
      {"dotted capital I, without the Turkic mapping", kCase,
       {Utf8(0x130)}, "i" + Utf8(0x307)},
      {"dotless i keeps its form", kCase, {Utf8(0x131)}, Utf8(0x131)},
      {"the Kelvin sign is K", kNormal, {Utf8(0x212A), "K"}, "K"},
      {"a composed and a decomposed e", kNormal, {e_acute, e_combining},
       e_acute},
      {"a Hangul syllable and its jamo", kNormal,
       {Utf8(0xD55C), Utf8(0x1112) + Utf8(0x1161) + Utf8(0x11AB)},
       Utf8(0xD55C)},
      {"marks in another canonical order", kNormal,
       {"a" + Utf8(0x323) + Utf8(0x301), "a" + Utf8(0x301) + Utf8(0x323)},
       Utf8(0x1EA1) + Utf8(0x301)},
      {"the canonical caseless match", kCaseless,
       {Utf8(0x1F80), alpha + psili + ypogegrammeni,
        alpha + ypogegrammeni + psili, Utf8(0x1F88)},
       Utf8(0x1F00) + Utf8(0x3B9)},
      {"case changes no extension", kCase, {"Photo.JPG", "photo.jpg"},
       "photo.jpg"},
      {"the last extension", kExtension, {"report.pdf", "report.docx", "report"},
       "report"},
      {"two extensions", kExtension, {"a.tar.gz", "a.tar.xz"}, "a.tar"},
      {"two dots", kExtension, {"a..b"}, "a."},
      {"a leading dot", kExtension, {".bashrc"}, ".bashrc"},
      {"a trailing dot", kExtension, {"notes."}, "notes."},
      {"the run's own files", kExtension, {"KELTO.LST", "KELTO.TMP"}, "KELTO"},
      {"invalid bytes stay beside valid runs", kCase,
       {"\xFF" + Utf8(0xC9) + "\xC3", "\xFF" + e_acute + "\xC3"},
       "\xFF" + e_acute + "\xC3"},
      {"all three", Loosening{true, true, true},
       {"Caf" + e_combining + ".TXT", "caf" + e_acute + ".md"},
       "caf" + e_acute},
      {"none", Loosening{}, {"Same.txt"}, "Same.txt"},
  };
  for (const KeyCase& c : kCases) {
    for (const std::string& name : c.names) {
      EXPECT_EQ(LoosenedName(name, c.loosening), c.key) << c.what;
    }
  }
}

}  // namespace
}  // namespace kelto
