// The built-in interpreter: its grammar, DIR's patterns, SORT's order, and
// the walk over real trees.
#include "interpreter/builtin_interpreter.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "interpreter/directory_walk.h"
#include "interpreter/testing.h"
#include "posix_support.h"
#include "test_support.h"
#include "walk_threads.h"

namespace kelto {
namespace {

using testing::CrLf;
using testing::Dos;
using testing::InDirectory;
using testing::MakeTree;
using testing::ReadFile;
using testing::TempDir;
using testing::WriteFile;

// Rows marked invalid must yield no command at all; their remaining fields are fillers that are
// not compared.
TEST(BuiltinInterpreterTest, ParsesTheListingCommandsAndRefusesOthers) {
  struct Case {
    std::string text;
    bool valid;
    std::string pattern;
    bool subdirectories;
    bool sorted;
    std::string output;
  };
  const Case kCases[] = {
      {"DIR A* /S /B |SORT > KELTO.TMP", true, "A*", true, true, "KELTO.TMP"},
      {"dir 0* /b /s|sort>out", true, "0*", true, true, "out"},
      {"DIR x?y /B", true, "x?y", false, false, ""},
      {"DIR /B /S", true, "*", true, false, ""},
      {"DIR A* /S", false, "", false, false,
       ""},  // the bare form is all it knows
      {"DIR A* /S /B | MORE", false, "", false, false, ""},
      {"DIR A* /S /B /W", false, "", false, false, ""},
      {"DIR A* B* /B", false, "", false, false, ""},
      {"DIR A* /B >", false, "", false, false, ""},
      {"COPY A B", false, "", false, false, ""},
      // A quoted target may hold blanks, | and >; a quote before the
      // redirection is a plain character of the pattern.
      {"DIR A* /S /B |SORT > \"/out dir/a>b|c/KELTO.TMP\"", true, "A*", true,
       true, "/out dir/a>b|c/KELTO.TMP"},
      {"DIR \"* /S /B |SORT > KELTO.TMP", true, "\"*", true, true, "KELTO.TMP"},
      {"DIR A* /B > \"unclosed", false, "", false, false, ""},
      {"DIR A* /B > \"x\" y", false, "", false, false, ""},
      {"DIR A* /B > \"\"", false, "", false, false, ""},
      {"", false, "", false, false, ""},
  };
  for (const Case& c : kCases) {
    auto command = ParseListingCommand(c.text);
    ASSERT_EQ(command.has_value(), c.valid) << c.text;
    // A refused text gives an empty optional, so the dereferences below must not be reached for
    // it.
    if (!c.valid) continue;
    EXPECT_EQ(command->pattern, c.pattern) << c.text;
    EXPECT_EQ(command->subdirectories, c.subdirectories) << c.text;
    EXPECT_EQ(command->sorted, c.sorted) << c.text;
    // No redirection and an empty output name look alike here; the row with an empty quoted target
    // covers the second by expecting a refusal.
    EXPECT_EQ(command->output.value_or(""), c.output) << c.text;
  }
}

TEST(BuiltinInterpreterTest, PatternsMatchWholeNamesIgnoringLetterCase) {
  struct Case {
    std::string pattern, name;
    bool matches;
  };
  // A star may stand for nothing ("A*" takes "A"), while a question mark needs exactly one
  // character ("a?c" refuses "AC"). "*x*y" refuses "aaxbbx" because no y follows either x.
  const Case kCases[] = {
      {"A*", "APPLE.TXT", true}, {"A*", "apple.txt", true},
      {"A*", "A", true},         {"A*", "BA", false},
      {"0*", "0", true},         {"0*", "O", false},
      {"a?c", "ABC", true},      {"a?c", "AC", false},
      {"*.TXT", "x.txt", true},  {"*x*y", "aaxbbxy", true},
      {"*x*y", "aaxbbx", false}, {"\xE9*", "\xC9", false},  // ASCII only
  };
  for (const Case& c : kCases) {
    EXPECT_EQ(MatchesPattern(c.pattern, c.name), c.matches)
        << c.pattern << " ~ " << c.name;
  }
}

// "\ab" comes before "\a\z" because B (0x42) is below the backslash (0x5C) at the third byte. "\A"
// and "\a" are equal once folded, so the raw bytes 0x41 and 0x61 decide.
TEST(BuiltinInterpreterTest, SortFoldsLowerCaseAndBreaksTiesByRawBytes) {
  std::vector<std::string> lines = {"\\b", "\\B",  "\\a\\z", "\\A",
                                    "\\[", "\\ab", "\\a"};
  std::sort(lines.begin(), lines.end(),
            [](const std::string& a, const std::string& b) {
              return SortsBefore(a, b);
            });
  // The backslash, 0x5C, sorts after every letter folded to upper case.
  EXPECT_EQ(lines, (std::vector<std::string>{"\\A", "\\a", "\\ab", "\\a\\z",
                                             "\\B", "\\b", "\\["}));
}

TEST(BuiltinInterpreterTest, SortOrdersLongLinesAsByteByByteFolding) {
  // Lines that differ only far in, in case only, or in length, against the
  // order taken a byte at a time: folded bytes, then length, then raw bytes.
  auto fold = [](unsigned char c) {
    // Taking the byte as unsigned keeps 0x80 and 0xFF above ASCII, even where plain char is
    // signed.
    return c >= 'a' && c <= 'z' ? static_cast<unsigned char>(c - 32) : c;
  };
  auto model = [&](const std::string& a, const std::string& b) {
    for (std::size_t k = 0; k < std::min(a.size(), b.size()); ++k) {
      unsigned char x = fold(a[k]), y = fold(b[k]);
      if (x != y) return x < y;
    }
    if (a.size() != b.size()) return a.size() < b.size();
    // Reached only when both are equal once folded and of one length; identical lines give false
    // both ways, as a strict order requires.
    return a < b;
  };
  // The fixed seed gives the same pairs in each run, so a failing pair can be met again.
  std::mt19937 random(16);
  // The underscore and the backslash lie between Z and a, so folding to lower case instead of
  // upper would put them on the wrong side of the letters.
  const std::string kBytes = "aAzZ_\\\x80\xff~";
  for (int round = 0; round < 20000; ++round) {
    std::string a;
    for (int k = static_cast<int>(random() % 40); k > 0; --k) {
      a += kBytes[random() % kBytes.size()];
    }
    // Starting from a copy and changing at most two bytes lets the first difference fall far into
    // the line; two independent strings would mostly differ at once.
    std::string b = a;
    // The check for an empty string also keeps the modulo below from dividing by zero.
    for (int k = static_cast<int>(random() % 3); k > 0 && !b.empty(); --k) {
      b[random() % b.size()] = kBytes[random() % kBytes.size()];
    }
    // One time in four the length becomes anything from 0 to two more than it was, so that one
    // line is often a prefix of the other.
    if (random() % 4 == 0) b.resize(random() % (b.size() + 3), 'a');
    ASSERT_EQ(SortsBefore(a, b), model(a, b)) << a << " ~ " << b;
    // Asking in both orders also catches a comparison that puts each of two equal lines before the
    // other.
    ASSERT_EQ(SortsBefore(b, a), model(b, a)) << b << " ~ " << a;
  }
}

TEST(BuiltinInterpreterTest, SortOfAListingIsTheOrderOfSortsBefore) {
  // Listings of paths that share long prefixes and differ in case, in
  // length and in the bytes around the backslash, many times the length of
  // a run sorted by insertion, and with lines repeated.
  std::mt19937 random(24);
  // The backslash stands three times among the 13 bytes, so it is drawn more often than the
  // others.
  const std::string kBytes = "aAbB_.\\\\\\\x80\xff~[";
  for (int round = 0; round < 300; ++round) {
    std::vector<std::string> paths;
    std::string prefix = "C:\top";
    const int count = 1 + static_cast<int>(random() % 400);
    for (int k = 0; k < count; ++k) {
      // One time in eight the prefix is cut to a random length, possibly to nothing; below, one
      // path in three becomes the new prefix. The shared part thus grows and shrinks as in a walk
      // through nested directories.
      if (random() % 8 == 0) prefix.resize(random() % (prefix.size() + 1));
      std::string path = prefix;
      for (int n = static_cast<int>(random() % 6); n > 0; --n) {
        path += kBytes[random() % kBytes.size()];
      }
      if (random() % 3 == 0) prefix = path;
      paths.push_back(path);
      if (random() % 20 == 0) paths.push_back(path);
    }
    std::vector<std::string> sorted = paths;
    // Only identical lines tie under SortsBefore, so this order is the single right answer even
    // though std::sort is not stable.
    std::sort(sorted.begin(), sorted.end(),
              [](const std::string& a, const std::string& b) {
                return SortsBefore(a, b);
              });
    // As made; already in order; in reverse order (repeated lines stand
    // side by side in it); and nearly in reverse order.
    std::vector<std::string> reversed(sorted.rbegin(), sorted.rend());
    std::vector<std::string> nearly = reversed;
    // With one or two lines the middle line is already the last, and there would be nothing to
    // swap.
    if (nearly.size() > 2) std::swap(nearly[nearly.size() / 2], nearly.back());
    for (const auto* given : {&paths, &sorted, &reversed, &nearly}) {
      Lines lines;
      for (const std::string& path : *given) lines.AddWhole(path);
      SortAsSort(lines);
      // The sizes must agree first, or the loop below could index past the end of a listing that
      // lost lines.
      ASSERT_EQ(lines.size(), sorted.size());
      for (std::size_t k = 0; k < sorted.size(); ++k) {
        ASSERT_EQ(lines[k], sorted[k]) << "round " << round << ", line " << k;
      }
    }
  }
}

// Each test gets its own fixture object, and so its own tree in dir_.
class WalkTest : public testing::WalkThreadsTest {
 protected:
  void Make(const std::string& relative) { MakeTree(dir_, {relative}); }
  // The listing of `pattern`, sorted, with the top directory's path cut off.
  std::vector<std::string> List(const std::string& pattern) {
    InDirectory in(dir_.path());
    std::vector<std::string> lines = ListEntries(pattern, true);
    const std::string top = Dos(dir_.path());
    for (std::string& line : lines) {
      // Only a match at position 0 is cut, so "File not found", which has no path, comes through
      // whole.
      if (line.rfind(top, 0) == 0) line = line.substr(top.size());
    }
    // This is plain byte order, not SORT's: expected lists in these tests put upper case before
    // lower case. It makes them independent of the order in which the walk reads entries.
    std::sort(lines.begin(), lines.end());
    return lines;
  }
  TempDir dir_;
};

// Beta does not match A* but is entered all the same, which is how AB.TXT is found. The link aloop
// points back to Alpha; following it would list Alpha's entries again.
TEST_P(WalkTest, ListsEveryKindOfEntryAndDescendsOnlyIntoDirectories) {
  Make("Alpha/");
  Make("Alpha/apple");
  Make("Alpha/Beta/");
  Make("Alpha/Beta/AB.TXT");
  Make("other.txt");
  ASSERT_EQ(::symlink("..", (dir_ / "Alpha/Beta/aloop").c_str()), 0);
  ASSERT_EQ(::symlink("nowhere", (dir_ / "Alpha/adangling").c_str()), 0);
  ASSERT_EQ(::mkfifo((dir_ / "afifo").c_str(), 0644), 0);
  EXPECT_EQ(List("A*"),
            (std::vector<std::string>{
                "\\Alpha", "\\Alpha\\Beta\\AB.TXT", "\\Alpha\\Beta\\aloop",
                "\\Alpha\\adangling", "\\Alpha\\apple", "\\afifo"}));
  // A walk without a match gives this one line, not an empty list.
  EXPECT_EQ(List("Q*"), (std::vector<std::string>{"File not found"}));
}

TEST_P(WalkTest, LeavesOutNamesThatALineCannotCarry) {
  Make("a\nb/");
  Make("a\nb/AINSIDE");
  Make("a\\b");
  Make("a\x1A");
  Make("a\r");
  Make("a\xFF\x80");
  Make("aok");
  ::testing::internal::CaptureStderr();
  std::vector<std::string> lines = List("A*");
  std::string messages = ::testing::internal::GetCapturedStderr();
  // AINSIDE is missing too, since its path would carry the line feed of its directory's name.
  // Bytes above ASCII are no obstacle.
  EXPECT_EQ(lines, (std::vector<std::string>{"\\aok", "\\a\xFF\x80"}));
  EXPECT_NE(messages.find("a\\x0Ab"), std::string::npos) << messages;
  EXPECT_NE(messages.find("a\\x5Cb"), std::string::npos) << messages;
  // One message line for each of the four names left out, and none for AINSIDE; a raw line feed in
  // a message would raise the count.
  EXPECT_EQ(std::count(messages.begin(), messages.end(), '\n'), 4);
}

TEST_P(WalkTest, WalksTreesDeeperThanAPathCanName) {
  const std::string name(200, 'd');
  std::string relative;
  int depth = 0;
  {
    InDirectory in(dir_.path());
    // Going down one level at a time keeps each call's path at 200 bytes; the whole path would be
    // too long for mkdir.
    for (; depth < 100; ++depth) {
      ASSERT_EQ(::mkdir(name.c_str(), 0755), 0);
      ASSERT_EQ(::chdir(name.c_str()), 0);
      relative += "\\" + name;
    }
    WriteFile("Deepest", "");
  }
  // The directories, named with d alone, do not match De*, so only the file at the bottom is
  // listed.
  std::vector<std::string> lines = List("De*");
  EXPECT_EQ(lines, (std::vector<std::string>{relative + "\\Deepest"}));
  // 100 levels of 201 bytes make 20,100, against 16,384 where PATH_MAX is 4096.
  EXPECT_GT(relative.size(), 4u * PATH_MAX);
}

TEST_P(WalkTest, RunWritesTheSortedListingWithCrLf) {
  Make("B/");
  Make("B/a1");
  Make("A1");
  Make("b1");
  InDirectory in(dir_.path());
  RunBuiltinCommand("DIR A* /S /B |SORT > KELTO.TMP");
  const std::string top = Dos(dir_.path());
  EXPECT_EQ(ReadFile("KELTO.TMP"), CrLf({top + "\\A1", top + "\\B\\a1"}));
  // The second command writes to the same file, and its one line must replace the earlier listing,
  // not follow it.
  RunBuiltinCommand("DIR Z* /S /B |SORT > KELTO.TMP");
  EXPECT_EQ(ReadFile("KELTO.TMP"), CrLf({"File not found"}));
}

// The output file exists beforehand and matches K* itself, so the one line expected is its own
// path.
TEST_P(WalkTest, TheOutputIsCutOnlyAfterDirHasListed) {
  Make("KELTO.TMP");
  InDirectory in(dir_.path());
  RunBuiltinCommand("DIR K* /S /B |SORT > KELTO.TMP");
  const std::string top = Dos(dir_.path());
  EXPECT_EQ(ReadFile("KELTO.TMP"), CrLf({top + "\\KELTO.TMP"}));
}

// TEST_P bodies run only through an instantiation of their suite, which this line supplies.
KELTO_FOR_EACH_WAY_OF_READING(WalkTest);

}  // namespace
}  // namespace kelto
