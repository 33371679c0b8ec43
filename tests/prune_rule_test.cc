// The --prune rule: which entries each form of pattern prunes, below the
// top, on each host's separators and letters, and what a path of listing
// names is judged by.
#include "text/prune_rule.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace kelto {
namespace {

using Verdict = PruneRule::Verdict;

struct EntryCase {
  const char* pattern;
  const char* directory;  // below the top, "" for the top itself
  const char* name;
  Verdict verdict;
};

TEST(PruneRuleTest, EachFormOfPatternReachesWhatItSays) {
  const EntryCase kCases[] = {
      // Without a separator: the entry's own name.
      {".git", "/proj", ".git", Verdict::kPruned},
      {".git", "", ".git", Verdict::kPruned},
      {".git", "/proj", ".github", Verdict::kKept},
      {"*.pyc", "/a/b", "m.pyc", Verdict::kPruned},
      {"*.pyc", "/a.pyc", "m.py", Verdict::kKept},
      {"[!.]*", "/a", ".hidden", Verdict::kKept},
      {"[[:digit:]]?", "/a", "7z", Verdict::kPruned},
      {"GIT", "", "git", Verdict::kKept},  // letters as they are
      // A separator at the end: directories alone.
      {"node_modules/", "/web", "node_modules", Verdict::kPrunedIfDirectory},
      {"node_modules/", "/web", "node_module", Verdict::kKept},
      {"/vendor/", "", "vendor", Verdict::kPrunedIfDirectory},
      // A separator at the start: the path below the top, whole.
      {"/vendor", "", "vendor", Verdict::kPruned},
      {"/vendor", "/a", "vendor", Verdict::kKept},
      {"/a/*.o", "/a/b", "x.o", Verdict::kPruned},  // "*" crosses separators
      // A star at the start: the whole path below the top.
      {"*/src/*.py", "/x/src", "m.py", Verdict::kPruned},
      {"*/src/*.py", "", "m.py", Verdict::kKept},
      // Any other: each tail that begins at a name.
      {"build/*", "/a/build", "o", Verdict::kPruned},
      {"build/*", "/a", "build", Verdict::kKept},
      {"build/*", "/a/rebuild", "o", Verdict::kKept},
      {"a/b", "/x/a", "b", Verdict::kPruned},
      {"a/b", "/a", "bb", Verdict::kKept},
  };
  for (const EntryCase& c : kCases) {
    const PruneRule rule({c.pattern}, kPosixViewPatterns, "/");
    std::string room;
    EXPECT_EQ(rule.Judge(c.directory, c.name, room), c.verdict)
        << c.pattern << " on " << c.directory << "/" << c.name;
  }
}

TEST(PruneRuleTest, OnWindowsEitherSeparatorAndEitherCaseOfLetters) {
  const EntryCase kCases[] = {
      {"BUILD/*", "\\a\\Build", "o", Verdict::kPruned},
      {"build\\*", "\\a\\build", "o", Verdict::kPruned},
      {"/Vendor", "", "VENDOR", Verdict::kPruned},
      {"Node_Modules/", "\\w", "node_modules", Verdict::kPrunedIfDirectory},
  };
  for (const EntryCase& c : kCases) {
    const PruneRule rule({c.pattern}, kWindowsViewPatterns, "\\/");
    std::string room;
    EXPECT_EQ(rule.Judge(c.directory, c.name, room), c.verdict) << c.pattern;
  }
}

TEST(PruneRuleTest, OnlyPatternsBeyondANameNeedTheEntrysPath) {
  EXPECT_FALSE(PruneRule({".git", "*.pyc", "node_modules/"},
                         kPosixViewPatterns, "/")
                   .NeedsPaths());
  EXPECT_TRUE(PruneRule({".git", "build/*"}, kPosixViewPatterns, "/")
                  .NeedsPaths());
  EXPECT_TRUE(PruneRule({}, kPosixViewPatterns, "/").empty());
}

struct PathCase {
  std::vector<std::string> patterns;
  const char* path;
  bool names_only;
  Verdict verdict;
};

TEST(PruneRuleTest, APathIsPrunedWhenItOrADirectoryOnItsWayIs) {
  const PathCase kCases[] = {
      {{".git"}, "/p/.git/objects/ab", false, Verdict::kPruned},
      {{".git"}, "/p/.git", false, Verdict::kPruned},
      {{".git"}, "/p/src/m.c", false, Verdict::kKept},
      // A directory on the way is a directory, whatever its pattern asks.
      {{"node_modules/"}, "/w/node_modules/x", false, Verdict::kPruned},
      {{"node_modules/"}, "/w/node_modules", false,
       Verdict::kPrunedIfDirectory},
      {{"build/*"}, "/a/build", false, Verdict::kKept},
      {{"build/*"}, "/a/build/o/m.o", false, Verdict::kPruned},
      {{"/vendor"}, "/vendor/lib.py", false, Verdict::kPruned},
      {{"/vendor"}, "/a/vendor/lib.py", false, Verdict::kKept},
      // Not below the top: only the patterns of names, on each name.
      {{"/vendor", "build/*"}, "/vendor/build/o", true, Verdict::kKept},
      {{".git"}, "other/.git/HEAD", true, Verdict::kPruned},
      {{"*.pyc"}, "/x/m.pyc", true, Verdict::kPruned},
  };
  for (const PathCase& c : kCases) {
    const PruneRule rule(c.patterns, kPosixViewPatterns, "/");
    EXPECT_EQ(rule.JudgePath(c.path, c.names_only), c.verdict)
        << c.patterns.front() << " on " << c.path;
  }
}

}  // namespace
}  // namespace kelto
