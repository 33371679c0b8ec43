// The view by name end to end: --groups on list files that real runs made,
// checked against the tree itself, and on hand-written ones in every form a
// list file comes in; the formats, the patterns, the refusals, the lock,
// and a list file of a million entries read in little memory.
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "run_kelto.h"
#include "test_support.h"

namespace kelto {
namespace {

using namespace testing;
using namespace std::string_literals;
using Groups = std::vector<std::vector<std::string>>;

RunOptions WithArguments(std::vector<std::string> args) {
  RunOptions options;
  options.args = std::move(args);
  return options;
}

Outcome View(const std::string& dir, std::vector<std::string> args = {}) {
  args.insert(args.begin(), "--groups");
  return RunKelto(dir, WithArguments(std::move(args)));
}

// Splits the view's output into its groups: paths ended by `end`, each
// group by one more.
Groups ParseGroups(const std::string& out, char end) {
  Groups groups(1);
  std::string path;
  for (char c : out) {
    if (c != end) {
      path += c;
    } else if (path.empty()) {
      groups.emplace_back();
    } else {
      groups.back().push_back(path);
      path.clear();
    }
  }
  EXPECT_EQ(path, "") << "output without its last end";
  EXPECT_TRUE(groups.back().empty()) << "a group without its empty line";
  groups.pop_back();
  return groups;
}

// Each group's paths sorted, and the groups sorted: what a tree's names
// decide, whatever the order of the passes.
Groups Sorted(Groups groups) {
  for (auto& group : groups) std::sort(group.begin(), group.end());
  std::sort(groups.begin(), groups.end());
  return groups;
}

// The groups that a tree holds: names that begin with a letter or a digit
// and stand twice or more, each with the absolute paths of its entries.
Groups GroupsOfTree(const std::string& top) {
  std::map<std::string, std::vector<std::string>> by_name;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(top)) {
    const std::string name = entry.path().filename().string();
    if (std::isalnum(static_cast<unsigned char>(name[0]))) {
      by_name[name].push_back(entry.path().string());
    }
  }
  Groups groups;
  for (auto& [name, paths] : by_name) {
    if (paths.size() >= 2) groups.push_back(paths);
  }
  return Sorted(groups);
}

std::set<std::string> Listed(const std::string& dir) {
  std::set<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(dir)) {
    names.insert(entry.path().filename().string());
  }
  return names;
}

TEST(GroupsTest, TheGroupsOfARealRunAreTheNamesThatTheTreeHoldsTwice) {
  TempDir tree;
  MakeTree(tree, {"a/", "b/", "c/", "a/deep/", "Two", "a/Two", "a/Three",
                  "b/Three", "c/Three", "x1", "c/x1", "9lives", "a/deep/9lives",
                  "readme", "b/README", "Solo", "a/Zed/"});
  for (int k = 0; k < 12; ++k) {
    const std::string dir = tree / ("m" + std::to_string(k));
    ASSERT_EQ(::mkdir(dir.c_str(), 0755), 0);
    WriteFile(dir + "/Many", "");
  }
  ASSERT_EQ(::mkdir((tree / "b/Zed").c_str(), 0755), 0);
  Outcome scan = RunKelto(tree.path(), {});
  ASSERT_EQ(scan.status, 0) << scan.err;
  const std::string list = ReadFile(tree / "KELTO.LST");
  const std::set<std::string> before = Listed(tree.path());

  Outcome view = View(tree.path());
  EXPECT_EQ(view.status, 0);
  EXPECT_EQ(view.err, "");
  const Groups shown = ParseGroups(view.out, '\n');
  EXPECT_EQ(Sorted(shown), GroupsOfTree(tree.path()));
  EXPECT_EQ(shown.size(), 6u);
  // Within a group, the paths stand in the scan's order: the order of the
  // pairs in KELTO.LST.
  for (const auto& group : shown) {
    for (std::size_t k = 1; k < group.size(); ++k) {
      EXPECT_NE(list.find(Dos(group[k]) + "\r\n" + Dos(group[k - 1]) + "\r\n"),
                std::string::npos)
          << group[k];
    }
  }

  Outcome nul = View(tree.path(), {"-0"});
  EXPECT_EQ(nul.status, 0);
  EXPECT_EQ(ParseGroups(nul.out, '\0'), shown);

  Outcome summary = View(tree.path(), {"--summary"});
  EXPECT_EQ(summary.out, "6 names stand more than once, 23 entries\n");
  EXPECT_EQ(summary.status, 0);

  // The view wrote nothing and created nothing.
  EXPECT_EQ(ReadFile(tree / "KELTO.LST"), list);
  EXPECT_EQ(Listed(tree.path()), before);
}

