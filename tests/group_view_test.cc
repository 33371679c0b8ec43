// The pieces of the view by name: the line rules as the bytes arrive in
// pieces of any size, the check of a list file, the entries of a run of one
// name, the grouping of lines, and the exclusion patterns.
#include "front/group_view.h"

#include <gtest/gtest.h>
#ifndef _WIN32
#include <fnmatch.h>
#endif

#include <string>
#include <vector>

#include "scan/list_file.h"
#include "text/path_pattern.h"
#include "text/pattern.h"

namespace kelto {
namespace {

std::vector<std::string> Split(std::string_view bytes, LineRule rule,
                               std::size_t piece) {
  std::vector<std::string> lines;
  ListLineSplitter splitter(
      rule, [&](std::string_view line) { lines.emplace_back(line); });
  for (std::size_t k = 0; k < bytes.size(); k += piece) {
    splitter.Feed(bytes.substr(k, piece));
  }
  splitter.Finish();
  return lines;
}

TEST(GroupViewTest, LinesSplitByTheLoadersRuleOrAtLineFeedsInAnyPieces) {
  struct Case {
    std::string_view bytes;
    LineRule rule;
    std::vector<std::string> lines;
  };
  using enum LineRule;
  const Case kCases[] = {
      {"", kListing, {}},
      {"A\r\nB\r\n", kListing, {"A", "B"}},
      {"A\rB", kListing, {"A", "B"}},        // a last line without an end
      {"A\nB\r\n", kListing, {"A\nB"}},      // a lone LF is part of it
      {"A\n\rB\r\n", kListing, {"A\n\rB"}},  // so is a CR behind an LF
      {"A\r\n\nB\r\n",
       kListing,
       {"A", "\nB"}},  // the LF after CR LF begins one
      {"A\r\r\nB\r", kListing, {"A", "", "B"}},
      {"C:\\A\\X\r\nC:\\B\\X", kListing, {"C:\\A\\X", "C:\\B\\X"}},
      {"A\nB\n", kLineFeed, {"A", "B"}},
      {"A\nB", kLineFeed, {"A", "B"}},
      {"A\n\nB\n", kLineFeed, {"A", "", "B"}},
  };
  for (const Case& c : kCases) {
    for (std::size_t piece = 1; piece <= c.bytes.size() + 1; ++piece) {
      EXPECT_EQ(Split(c.bytes, c.rule, piece), c.lines)
          << testing::PrintToString(std::string(c.bytes)) << " in pieces of "
          << piece;
    }
  }
}

TEST(GroupViewTest, TheCheckChoosesTheRuleByACrAndFindsTheFirstBadLine) {
  struct Case {
    std::string_view bytes;
    LineRule rule;
    ListCheck::Fault fault;
    long long line;
  };
  using enum LineRule;
  using enum ListCheck::Fault;
  const Case kCases[] = {
      {"", kLineFeed, kNone, 0},
      {"A\r\nB\r\n", kListing, kNone, 0},
      {"A\nB\n", kLineFeed, kNone, 0},
      {"A\nB\r\n", kListing, kNone, 0},     // one line with an LF inside
      {"A\r\n\n\r\n", kListing, kNone, 0},  // "\n\r\n" is one line
      {"A\r\n\r\nB\r\n", kListing, kEmptyLine, 2},
      {"\r\n", kListing, kEmptyLine, 1},
      {"A\n\nB\n", kLineFeed, kEmptyLine, 2},
      {"A\nB\n\n", kLineFeed, kEmptyLine, 3},
      {"A\r\nB\r\nC", kListing, kNone, 0},  // cut in the middle of a line
      {std::string_view("A\r\nB\0C\r\n", 8), kListing, kNulByte, 2},
      {std::string_view("A\n\0\n", 4), kLineFeed, kNulByte, 2},
      {std::string_view("A\nB\n\0", 5), kLineFeed, kNulByte, 3},
  };
  for (const Case& c : kCases) {
    ListChecker checker;
    // In two pieces, cut at every place.
    for (std::size_t cut = 0; cut <= c.bytes.size(); ++cut) {
      ListChecker pieces;
      pieces.Feed(c.bytes.substr(0, cut));
      pieces.Feed(c.bytes.substr(cut));
      const ListCheck check = pieces.Finish();
      const std::string shown = testing::PrintToString(std::string(c.bytes));
      EXPECT_EQ(check.rule, c.rule) << shown << " cut at " << cut;
      EXPECT_EQ(check.fault, c.fault) << shown << " cut at " << cut;
      EXPECT_EQ(check.line, c.line) << shown << " cut at " << cut;
    }
  }
}

TEST(GroupViewTest, ARunInThePairFormGivesItsPathsInTheScansOrder) {
  struct Case {
    std::vector<std::string> run;
    std::vector<std::string> entries;
  };
  const Case kCases[] = {
      {{"\\b\\N", "\\a\\N"}, {"\\a\\N", "\\b\\N"}},
      {{"\\b\\N", "\\a\\N", "\\c\\N", "\\b\\N", "\\d\\N", "\\c\\N"},
       {"\\a\\N", "\\b\\N", "\\c\\N", "\\d\\N"}},
      // Not the pair form: the order of first appearance.
      {{"\\b\\N"}, {"\\b\\N"}},
      {{"\\b\\N", "\\a\\N", "\\c\\N"}, {"\\b\\N", "\\a\\N", "\\c\\N"}},
      {{"\\b\\N", "\\a\\N", "\\d\\N", "\\c\\N"},
       {"\\b\\N", "\\a\\N", "\\d\\N", "\\c\\N"}},
      {{"\\a\\N", "\\a\\N"}, {"\\a\\N"}},
      // The pair form with a path that comes back: each path once.
      {{"\\b\\N", "\\a\\N", "\\a\\N", "\\b\\N"}, {"\\a\\N", "\\b\\N"}},
  };
  for (const Case& c : kCases) {
    std::vector<std::string_view> entries = {"room kept from before"};
    GroupEntries(c.run, &entries);
    EXPECT_EQ(std::vector<std::string>(entries.begin(), entries.end()),
              c.entries)
        << testing::PrintToString(c.run);
  }
}

TEST(GroupViewTest, GroupsAreRunsOfOneNameWithTwoPathsOrMore) {
  struct Case {
    std::vector<std::string> lines;
    std::vector<std::vector<std::string>> groups;
  };
  const Case kCases[] = {
      {{}, {}},
      {{"\\b\\N", "\\a\\N", "\\b\\M", "\\a\\M"},
       {{"\\a\\N", "\\b\\N"}, {"\\a\\M", "\\b\\M"}}},
      // Names compare byte for byte, directories not at all.
      {{"\\b\\n", "\\a\\N"}, {}},
      {{"\\x\\N", "\\x\\N"}, {}},  // one path twice is no group
      // Runs of one name that stand next to each other are one group.
      {{"\\b\\N", "\\a\\N", "\\d\\N", "\\c\\N"},
       {{"\\b\\N", "\\a\\N", "\\d\\N", "\\c\\N"}}},
      // Without a backslash the whole line is the name.
      {{"N", "N", "\\x\\N"}, {{"N", "\\x\\N"}}},
      {{"N", "M"}, {}},
      {{"C:\\B\\X", "C:\\A\\X"}, {{"C:\\A\\X", "C:\\B\\X"}}},
  };
  for (const Case& c : kCases) {
    std::vector<std::vector<std::string>> groups;
    Grouper grouper([&](const std::vector<std::string_view>& entries) {
      groups.emplace_back(entries.begin(), entries.end());
    });
    for (const std::string& line : c.lines) grouper.Add(line);
    grouper.Finish();
    EXPECT_EQ(groups, c.groups) << testing::PrintToString(c.lines);
  }
}

struct PatternCase {
  std::string_view pattern, text;
  PatternRules rules;
  bool matches;
};

// The view's patterns, by each host's rules.
std::vector<PatternCase> PatternCases() {
  const PatternRules kPosix = kPosixViewPatterns;
  const PatternRules kWindows = kWindowsViewPatterns;
  return {
      {"*", "", kPosix, true},
      {"*", "/a/b/c", kPosix, true},
      {"*/old/*", "/src/old/Main.c", kPosix, true},
      {"*/old/*", "/src/older/Main.c", kPosix, false},
      {"/src/*.c", "/src/old/Main.c", kPosix, true},  // "*" crosses "/"
      {"?", "ab", kPosix, false},
      {"a?c", "abc", kPosix, true},
      {"*.[ch]", "/x/y.h", kPosix, true},
      {"*.[!ch]", "/x/y.h", kPosix, false},
      {"*.[^ch]", "/x/y.o", kPosix, true},
      {"*[0-9]", "/x/file7", kPosix, true},
      {"*[0-9]", "/x/fileA", kPosix, false},
      {"[]]", "]", kPosix, true},
      {"a[", "a[", kPosix, true},  // a set without an end is a plain "["
      {"\\*", "*", kPosix, true},
      {"\\*", "x", kPosix, false},
      {"*\\?", "/why?", kPosix, true},
      {"*/README", "/a/readme", kPosix, false},
      {"*\\old\\*", "C:\\src\\old\\Main.c", kWindows, true},
      {"*\\OLD\\*", "C:\\src\\old\\Main.c", kWindows, true},
      {"C:\\*.C", "C:\\src\\Main.c", kWindows, true},
      {"*[M]ain.c", "C:\\src\\main.c", kWindows, true},
      {"*[a-c]", "C:\\B", kWindows, true},
      {"*\\old\\*", "C:\\src\\new\\Main.c", kWindows, false},
      {"a*b*c", "aXbYbZc", kPosix, true},
      {"a*b*c", "aXbYbZ", kPosix, false},
      // The classes of a set, ASCII alone.
      {"*[[:digit:]]", "/x/file7", kPosix, true},
      {"*[[:digit:]]", "/x/fileA", kPosix, false},
      {"*/[[:upper:]]*", "/x/Main.c", kPosix, true},
      {"*/[[:upper:]]*", "/x/main.c", kPosix, false},
      {"*/[[:upper:]]*", "C:/x/main.c", kWindows, true},
      {"*[[:lower:][:digit:]]", "/x/aB7", kPosix, true},
      {"*[![:alnum:]]", "/x/a~", kPosix, true},
      {"*[![:alnum:]]", "/x/a9", kPosix, false},
      {"*[[:space:]]*", "/x/my file", kPosix, true},
      {"*[[:punct:]]", "/x/a#", kPosix, true},
      {"*[[:alpha:]]", "/x/\xc3\xa9", kPosix, false},  // no byte above 0x7F
      {"[[:nope:]]", "a", kPosix, false},              // no class: a plain "["
  };
}

TEST(GroupViewTest, PatternsMatchWholePathsByEachHostsRules) {
  for (const PatternCase& c : PatternCases()) {
    EXPECT_EQ(MatchesPattern(c.pattern, c.text, c.rules), c.matches)
        << c.pattern << " against " << c.text;
  }
}

#ifndef _WIN32
// On POSIX the view's rules are those of fnmatch(3) without flags in the C
// locale: "*" crosses "/", a backslash escapes, letters match themselves.
TEST(GroupViewTest, PosixPatternsMatchAsFnmatchDoesInTheCLocale) {
  int compared = 0;
  for (const PatternCase& c : PatternCases()) {
    if (c.rules.letters_in_either_case) continue;  // the Windows rows
    const std::string pattern(c.pattern), text(c.text);
    EXPECT_EQ(MatchesPattern(c.pattern, c.text, c.rules),
              ::fnmatch(pattern.c_str(), text.c_str(), 0) == 0)
        << c.pattern << " against " << c.text;
    ++compared;
  }
  EXPECT_GT(compared, 20);
}
#endif

TEST(GroupViewTest, AnExclusionReachesANameATailOrTheWholePath) {
  struct Case {
    std::string_view pattern, path;
    bool windows;
    bool matches;
  };
  const Case kCases[] = {
      // No separator: any name of the path, none in part.
      {".git", "/src/.git/HEAD", false, true},
      {".git", "/src/.git", false, true},
      {".git", "/src/.gitignore", false, false},
      {"*.pyc", "/a/b/x.pyc", false, true},
      {"*.pyc", "/a/x.pyc/b", false, true},
      {"b", "/ab/cb", false, false},
      {"", "/a/b", false, false},
      {"*", "/a", false, true},
      // A tail that begins at a name; "*" in it crosses separators.
      {"kelto2/*", "/home/u/kelto2/src/a.c", false, true},
      {"kelto2/*", "/home/u/xkelto2/a.c", false, false},
      {"src/*.o", "/p/src/deep/m.o", false, true},
      {"p/src", "/p/src", false, true},
      {"p/src", "/p/src/m.o", false, false},
      // A leading separator or "*": the whole path.
      {"/p/*", "/p/src", false, true},
      {"/p/*", "/q/p/src", false, false},
      {"*/src", "/p/src", false, true},
      {"*/src", "/p/src/m.o", false, false},
      // Windows: either separator, letters in either case.
      {".GIT", "C:\\src\\.git\\HEAD", true, true},
      {"src/*", "C:\\p\\SRC\\m.o", true, true},
      {"src\\*", "C:\\p\\src\\m.o", true, true},
      {"\\p\\*", "C:\\p\\m.o", true, false},
      {"C:\\p\\*", "C:\\p\\m.o", true, true},
      // On POSIX a backslash is no separator.
      {"a\\b", "/x/ab", false, true},
  };
  for (const Case& c : kCases) {
    const PathPattern pattern(
        std::string(c.pattern),
        c.windows ? kWindowsViewPatterns : kPosixViewPatterns,
        c.windows ? "\\/" : "/");
    EXPECT_EQ(pattern.Matches(c.path), c.matches)
        << c.pattern << " against " << c.path;
  }
}

TEST(GroupViewTest, TheSummarySaysHowManyNamesAndEntries) {
  EXPECT_EQ(SummaryText({0, 0}), "0 names stand more than once, 0 entries");
  EXPECT_EQ(SummaryText({140, 2996}),
            "140 names stand more than once, 2996 entries");
}

}  // namespace
}  // namespace kelto
