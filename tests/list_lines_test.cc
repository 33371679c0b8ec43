// The line rule written once, held against itself: the loader's reading of a
// listing (text_files.cc) and the view's reading of a list file (the check,
// then the split by the rule the check chose) on the same bytes. Where the
// view takes the bytes, the lines are the same; where they differ by design
// the difference is that one and no other: a file without a CR, which the
// view splits at LF and the loader reads as one line; a NUL byte, which the
// loader drops and for which the view refuses the file; an empty line,
// which the loader keeps and for which the view refuses the file.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "line_cases.h"
#include "platform/text_files.h"
#include "scan/list_file.h"
#include "scan_state_test.h"
#include "test_support.h"

namespace kelto {
namespace {

using testing::WriteFile;

class LineRuleDifferentialTest : public testing::ScanStateTest {
 protected:
  // The loader's lines of `bytes`, read as the count and the load read them.
  std::vector<std::string> LoaderLines(const std::string& bytes) {
    WriteFile("L", bytes);
    const int number = FreeFileNumber();
    OpenForReading("L", number);
    std::vector<std::string> lines;
    while (!AtEnd(number)) {
      std::string line;
      ReadLine(number, &line, std::string::npos);
      lines.push_back(line);
    }
    CloseFile(number);
    return lines;
  }

  // The view's check and lines of `bytes` fed in pieces of `piece` bytes, up
  // to the first 0x1A as the view reads.
  struct ViewRead {
    ListCheck check;
    std::vector<std::string> lines;
  };
  static ViewRead ViewLines(std::string_view bytes, std::size_t piece) {
    bytes = bytes.substr(0, bytes.find('\x1a'));
    ViewRead read;
    ListChecker checker;
    for (std::size_t k = 0; k < bytes.size(); k += piece) {
      checker.Feed(bytes.substr(k, piece));
    }
    read.check = checker.Finish();
    ListLineSplitter splitter(read.check.rule, [&](std::string_view line) {
      read.lines.emplace_back(line);
    });
    for (std::size_t k = 0; k < bytes.size(); k += piece) {
      splitter.Feed(bytes.substr(k, piece));
    }
    splitter.Finish();
    return read;
  }

  static std::string WithoutNuls(std::string text) {
    text.erase(std::remove(text.begin(), text.end(), '\0'), text.end());
    return text;
  }

  // What the loader reads where the view reads `view`: the same lines by
  // the listing's rule, the lines joined at LF as one by the LF rule, NULs
  // dropped either way.
  static std::vector<std::string> AsTheLoaderReads(const ViewRead& view,
                                                   std::string_view bytes) {
    std::vector<std::string> lines;
    if (view.check.rule == LineRule::kListing) {
      for (const std::string& line : view.lines) {
        lines.push_back(WithoutNuls(line));
      }
      return lines;
    }
    bytes = bytes.substr(0, bytes.find('\x1a'));
    if (bytes.empty()) return lines;
    return {WithoutNuls(std::string(bytes))};
  }

  void Compare(const std::string& bytes) {
    const std::string shown = ::testing::PrintToString(
        bytes.size() > 40 ? bytes.substr(bytes.size() - 40) : bytes);
    const std::vector<std::string> loader = LoaderLines(bytes);
    for (std::size_t piece : {std::size_t{1}, std::size_t{2}, std::size_t{3},
                              std::size_t{7}, bytes.size() + 1}) {
      const ViewRead view = ViewLines(bytes, piece);
      EXPECT_EQ(loader, AsTheLoaderReads(view, bytes))
          << shown << " in pieces of " << piece;
      switch (view.check.fault) {
        case ListCheck::Fault::kNone:
          if (view.check.rule == LineRule::kListing) {
            EXPECT_EQ(view.lines, loader) << shown;
          }
          break;
        case ListCheck::Fault::kEmptyLine:
          ASSERT_LE(view.check.line, static_cast<long long>(view.lines.size()))
              << shown;
          EXPECT_EQ(view.lines[view.check.line - 1], "") << shown;
          break;
        case ListCheck::Fault::kNulByte:
          ASSERT_LE(view.check.line, static_cast<long long>(view.lines.size()))
              << shown;
          EXPECT_NE(view.lines[view.check.line - 1].find('\0'),
                    std::string::npos)
              << shown;
          break;
      }
    }
  }
};

TEST_F(LineRuleDifferentialTest, TheLoadersCasesReadAlikeButWhereTheyDiffer) {
  for (const testing::LineCase& c : testing::LoaderLineCases()) {
    Compare(c.bytes);
  }
}

TEST_F(LineRuleDifferentialTest, RandomBytesReadAlikeButWhereTheyDiffer) {
  constexpr char kAlphabet[] = {'A', '\\', '\r', '\n', '\0', '\x1a'};
  std::mt19937 random(20261225);
  auto draw = [&](std::size_t length) {
    std::string bytes;
    for (std::size_t k = 0; k < length; ++k) {
      bytes += kAlphabet[random() % sizeof kAlphabet];
    }
    return bytes;
  };
  for (int round = 0; round < 3000; ++round) Compare(draw(random() % 12));
  // Behind 64 KiB of lines, so that the loader's read of a block ends at
  // every place of the drawn bytes.
  std::string lead;
  for (int k = 0; k < 65; ++k) lead += std::string(998, 'X') + "\r\n";
  for (std::size_t cut = 0; cut < 12; ++cut) {
    for (int round = 0; round < 40; ++round) {
      Compare(lead + std::string(536 - cut, 'Y') + draw(12));
    }
  }
}

}  // namespace
}  // namespace kelto