TEST(GroupsTest, HandWrittenListFilesInEveryFormShowTheirGroups) {
  struct Case {
    std::string name;
    std::string list;
    std::string out;  // the default format
  };
  const Case kCases[] = {
      {"empty", "", ""},
      {"DOS paths with CR LF", "C:\\DOC\\B\\X\r\nC:\\DOC\\A\\X\r\n",
       "C:\\DOC\\A\\X\nC:\\DOC\\B\\X\n\n"},
      {"LF ends", "\\b\\X\n\\a\\X\n\\c\\X\n\\b\\X\n", "/a/X\n/b/X\n/c/X\n\n"},
      {"a lone LF in a path", "\\b\\X\nY\r\n\\a\\X\nY\r\n",
       "/a/X\nY\n/b/X\nY\n\n"},
      {"a one-line pair", "\\a\\X\r\n", ""},
      {"cut in the middle of a line", "\\b\\X\r\n\\a\\X", "/a/X\n/b/X\n\n"},
      {"ended by 0x1A", "\\b\\X\r\n\\a\\X\r\n\x1a\\c\\X\r\n\\d\\X\r\n",
       "/a/X\n/b/X\n\n"},
      // The pair form: the second line first.
      {"a path without a backslash", "X\r\n\\a\\X\r\n", "/a/X\nX\n\n"},
      {"two groups", "\\b\\X\r\n\\a\\X\r\n\\b\\Y\r\n\\a\\Y\r\n",
       "/a/X\n/b/X\n\n/a/Y\n/b/Y\n\n"},
  };
  for (const Case& c : kCases) {
    TempDir tree;
    WriteFile(tree / "KELTO.LST", c.list);
    Outcome view = View(tree.path());
    EXPECT_EQ(view.out, c.out) << c.name;
    EXPECT_EQ(view.err, "") << c.name;
    EXPECT_EQ(view.status, 0) << c.name;
  }
}

TEST(GroupsTest, FormatsAndPatternsShapeTheOutput) {
  const std::string kList = CrLf({"\\b\\X", "\\a\\X", "\\c\\X", "\\b\\X",
                                  "\\old\\Y", "\\new\\Y", "\\b\\Z", "\\a\\Z"});
  struct Case {
    std::vector<std::string> args;
    std::string out;
  };
  const Case kCases[] = {
      {{}, "/a/X\n/b/X\n/c/X\n\n/new/Y\n/old/Y\n\n/a/Z\n/b/Z\n\n"},
      {{"-0"}, "/a/X\0/b/X\0/c/X\0\0/new/Y\0/old/Y\0\0/a/Z\0/b/Z\0\0"s},
      {{"-m"}, "3 names stand more than once, 7 entries\n"},
      {{"--exclude", "/b/*"}, "/a/X\n/c/X\n\n/new/Y\n/old/Y\n\n"},
      {{"--exclude=*/old/*", "--exclude", "/c/*"},
       "/a/X\n/b/X\n\n/a/Z\n/b/Z\n\n"},
      {{"--exclude", "*X", "-m"}, "2 names stand more than once, 4 entries\n"},
      {{"-0", "--exc=/[ab]/*"}, "/new/Y\0/old/Y\0\0"s},
      {{"--exclude", "*"}, ""},
  };
  for (const Case& c : kCases) {
    TempDir tree;
    WriteFile(tree / "KELTO.LST", kList);
    Outcome view = View(tree.path(), c.args);
    std::string shown;
    for (const std::string& arg : c.args) shown += arg + " ";
    EXPECT_EQ(view.out, c.out) << shown;
    EXPECT_EQ(view.status, 0) << shown;
  }
}

