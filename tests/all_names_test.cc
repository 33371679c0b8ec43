// The passes of all names (-a): one more pass for each further initial of
// the tree, in the order of its bytes, each entry in exactly one pass; the
// initials that no listing command can carry named with their counts; a run
// without -a as it always was.
#include <dirent.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

#include "posix_support.h"
#include "run_kelto.h"
#include "test_support.h"

namespace kelto {
namespace {

using namespace testing;

struct InitialCase {
  const char* what;
  std::string name;     // made in a/ and in b/
  std::string initial;  // the pass that lists it; empty: none can
};

const InitialCase kInitialCases[] = {
    {"underscore", "__init__.py", "_"},
    {"dot", ".gitignore", "."},
    {"dash", "-dash", "-"},
    {"tilde", "~backup", "~"},
    {"at", "@types", "@"},
    {"hash", "#scratch#", "#"},
    {"parenthesis", "(1).txt", "("},
    {"double quote", "\"quoted\"", "\""},
    {"two-byte UTF-8", "\xc3\xa9t\xc3\xa9", "\xc3"},  // shares its lead
    {"a name whose lead begins no valid sequence", "\xc3x", "\xc3"},
    {"three-byte UTF-8", "\xe2\x82\xac-euro", "\xe2\x82\xac"},
    {"another three-byte sequence", "\xe2\x82\xa4-lira", "\xe2\x82\xa4"},
    {"four-byte UTF-8", "\xf0\x9f\x99\x82smile", "\xf0\x9f\x99\x82"},
    {"star", "*star", ""},
    {"question mark", "?what", ""},
    {"bar", "|bar", ""},
    {"greater-than", ">gt", ""},
    {"blank", " blank", ""},
    {"tab", "\ttab", ""},
    {"control byte", "\x01one", ""},
    {"DEL",
     "\x7f"
     "del",
     ""},
};

// The tree: a/ and b/ hold every name of the table, and the top one name
// of letters, so that the 36 passes find a pair too.
void MakeInitialsTree(const TempDir& tree) {
  MakeTree(tree, {"a/", "b/", "a/Same", "b/Same"});
  for (const InitialCase& c : kInitialCases) {
    WriteFile(tree / ("a/" + c.name), "");
    WriteFile(tree / ("b/" + c.name), "");
  }
}

// The passes of all names after the 36, in the order of their initials'
// bytes.
std::vector<std::string> ExtraInitials() {
  std::vector<std::string> initials;
  for (const InitialCase& c : kInitialCases) {
    if (c.initial.empty()) continue;
    bool seen = false;
    for (const std::string& initial : initials) seen |= initial == c.initial;
    if (!seen) initials.push_back(c.initial);
  }
  std::sort(initials.begin(), initials.end());
  return initials;
}

std::string ProgressOfAllNames() {
  std::string lines = ProgressUpTo('0');
  for (const std::string& initial : ExtraInitials()) {
    lines += "SORTING THE " + initial + "* FILES\r\n";
  }
  return lines;
}

// Whichever of the entries `one` and `other` of `dir` the file system reads
// first.
std::string FirstOf(const std::string& dir, const std::string& one,
                    const std::string& other) {
  DIR* stream = ::opendir(dir.c_str());
  std::string first;
  while (const dirent* entry = stream ? ::readdir(stream) : nullptr) {
    if (entry->d_name == one || entry->d_name == other) {
      first = entry->d_name;
      break;
    }
  }
  if (stream != nullptr) ::closedir(stream);
  return first;
}

std::string Count(const std::string& haystack, const std::string& needle) {
  std::size_t count = 0;
  for (std::size_t at = haystack.find(needle); at != std::string::npos;
       at = haystack.find(needle, at + 1)) {
    ++count;
  }
  return std::to_string(count);
}

TEST(AllNamesTest, EveryInitialHasOnePassOrIsNamedWithItsCount) {
  TempDir tree;
  MakeInitialsTree(tree);
  RunOptions options;
  options.args = {"-a"};
  Outcome run = RunKelto(tree.path(), options);
  EXPECT_EQ(run.status, 1) << run.err;
  EXPECT_EQ(run.out, ProgressOfAllNames() + kClosingLines);
  const std::string t = Dos(tree.path());
  const std::string list = ReadFile(tree / "KELTO.LST");
  EXPECT_EQ(Count(list, t + "\\b\\Same\r\n" + t + "\\a\\Same\r\n"), "1");
  for (const InitialCase& c : kInitialCases) {
    const std::string pair =
        t + "\\b\\" + c.name + "\r\n" + t + "\\a\\" + c.name + "\r\n";
    // Listed by exactly one pass, or by none.
    EXPECT_EQ(Count(list, pair), c.initial.empty() ? "0" : "1") << c.what;
  }
  const std::vector<std::pair<std::string, std::string>> kLeftOut = {
      {"\\x01", "\\x01one"}, {"\\x09", "\\x09tab"}, {" ", " blank"},
      {"*", "*star"},        {">", ">gt"},          {"?", "?what"},
      {"|", "|bar"},         {"\\x7F", "\\x7Fdel"},
  };
  // The first of each in walk order: in whichever of a/ and b/ the file
  // system reads first.
  const std::string first = FirstOf(tree.path(), "a", "b");
  std::string expected;
  for (const auto& [initial, name] : kLeftOut) {
    expected += "kelto: left out 2 entries whose names begin with '" + initial +
                "' (" + tree.path() + "/" + first + "/" + name +
                ", ...): no listing command can carry that initial\n";
  }
  EXPECT_EQ(run.err, expected);
  // The view shows the groups of the new names like any others, and says
  // what its run left out.
  RunOptions view;
  view.args = {"--groups", "-m"};
  Outcome groups = RunKelto(tree.path(), view);
  EXPECT_EQ(groups.status, 1);
  EXPECT_EQ(groups.err,
            "kelto: KELTO.LST in '.' is not whole: its run left out " +
                std::to_string(2 * kLeftOut.size()) +
                " entries of initials that no listing command can carry, "
                "which its standard error named\n");
  std::size_t names = 1;  // Same
  for (const InitialCase& c : kInitialCases) names += !c.initial.empty();
  EXPECT_EQ(groups.out, std::to_string(names) +
                            " names stand more than once, " +
                            std::to_string(2 * names) + " entries\n");
}

TEST(AllNamesTest, WithoutTheOptionTheRunIsWhatItAlwaysWas) {
  TempDir tree;
  MakeInitialsTree(tree);
  Outcome run = RunKelto(tree.path(), {});
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.out, kCompleteRun);
  EXPECT_EQ(run.err, "");
  const std::string t = Dos(tree.path());
  EXPECT_EQ(ReadFile(tree / "KELTO.LST"),
            CrLf({t + "\\b\\Same", t + "\\a\\Same"}));
  EXPECT_EQ(ReadFile(tree / "KELTO.TMP"), "File not found\r\n");
}

TEST(AllNamesTest, AnInterpreterRunsTheExtraPassesInTheirOrder) {
  ScriptedRun scripted;
  MakeInitialsTree(scripted.tree());
  // Every pass but the "_" pass lists nothing.
  scripted.Listing('A', CrLf({"File not found"}));
  for (const std::string& initial : ExtraInitials()) {
    WriteFile(scripted.script() / (initial + ".listing"),
              initial == "_" ? SamePair() : CrLf({"File not found"}));
  }
  RunOptions options;
  options.args = {"--all-names"};
  Outcome run = scripted.Go(options);
  EXPECT_EQ(run.status, 1) << run.err;
  EXPECT_EQ(run.out, ProgressOfAllNames() + kClosingLines);
  std::string commands;
  for (char initial : kInitials) {
    commands += std::string("DIR ") + initial + "* /S /B |SORT > KELTO.TMP\n";
  }
  for (const std::string& initial : ExtraInitials()) {
    commands += "DIR " + initial + "* /S /B |SORT > KELTO.TMP\n";
  }
  EXPECT_EQ(scripted.Commands(), commands);
  EXPECT_EQ(ReadFile(scripted.tree() / "KELTO.LST"), ReportOfSamePair());
  EXPECT_NE(run.err.find("begin with '*'"), std::string::npos) << run.err;
}

TEST(AllNamesTest,
     TheFixedDataAreaCanEndAnExtraPassAndTheHintRepeatsTheOption) {
  ScriptedRun scripted;
  MakeTree(scripted.tree(), {"_a"});
  scripted.Listing('A', CrLf({"File not found"}))
      .Listing('_', ReportFailsAfterOnePair());
  RunOptions options;
  options.args = {"-a"};
  Outcome run = scripted.Go(options);
  EXPECT_EQ(run.status, 14);
  EXPECT_EQ(run.out,
            ProgressUpTo('0') + "SORTING THE _* FILES\r\n" + FailureLine(14));
  EXPECT_EQ(run.err,
            "kelto: the listing of the _ pass does not fit in the data area of "
            "57,664 bytes; run again as: kelto -u -a\n");
}

TEST(AllNamesTest, TheOptionIsRefusedWithTheView) {
  TempDir tree;
  RunOptions options;
  options.args = {"--groups", "-a"};
  Outcome run = RunKelto(tree.path(), options);
  EXPECT_EQ(run.status, 2);
  EXPECT_EQ(run.err,
            "kelto: option '-a' does not go with --groups\n"
            "Try 'kelto --help' for more information.\n");
}

}  // namespace
}  // namespace kelto
