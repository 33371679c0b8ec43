// --prune: what a pattern matches below the top is neither listed nor
// entered, by every walk (the passes, the readers, the names-only walk of
// -a), and under an interpreter named by COMSPEC the loader drops its lines
// before they are counted or charged, so that both give the same KELTO.LST.
#include <sys/stat.h>
#include <unistd.h>

#include <set>
#include <string>
#include <vector>

#include "posix_support.h"
#include "run_kelto.h"

namespace kelto::testing {
namespace {

// Two projects and what such trees hold.
void MakeProjects(const TempDir& tree) {
  MakeTree(tree, {"a/", "b/", "c/", "d/", "a/.git/", "b/.git/", "a/.git/HEAD",
                  "b/.git/HEAD", "a/node_modules/", "b/node_modules/",
                  "a/node_modules/index.js", "b/node_modules/index.js",
                  "c/node_modules", "d/node_modules", "a/src/", "b/src/",
                  "a/src/m.py", "b/src/m.py", "a/src/m.pyc", "b/src/m.pyc",
                  "a/build/", "b/build/", "a/build/o/", "b/build/o/",
                  "a/build/o/m.o", "b/build/o/m.o", "a/build/Makefile",
                  "b/build/Makefile", "vendor/", "a/vendor/", "b/vendor/",
                  "vendor/lib.py", "a/vendor/lib.py", "b/vendor/lib.py"});
}

std::vector<std::string> PruneArgs(const std::vector<std::string>& patterns) {
  std::vector<std::string> args = {"-u", "-q"};
  for (const std::string& pattern : patterns) {
    args.push_back("--prune");
    args.push_back(pattern);
  }
  return args;
}

struct FormCase {
  std::vector<std::string> patterns;
  std::vector<std::string> kept;  // below the top, paths that stay listed
  std::vector<std::string> gone;  // and those that no longer are
};

TEST(PruneTest, EachFormPrunesWhatItMatchesAndTheInterpretersListingsAgree) {
  const FormCase kCases[] = {
      {{},
       {"a/.git/HEAD", "a/node_modules/index.js", "c/node_modules",
        "a/src/m.pyc", "a/build/o/m.o", "vendor/lib.py"},
       {}},
      {{".git"}, {"a/src/m.py", "a/build"}, {"a/.git", "a/.git/HEAD"}},
      {{"node_modules/"},
       {"c/node_modules", "d/node_modules"},
       {"a/node_modules", "a/node_modules/index.js"}},
      {{"*.pyc"}, {"a/src/m.py"}, {"a/src/m.pyc"}},
      {{"build/*"},
       {"a/build", "b/build"},
       {"a/build/o", "a/build/Makefile", "a/build/o/m.o"}},
      {{"/vendor"},
       {"a/vendor", "b/vendor/lib.py"},
       {"vendor", "vendor/lib.py"}},
      {{"*/src/*.py"}, {"a/src/m.pyc", "a/src"}, {"a/src/m.py"}},
      {{".git", "*.pyc", "node_modules/"},
       {"a/src/m.py", "c/node_modules"},
       {"a/.git/HEAD", "a/src/m.pyc", "a/node_modules"}},
  };
  // Every pass's listing of the whole tree as the built-in DIR writes it.
  TempDir tree, listings;
  MakeProjects(tree);
  RunOptions keeping;
  keeping.args = {"-u", "-q"};
  keeping.env = {"KELTO_SEAM_LISTINGS=" + listings.path()};
  ASSERT_EQ(RunKelto(tree.path(), keeping).status, 0);
  ASSERT_TRUE(Exists(listings / "V.listing"));
  const std::string t = Dos(tree.path());
  for (const FormCase& c : kCases) {
    const std::string what =
        c.patterns.empty() ? "no pattern" : c.patterns.front();
    RunOptions options;
    options.args = PruneArgs(c.patterns);
    const Outcome built_in = RunKelto(tree.path(), options);
    EXPECT_EQ(built_in.status, 0) << what << built_in.err;
    EXPECT_EQ(built_in.err, "") << what;
    const std::string from_built_in = ReadFile(tree / "KELTO.LST");
    const std::set<std::string> lines = ListFileLines(tree);
    for (const std::string& path : c.kept) {
      EXPECT_EQ(lines.count(t + "\\" + Dos(path)), 1u) << what << ": " << path;
    }
    for (const std::string& path : c.gone) {
      EXPECT_EQ(lines.count(t + "\\" + Dos(path)), 0u) << what << ": " << path;
    }
    // The same listings through an interpreter named by COMSPEC.
    options.comspec = KELTO_TEST_INTERPRETER;
    options.script = listings.path();
    const Outcome named = RunKelto(tree.path(), options);
    EXPECT_EQ(named.status, 0) << what << named.err;
    EXPECT_EQ(ReadFile(tree / "KELTO.LST"), from_built_in) << what;
    ::unlink((listings / "commands.log").c_str());
  }
}

// A tree wide and deep enough for the reader threads: p0 to p5, each with
// a .git of four directories, a src, and a build with a directory o.
void MakeWideTree(const TempDir& tree) {
  for (int p = 0; p < 6; ++p) {
    const std::string project = "p" + std::to_string(p);
    MakeTree(tree, {project + "/", project + "/.git/", project + "/src/",
                    project + "/src/Main", project + "/build/",
                    project + "/build/o/", project + "/build/o/Main"});
    for (int k = 0; k < 4; ++k) {
      const std::string objects = project + "/.git/" + std::to_string(k);
      MakeTree(tree, {objects + "/", objects + "/Main"});
    }
  }
}

TEST(PruneTest, NoWalkOpensAPrunedDirectoryOrAnythingBelowIt) {
  const std::vector<std::vector<std::string>> kReadings = {
      {"KELTO_SEAM_THREADS=1"},
      {"KELTO_SEAM_THREADS=8"},
      {"KELTO_SEAM_THREADS=4", "KELTO_SEAM_EVERYWHERE=1"},
  };
  TempDir tree, out;
  MakeWideTree(tree);
  for (const std::vector<std::string>& reading : kReadings) {
    for (const bool all_names : {false, true}) {
      const std::string what =
          reading.back() + (all_names ? " with -a" : " without -a");
      const std::string opened = out / "opened";
      ::unlink(opened.c_str());
      RunOptions options;
      options.args = PruneArgs({".git", "/p1/build/*", "p2/build/*"});
      if (all_names) options.args.push_back("-a");
      options.env = reading;
      options.env.push_back("KELTO_SEAM_OPENED=" + opened);
      const Outcome run = RunKelto(tree.path(), options);
      EXPECT_EQ(run.status, 0) << what << run.err;
      const std::string log = ReadFile(opened);
      EXPECT_EQ(log.find("/.git"), std::string::npos) << what << "\n" << log;
      for (int p = 0; p < 6; ++p) {
        const std::string project = tree / ("p" + std::to_string(p));
        EXPECT_NE(log.find(project + "/src\n"), std::string::npos) << what;
        EXPECT_NE(log.find(project + "/build\n"), std::string::npos) << what;
        EXPECT_EQ(log.find(project + "/build/o\n") == std::string::npos,
                  p == 1 || p == 2)
            << what << ": p" << p;
      }
      const std::set<std::string> lines = ListFileLines(tree);
      const std::string t = Dos(tree.path());
      EXPECT_EQ(lines.count(t + "\\p0\\src\\Main"), 1u) << what;
      EXPECT_EQ(lines.count(t + "\\p0\\.git"), 0u) << what;
    }
  }
}

TEST(PruneTest, WhatCannotBeReadBelowAPrunedDirectoryIsNotLeftOut) {
  if (!CanRunUnprivileged()) GTEST_SKIP() << "needs root to run as nobody";
  TempDir tree;
  MakeTree(tree, {"a/", "a/.git/", "a/.git/locked/", "a/.git/locked/Same",
                  "Same", "a/Same"});
  ASSERT_EQ(::chmod((tree / "a/.git/locked").c_str(), 0), 0);
  ASSERT_EQ(::chown(tree.path().c_str(), kNobody, kNobody), 0);
  RunOptions options;
  options.unprivileged = true;
  options.args = {"-u", "-q"};
  const Outcome plain = RunKelto(tree.path(), options);
  options.args = PruneArgs({".git"});
  const Outcome pruned = RunKelto(tree.path(), options);
  ::chmod((tree / "a/.git/locked").c_str(), 0755);
  EXPECT_EQ(plain.status, 1) << "without --prune it is left out";
  EXPECT_EQ(pruned.status, 0) << pruned.err;
  EXPECT_EQ(pruned.err, "");
}

struct LineCase {
  const char* what;
  std::vector<std::string> patterns;
  std::vector<std::string> listing;  // "T" stands for the top's path
  std::vector<std::string> kept;     // what the loader is to keep of it
};

// Each case's listing with its patterns runs as the listing of only what
// is to be kept runs without them: the same output, status and KELTO.LST.
TEST(PruneTest, TheLoaderDropsTheLinesOfWhatIsPrunedAndNoLineWithoutAPath) {
  const LineCase kCases[] = {
      {"a name on the way, and the entry's own",
       {".git"},
       {"T\\a\\.git\\Same", "T\\a\\Same", "T\\b\\.git", "T\\c\\Same"},
       {"T\\a\\Same", "T\\c\\Same"}},
      // The report fails on such a line (5): it is there.
      {"a line without a backslash is never dropped",
       {"Same"},
       {"T\\a\\Other", "Same", "T\\b\\Same", "T\\c\\Same"},
       {"T\\a\\Other", "Same"}},
      {"a path pattern below the top only",
       {"/x", "b/*"},
       {"T\\x\\D", "T\\y\\D", "\\elsewhere\\x\\D", "T\\b\\c\\D", "T\\b\\D",
        "T\\x", "T\\b", "\\elsewhere\\b\\D"},
       {"T\\y\\D", "\\elsewhere\\x\\D", "T\\b", "\\elsewhere\\b\\D"}},
      {"a pattern of names elsewhere too",
       {"x"},
       {"\\elsewhere\\x\\E", "T\\y\\E", "T\\z\\E", "T\\x"},
       {"T\\y\\E", "T\\z\\E"}},
      {"a top that is only the start of a name is not the top",
       {"/y"},
       {"T2\\y\\F", "T\\y\\F", "T\\z\\F"},
       {"T2\\y\\F", "T\\z\\F"}},
  };
  for (const LineCase& c : kCases) {
    Outcome runs[2];
    std::string lists[2];
    for (const bool pruned : {true, false}) {
      ScriptedRun scripted;
      const std::string t = Dos(scripted.tree().path());
      std::string bytes;
      for (std::string line : pruned ? c.listing : c.kept) {
        if (line.rfind("T", 0) == 0) line = t + line.substr(1);
        bytes += line + "\r\n";
      }
      // The temporary directory's name is not in the lines compared.
      scripted.Listing('A', bytes);
      RunOptions options;
      options.args = PruneArgs(pruned ? c.patterns : std::vector<std::string>());
      runs[pruned] = scripted.Go(options);
      lists[pruned] = ReadFile(scripted.tree() / "KELTO.LST");
      for (std::size_t at; (at = lists[pruned].find(t)) != std::string::npos;) {
        lists[pruned].replace(at, t.size(), "T");
      }
    }
    EXPECT_EQ(runs[1].out, runs[0].out) << c.what;
    EXPECT_EQ(runs[1].status, runs[0].status) << c.what << runs[1].err;
    EXPECT_EQ(lists[1], lists[0]) << c.what;
  }
}

TEST(PruneTest, DroppedLinesAreNotChargedToTheFixedDataArea) {
  // 20,000 lines, all but 1,000 of them below a pruned directory; and a path of
  // 40,000 bytes, which no slot of the fixed area holds, below another.
  std::string many;
  for (int k = 0; k < 20000; ++k) {
    many += (k % 20 != 0 ? "\\junk\\" : "\\keep\\") + std::to_string(k) +
            "\\N" + std::to_string(k % 300) + "\r\n";
  }
  const std::string long_path =
      "\\junk\\" + std::string(39994, 'x') + "\\N\r\n\\a\\N\r\n\\b\\N\r\n";
  for (const std::string& listing : {many, long_path}) {
    for (const bool pruned : {false, true}) {
      ScriptedRun scripted;
      scripted.Listing('A', listing).Listing('B', CrLf({"File not found"}));
      RunOptions options;
      if (pruned) options.args = {"--prune", "junk"};
      const Outcome run = scripted.Go(options);
      if (pruned) {
        EXPECT_EQ(run.out, kCompleteRun) << listing.size();
        EXPECT_EQ(run.status, 0) << run.err;
        EXPECT_EQ(ReadFile(scripted.tree() / "KELTO.LST").find("junk"),
                  std::string::npos);
      } else {
        EXPECT_NE(run.status, 0) << "the fixed area holds the listing whole";
      }
    }
  }
}

// The names of other initials that a run counts are those it walked: none
// below a pruned directory.
TEST(PruneTest, TheHintsRepeatThePatternsInTheirOrder) {
  TempDir tree;
  MakeTree(tree, {"a/", "_odd", "a/_odd", "Same", "a/Same", "a/.git/",
                  "a/.git/_hidden", "a/.git/_more"});
  REQUIRE_ATTRIBUTES(tree.path());
  RunOptions options;
  options.args = {"-q", "--prune", "*.pyc", "--prune", ".git", "--prune",
                  "a b"};
  const Outcome run = RunKelto(tree.path(), options);
  EXPECT_EQ(run.status, 0) << run.err;
  options.args = {"--groups", "-m"};
  const Outcome view = RunKelto(tree.path(), options);
  const std::string again =
      "2 entries whose names begin with another character, such as _odd, "
      "need kelto -a --prune '*.pyc' --prune .git --prune 'a b'";
  EXPECT_NE(view.err.find(again), std::string::npos) << view.err;

  // More patterns than the record holds: the first ones, and how many more.
  options.args = {"-q"};
  for (int k = 0; k < 40; ++k) {
    options.args.push_back("--prune");
    options.args.push_back("never-" + std::to_string(k) + std::string(30, 'x'));
  }
  EXPECT_EQ(RunKelto(tree.path(), options).status, 0);
  options.args = {"--groups", "-m"};
  const Outcome cut = RunKelto(tree.path(), options);
  const std::size_t more = cut.err.find(" more --prune patterns)");
  ASSERT_NE(more, std::string::npos) << cut.err;
  EXPECT_NE(cut.err.find("need kelto -a --prune never-0xxx"), std::string::npos)
      << cut.err;
  EXPECT_EQ(cut.err.find("never-39"), std::string::npos) << cut.err;
}

}  // namespace
}  // namespace kelto::testing