TEST(GroupsTest, AFileThatIsNoListFileIsRefusedWithStatus3) {
  struct Case {
    std::string name;
    std::function<void(const TempDir&)> make;
    std::string reason;
  };
  const Case kCases[] = {
      {"a directory",
       [](const TempDir& t) { ::mkdir((t / "KELTO.LST").c_str(), 0755); },
       "it is not a regular file"},
      {"a FIFO",
       [](const TempDir& t) { ::mkfifo((t / "KELTO.LST").c_str(), 0644); },
       "it is not a regular file"},
      {"a symbolic link",
       [](const TempDir& t) {
         WriteFile(t / "real", "\\b\\X\r\n\\a\\X\r\n");
         (void)!::symlink("real", (t / "KELTO.LST").c_str());
       },
       "it is a symbolic link, which kelto never follows"},
      {"an empty line",
       [](const TempDir& t) {
         WriteFile(t / "KELTO.LST", "\\b\\X\r\n\\a\\X\r\n\r\n\\c\\Y\r\n");
       },
       "it is no list file: line 3 is empty"},
      {"an empty line with LF ends",
       [](const TempDir& t) { WriteFile(t / "KELTO.LST", "\n\\a\\X\n"); },
       "it is no list file: line 1 is empty"},
      {"a NUL byte",
       [](const TempDir& t) {
         WriteFile(t / "KELTO.LST",
                   std::string("\\b\\X\r\n\\a\\X\r\n\\c\0Y\r\n", 18));
       },
       "it is no list file: line 3 holds a NUL byte"},
  };
  for (const Case& c : kCases) {
    TempDir tree;
    c.make(tree);
    Outcome view = View(tree.path());
    EXPECT_EQ(view.status, 3) << c.name;
    EXPECT_EQ(view.out, "") << c.name;
    EXPECT_EQ(view.err,
              "kelto: cannot show the groups of KELTO.LST: " + c.reason + "\n")
        << c.name;
  }
}

TEST(GroupsTest, AMissingListFileNamesTheDirectoryAndTheScanThatMakesOne) {
  TempDir tree;
  std::filesystem::create_directory(tree / "my dir");
  Outcome here = View(tree / "my dir");
  EXPECT_EQ(here.err,
            "kelto: no KELTO.LST in '.'; make one with: kelto -u -a .\n");
  EXPECT_EQ(here.status, 3);
  Outcome named = View(tree.path(), {"my dir"});
  EXPECT_EQ(named.err,
            "kelto: no KELTO.LST in 'my dir'; make one with: kelto -u -a 'my "
            "dir'\n");
  EXPECT_EQ(named.status, 3);
  EXPECT_EQ(here.out + named.out, "");
}

// The patterns reach what lies below the scanned top: not the names of the
// directories above it, nor its own name. A list file whose paths do not
// all lie below its directory (one made with -o) is matched as the whole
// host paths are.
TEST(GroupsTest, ExcludePatternsReachOnlyWhatLiesBelowTheTop) {
  TempDir start;
  const std::string top = start / "proj";
  std::filesystem::create_directory(top);
  MakeTree(top, {"a/", "b/", "c/", "d/", "a/Same", "b/Same", "d/Same", "a/x.py",
                 "c/x.py", "d/x.py"});
  ASSERT_EQ(RunKelto(top, {}).status, 0);
  std::filesystem::create_directory(start / "out");
  ASSERT_EQ(RunKelto(start.path(), WithArguments({"-o", "out", "proj"})).status,
            0);
  const std::string above =
      std::filesystem::path(start.path()).filename().string();
  // The result in out/ records its scanned top: the patterns reach below
  // proj there too.
  struct Case {
    std::vector<std::string> args;
    std::string firsts;  // the groups' first paths below the top
  };
  const Case kCases[] = {
      {{"--exclude", above}, "a/Same a/x.py"},
      {{"--exclude", "proj"}, "a/Same a/x.py"},
      {{"--exclude", "proj/*"}, "a/Same a/x.py"},
      {{"--exclude", "*/" + above + "/*"}, "a/Same a/x.py"},
      {{"--exclude", "/a/*"}, "b/Same c/x.py"},
      {{"--exclude", "a/*"}, "b/Same c/x.py"},
      {{"--exclude", "*.py"}, "a/Same"},
      {{"--exclude", top + "/[ab]/*"}, "c/x.py"},
  };
  for (const Case& c : kCases) {
    std::string shown;
    for (const std::string& arg : c.args) shown += arg + " ";
    for (const bool out : {false, true}) {
      Outcome view = View(out ? start / "out" : top, c.args);
      std::string firsts;
      for (const auto& group : ParseGroups(view.out, '\n')) {
        firsts +=
            (firsts.empty() ? "" : " ") + group.front().substr(top.size() + 1);
      }
      EXPECT_EQ(firsts, c.firsts) << shown << (out ? "in out" : "in the top");
      EXPECT_EQ(view.err, "") << shown;
      EXPECT_EQ(view.status, 0) << shown;
    }
  }
}

// A list file named as the operand stands for the directory that holds it,
// for the reading and the messages alike; any other file, or a name that
// differs in letter case on POSIX, is refused as before.
TEST(GroupsTest, AListFileAsTheOperandIsTakenAsItsDirectory) {
  TempDir tree;
  MakeTree(tree, {"scan/", "scan/a/", "scan/b/", "scan/a/Same", "scan/b/Same",
                  "empty/", "empty/KELTO.LST/", "plain/", "plain/notes"});
  ASSERT_EQ(RunKelto(tree / "scan", {}).status, 0);
  const Outcome whole = View(tree.path(), {"scan"});
  ASSERT_EQ(whole.status, 0);
  ASSERT_NE(whole.out, "");
  struct Case {
    std::string dir;  // where the view starts
    std::string operand;
    std::string out;  // "=" for the groups of scan/
    std::string err;
    int status;
  };
  const Case kCases[] = {
      {"", "scan/KELTO.LST", "=", "", 0},
      {"", "./scan//KELTO.LST", "=", "", 0},
      {"scan", "KELTO.LST", "=", "", 0},
      {"", "plain/KELTO.LST", "",
       "kelto: no KELTO.LST in 'plain'; make one with: kelto -u -a plain\n", 3},
      // A directory of that name is a directory.
      {"", "empty/KELTO.LST", "",
       "kelto: no KELTO.LST in 'empty/KELTO.LST'; make one with: kelto -u -a "
       "empty/KELTO.LST\n",
       3},
      {"", "scan/kelto.lst", "",
       "kelto: cannot enter 'scan/kelto.lst': No such file or directory\n", 2},
      {"", "plain/notes", "",
       "kelto: cannot enter 'plain/notes': Not a directory\n", 2},
  };
  for (const Case& c : kCases) {
    const Outcome view = View(tree / c.dir, {c.operand});
    EXPECT_EQ(view.out, c.out == "=" ? whole.out : c.out) << c.operand;
    EXPECT_EQ(view.err, c.err) << c.operand;
    EXPECT_EQ(view.status, c.status) << c.operand;
  }
}

// A directory that the user may not write into is scanned into another.
TEST(GroupsTest, AMissingListFileInADirectoryNotWritableNamesAScanIntoAnother) {
  if (!CanRunUnprivileged()) GTEST_SKIP() << "needs to run as nobody";
  TempDir tree;
  std::filesystem::create_directory(tree / "ro");
  std::filesystem::permissions(tree / "ro", std::filesystem::perms(0555));
  std::filesystem::permissions(tree.path(), std::filesystem::perms(0755));
  RunOptions options = WithArguments({"--groups", "ro"});
  options.unprivileged = true;
  options.tree_mode = 0755;
  Outcome view = RunKelto(tree.path(), options);
  EXPECT_EQ(view.err,
            "kelto: no KELTO.LST in 'ro'; make one with: kelto -u -a -o "
            "SOMEWHERE ro, then kelto --groups SOMEWHERE\n");
  EXPECT_EQ(view.status, 3);
  EXPECT_EQ(view.out, "");
}

// What --exclude, --type and --sort keep and in which order, on a tree
// whose entries are of every kind, one of them gone since the scan.
TEST(GroupsTest, TheViewsOptionsChooseAndOrderTheGroups) {
  TempDir tree;
  MakeTree(tree,
           {"a/", "b/", "c/", "a/.git/", "b/.git/", "a/.git/HEAD",
            "b/.git/HEAD", "a/src/", "b/src/", "c/src/", "a/src/m.o",
            "c/src/m.o", "a/pipe", "b/pipe", "a/gone", "b/gone", "c/gone"});
  ASSERT_EQ(::symlink("src", (tree / "a/lnk").c_str()), 0);
  ASSERT_EQ(::symlink("nowhere", (tree / "b/lnk").c_str()), 0);
  std::filesystem::remove(tree / "a/pipe");
  std::filesystem::remove(tree / "b/pipe");
  ASSERT_EQ(::mkfifo((tree / "a/pipe").c_str(), 0644), 0);
  ASSERT_EQ(::mkfifo((tree / "b/pipe").c_str(), 0644), 0);
  RunOptions all = WithArguments({"-a"});
  all.env = {"KELTO_DATA_AREA=unlimited"};
  ASSERT_EQ(RunKelto(tree.path(), all).status, 0);
  std::filesystem::remove(tree / "c/gone");
  const std::string t = tree.path();
  // The groups in the list file's order, as the scan found them.
  Outcome plain = View(t);
  ASSERT_EQ(plain.out, t + "/a/gone\n" + t + "/b/gone\n" + t + "/c/gone\n\n" +
                           t + "/a/.git/HEAD\n" + t + "/b/.git/HEAD\n\n" + t +
                           "/a/lnk\n" + t + "/b/lnk\n\n" + t + "/a/src/m.o\n" +
                           t + "/c/src/m.o\n\n" + t + "/a/pipe\n" + t +
                           "/b/pipe\n\n" + t + "/a/src\n" + t + "/b/src\n" + t +
                           "/c/src\n\n" + t + "/a/.git\n" + t + "/b/.git\n\n");
  struct Case {
    std::vector<std::string> args;
    std::string out;  // the groups' first paths, below the tree, one a line
    std::string err = "";
  };
  const std::string kGone =
      "kelto: 1 path no longer exists; left out of the groups\n";
  const Case kCases[] = {
      // A name alone reaches every name of the path, the entry's own too.
      {{"--exclude", ".git"}, "a/gone a/lnk a/src/m.o a/pipe a/src"},
      {{"--exclude", "*.o", "--exclude", "gone"},
       "a/.git/HEAD a/lnk a/pipe "
       "a/src a/.git"},
      // A name that is part of a directory's name reaches nothing.
      {{"--exclude", "sr"},
       "a/gone a/.git/HEAD a/lnk a/src/m.o a/pipe "
       "a/src a/.git"},
      // A tail begins at a name; a leading "*" or "/" takes the whole path.
      {{"--exclude", "src/*"}, "a/gone a/.git/HEAD a/lnk a/pipe a/src a/.git"},
      {{"--exclude", "rc/*"},
       "a/gone a/.git/HEAD a/lnk a/src/m.o a/pipe "
       "a/src a/.git"},
      {{"--exclude", "a/*"}, "b/gone b/src"},
      {{"--exclude", "*/a/*"}, "b/gone b/src"},
      {{"--exclude", t + "/[ab]/*"}, ""},
      // The kinds of entry as they are now.
      {{"--type=f"}, "a/gone a/.git/HEAD a/src/m.o", kGone},
      {{"--type", "d"}, "a/src a/.git", kGone},
      {{"--type=l"}, "a/lnk", kGone},
      {{"--type=o"}, "a/pipe", kGone},
      {{"--type=o,l,o"}, "a/lnk a/pipe", kGone},
      // Largest groups first, equal counts as the list file has them.
      {{"--sort=count"},
       "a/gone a/src a/.git/HEAD a/lnk a/src/m.o a/pipe "
       "a/.git"},
      {{"--sort=count", "--type=f,d"},
       "a/src a/gone a/.git/HEAD a/src/m.o "
       "a/.git",
       kGone},
      {{"--sort", "name"},
       "a/.git a/.git/HEAD a/gone a/lnk a/src/m.o "
       "a/pipe a/src"},
      {{"--sort=name", "--exclude", ".*"},
       "a/gone a/lnk a/src/m.o a/pipe "
       "a/src"},
  };
  for (const Case& c : kCases) {
    Outcome view = View(t, c.args);
    std::string firsts;
    for (const auto& group : ParseGroups(view.out, '\n')) {
      firsts +=
          (firsts.empty() ? "" : " ") + group.front().substr(t.size() + 1);
    }
    std::string shown;
    for (const std::string& arg : c.args) shown += arg + " ";
    EXPECT_EQ(firsts, c.out) << shown;
    EXPECT_EQ(view.err, c.err) << shown;
    EXPECT_EQ(view.status, 0) << shown;
  }
  // -m counts what is shown; -0 keeps the order asked for.
  EXPECT_EQ(View(t, {"--type=f,d", "-m"}).out,
            "5 names stand more than once, 11 entries\n");
  EXPECT_EQ(View(t, {"--type=d", "--sort=count", "-0"}).out,
            t + "/a/src\0"s + t + "/b/src\0"s + t + "/c/src\0\0"s + t +
                "/a/.git\0"s + t + "/b/.git\0\0"s);
}

TEST(GroupsTest, TheStandardOutputAsTheListFileIsRefused) {
  TempDir tree;
  WriteFile(tree / "KELTO.LST", "");
  RunOptions options = WithArguments({"--groups"});
  options.stdout_to = tree / "KELTO.LST";
  Outcome view = RunKelto(tree.path(), options);
  EXPECT_EQ(view.status, 3);
  EXPECT_EQ(view.err,
            "kelto: cannot show the groups of KELTO.LST: it is the standard "
            "output of this view; send the output elsewhere\n");
}

// Holds a flock of `mode` on the directory `dir` while it lives.
class HeldLock {
 public:
  HeldLock(const std::string& dir, int mode)
      : fd_(::open(dir.c_str(), O_RDONLY | O_DIRECTORY)) {
    EXPECT_EQ(::flock(fd_, mode | LOCK_NB), 0);
  }
  ~HeldLock() { Release(); }
  void Release() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }

 private:
  int fd_;
};

TEST(GroupsTest, AScanThatHoldsTheDirectoryTurnsTheViewAway) {
  TempDir tree;
  WriteFile(tree / "KELTO.LST", CrLf({"\\b\\X", "\\a\\X"}));
  HeldLock scan(tree.path(), LOCK_EX);
  Outcome view = View(tree.path());
  EXPECT_EQ(view.status, 70);
  EXPECT_EQ(view.out, "");
  EXPECT_EQ(view.err,
            "kelto: another run of kelto is using this directory; try again "
            "when it has ended\n");
}

// A view's refusals come before the write error of a standard output that
// was closed when it started.
TEST(GroupsTest, ARefusedViewWithAClosedStandardOutputKeepsItsRefusal) {
  TempDir tree;
  RunOptions closed;
  closed.stdout_closed = true;
  closed.args = {"--groups"};
  Outcome missing = RunKelto(tree.path(), closed);
  EXPECT_EQ(missing.status, 3) << missing.err;
  WriteFile(tree / "KELTO.LST", CrLf({"\\b\\X", "", "\\a\\X"}));
  Outcome no_list_file = RunKelto(tree.path(), closed);
  EXPECT_EQ(no_list_file.status, 3) << no_list_file.err;
  WriteFile(tree / "KELTO.LST", CrLf({"\\b\\X", "\\a\\X"}));
  {
    HeldLock scan(tree.path(), LOCK_EX);
    Outcome busy = RunKelto(tree.path(), closed);
    EXPECT_EQ(busy.status, 70) << busy.err;
  }
  closed.args = {"--groups", "--bogus"};
  Outcome refused = RunKelto(tree.path(), closed);
  EXPECT_EQ(refused.status, 2) << refused.err;
}

TEST(GroupsTest, AViewTestingTheLockForAMomentDoesNotTurnAScanAway) {
  TempDir tree;
  MakeTree(tree, {"a/", "a/SAME", "SAME"});
  // A view's shared lock, let go of while the scan tries again.
  HeldLock view(tree.path(), LOCK_SH);
  std::thread release([&] {
    ::usleep(200 * 1000);
    view.Release();
  });
  Outcome run = RunKelto(tree.path(), {});
  release.join();
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.out, kCompleteRun);
}

// The view streams: a list file that grows while its groups are printed
// is caught by the second read's end, after what was printed already.
TEST(GroupsTest, AListFileThatChangesWhileItIsReadEndsWithStatus3) {
  TempDir tree;
  TempDir aside;
  {
    std::ofstream list(tree / "KELTO.LST", std::ios::binary);
    for (int k = 0; k < 200000; ++k) {
      const std::string name = "\\N" + std::to_string(k) + "\r\n";
      list << "\\2" << name << "\\1" << name;
    }
  }
  int out[2];
  ASSERT_EQ(::pipe(out), 0);
  RunOptions options = WithArguments({"--groups"});
  options.stderr_to = aside / "err";
  pid_t pid = ::fork();
  if (pid == 0) {
    ::dup2(out[1], 1);
    ::close(out[0]);
    ::close(out[1]);
    ::close(0);
    ::open("/dev/null", O_RDONLY);
    int err = ::open(options.stderr_to.c_str(), O_WRONLY | O_CREAT, 0644);
    ::dup2(err, 2);
    ExecKelto(tree.path(), options);
  }
  ::close(out[1]);
  // The first bytes come only once the first read has ended; the output is
  // far larger than the pipe, so the second read is still under way.
  char first;
  ASSERT_EQ(::read(out[0], &first, 1), 1);
  {
    std::ofstream list(tree / "KELTO.LST", std::ios::binary | std::ios::app);
    list << "\\3\\N0\r\n";
  }
  std::string rest;
  DrainAll({{out[0], &rest}});
  int status = 0;
  ::waitpid(pid, &status, 0);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 3);
  EXPECT_EQ(ReadFile(aside / "err"),
            "kelto: KELTO.LST changed while read; run the view again when no "
            "run of kelto writes it\n");
  // What was written went out in whole buffers before the change was seen;
  // what the buffer held then is dropped, not written.
  std::string full;
  for (int k = 0; k < 200000; ++k) {
    const std::string name = "/N" + std::to_string(k) + "\n";
    full += "/1" + name + "/2" + name + "\n";
  }
  const std::string written = first + rest;
  EXPECT_LT(written.size(), full.size());
  EXPECT_TRUE(full.compare(0, written.size(), written) == 0)
      << "the groups written are the first ones, whole";
}

TEST(GroupsTest, AMillionEntriesAreReadInLittleMemory) {
  TempDir tree;
  {
    std::ofstream list(tree / "KELTO.LST", std::ios::binary);
    const std::string pad(40, 'p');
    for (int k = 0; k < 500000; ++k) {
      const std::string name = "\\N" + std::to_string(k) + "\r\n";
      list << "\\" << pad << "2" << name << "\\" << pad << "1" << name;
    }
  }
  RunOptions options = WithArguments({"--groups"});
  options.stdout_to = "/dev/null";
  Outcome view = RunKelto(tree.path(), options);
  EXPECT_EQ(view.status, 0) << view.err;
  Outcome summary = View(tree.path(), {"-m"});
  EXPECT_EQ(summary.out,
            "500000 names stand more than once, 1000000 entries\n");
  // The file holds some 50 MB; the view holds one group and its buffers.
  if (!kSanitized) {
    EXPECT_LT(view.peak_rss_kib, 16 * 1024);
  }
}

}  // namespace
}  // namespace kelto
