// -o OUT, --output-dir=OUT: a tree that kelto may not write into, scanned
// with its files in another directory; the refusals of an OUT that cannot
// take them; the plain words for a tree that is not writable; and -u,
// --unlimited, the option form of the unlimited data area.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "posix_support.h"
#include "run_kelto.h"
#include "test_support.h"

namespace kelto {
namespace {

using namespace testing;

// A tree of two pairs and nothing else, which nobody may write into.
void MakePairs(const std::string& tree) {
  // A directory must come before the files in it, because each entry is made on its own and mkdir
  // makes no parents. Every file holds "content of" its own entry name, so a/Same and b/Same share
  // a name but not their bytes.
  MakeTree(tree, {"a/", "b/", "a/Same", "b/Same", "a/_x", "b/_x"});
}

// The exact bytes expected in KELTO.LST: within a pair the path in b stands before the one in a,
// the reverse of the order in the scripted listings. The _x pair comes last and is expected only
// when `all_names` is set, as for a run with -a.
std::string PairsReport(const std::string& tree, bool all_names) {
  const std::string t = Dos(tree);
  std::string report = CrLf({t + "\\b\\Same", t + "\\a\\Same"});
  if (all_names) report += CrLf({t + "\\b\\_x", t + "\\a\\_x"});
  return report;
}

struct Reading {
  const char* what;
  bool interpreter;  // the test interpreter, else the built-in one
  bool unlimited;
};

TEST(OutputDirTest, ATreeNobodyMayWriteIntoIsScannedIntoAnotherDirectory) {
  if (!CanRunUnprivileged()) GTEST_SKIP() << "needs an unprivileged run";
  const Reading kReadings[] = {
      {"built-in, fixed area", false, false},
      {"built-in, unlimited", false, true},
      {"test interpreter, fixed area", true, false},
      {"test interpreter, unlimited", true, true},
  };
  for (const Reading& reading : kReadings) {
    TempDir start, script;
    const std::string tree = start / "tree";
    const std::string out = start / "out";
    ASSERT_EQ(::mkdir(tree.c_str(), 0755), 0);
    ASSERT_EQ(::mkdir(out.c_str(), 0777), 0);
    // The mode given to mkdir is cut by the umask, so a second call sets it in full; the
    // unprivileged child could not create its files in OUT otherwise.
    ASSERT_EQ(::chmod(out.c_str(), 0777), 0);
    MakePairs(tree);
    const std::string t = Dos(tree);
    RunOptions options;
    options.unprivileged = true;
    options.args = {"-a", "-o", "out", "tree"};  // OUT from where kelto starts
    // The option goes in front, giving -u -a -o out tree, so "out" still follows -o as its value.
    if (reading.unlimited) options.args.insert(options.args.begin(), "-u");
    if (reading.interpreter) {
      options.comspec = KELTO_TEST_INTERPRETER;
      options.script = script.path();
      ::chmod(script.path().c_str(), 0777);
      WriteFile(script / "A.listing", CrLf({"File not found"}));
      // Full paths below the tree, not below OUT: the directory that takes the files must not
      // change the names that are reported.
      WriteFile(script / "S.listing", CrLf({t + "\\a\\Same", t + "\\b\\Same"}));
      WriteFile(script / "T.listing", CrLf({"File not found"}));
      WriteFile(script / "_.listing", CrLf({t + "\\a\\_x", t + "\\b\\_x"}));
      WriteFile(script / "0.listing", CrLf({"File not found"}));
    }
    ::chmod(start.path().c_str(), 0755);
    // Write permission counts for each directory by itself, so the two subdirectories are closed
    // as well as the top. This has to follow MakePairs, which creates entries in all three.
    for (const std::string& dir : {tree, tree + "/a", tree + "/b"}) {
      ::chmod(dir.c_str(), 0555);
    }
    Outcome run = RunKelto(start.path(), options);
    EXPECT_EQ(run.status, 0) << reading.what << ": " << run.err;
    EXPECT_EQ(run.err, "") << reading.what;
    EXPECT_EQ(run.out,
              ProgressUpTo('0') + "SORTING THE _* FILES\r\n" + kClosingLines)
        << reading.what;
    EXPECT_EQ(ReadFile(out + "/KELTO.LST"), PairsReport(tree, true))
        << reading.what;
    // KELTO.TMP outlasts the run, so finding it here and not in the tree shows that both files
    // went to OUT.
    EXPECT_TRUE(Exists(out + "/KELTO.TMP")) << reading.what;
    EXPECT_FALSE(Exists(tree + "/KELTO.LST")) << reading.what;
    EXPECT_FALSE(Exists(tree + "/KELTO.TMP")) << reading.what;
    if (reading.interpreter) {
      // The option said only "out", yet the command redirects to the full path, in double quotes.
      EXPECT_NE(ReadFile(script / "commands.log")
                    .find("DIR _* /S /B |SORT > \"" + out + "/KELTO.TMP\"\n"),
                std::string::npos)
          << reading.what;
    }
    // Removing entries needs write permission on their directory, so the modes go back before the
    // temporary directories end.
    for (const std::string& dir : {tree, tree + "/a", tree + "/b"}) {
      ::chmod(dir.c_str(), 0755);
    }
  }
}

TEST(OutputDirTest, WithoutItATreeThatIsNotWritableIsNamedWithTheWayOut) {
  if (!CanRunUnprivileged()) GTEST_SKIP() << "needs an unprivileged run";
  TempDir start;
  // The blank in the name makes the hint put the tree in quotes, so that it can be pasted into a
  // shell as one argument.
  const std::string tree = start / "my tree";
  ASSERT_EQ(::mkdir(tree.c_str(), 0755), 0);
  MakePairs(tree);
  ::chmod(start.path().c_str(), 0755);
  ::chmod(tree.c_str(), 0555);
  RunOptions options;
  options.unprivileged = true;
  options.args = {"-u", "my tree"};
  Outcome run = RunKelto(start.path(), options);
  ::chmod(tree.c_str(), 0755);
  EXPECT_EQ(run.status, 75);
  // No progress line either: the run ends at emptying KELTO.LST, before the first pass is
  // announced.
  EXPECT_EQ(run.out, "");
  EXPECT_EQ(run.err,
            "kelto: cannot empty KELTO.LST: Permission denied (failure 75)\n"
            "kelto: 'my tree' is not writable; scan it with: kelto -u -o "
            "SOMEWHERE 'my tree'\n");
}

TEST(OutputDirTest, AnOutThatCannotTakeTheFilesIsRefusedBeforeAnything) {
  TempDir start;
  MakePairs(start.path());
  WriteFile(start / "file", "");
  // This directory exists, so the refusal can only come from the double quote in its name, not
  // from a missing path.
  ASSERT_EQ(::mkdir((start / "quote\"d").c_str(), 0755), 0);
  struct Case {
    std::string out;
    std::string reason;
  };
  const std::vector<Case> kCases = {
      {"missing", "No such file or directory"},
      {"file", "Not a directory"},
      {"quote\"d",
       "a listing command cannot carry its path, which holds a double quote"},
  };
  for (const Case& c : kCases) {
    RunOptions options;
    options.args = {"-o", c.out};
    Outcome run = RunKelto(start.path(), options);
    EXPECT_EQ(run.status, 2) << c.out;
    EXPECT_EQ(run.out, "") << c.out;
    EXPECT_EQ(run.err,
              "kelto: cannot write into '" + c.out + "': " + c.reason + "\n")
        << c.out;
    // The tree itself is writable here, so a KELTO.LST would show that the run had begun before
    // OUT was checked.
    EXPECT_FALSE(Exists(start / "KELTO.LST")) << c.out;
  }
  // Root passes over permission bits, so the refusal for a closed directory can be seen only from
  // an unprivileged child.
  if (CanRunUnprivileged()) {
    TempDir locked;
    ::chmod(locked.path().c_str(), 0555);
    RunOptions options;
    options.unprivileged = true;
    options.tree_mode = 0777;
    options.args = {"-o", locked.path()};
    Outcome run = RunKelto(start.path(), options);
    ::chmod(locked.path().c_str(), 0700);
    EXPECT_EQ(run.status, 2);
    EXPECT_EQ(run.err, "kelto: cannot write into '" + locked.path() +
                           "': Permission denied\n");
  }
}

TEST(OutputDirTest, AnOutThatIsDirItselfIsTheRunWithoutIt) {
  ScriptedRun scripted;
  scripted.Listing('A', SamePair()).Listing('B', CrLf({"File not found"}));
  RunOptions options;
  options.args = {"-o", "."};
  Outcome run = scripted.Go(options);
  EXPECT_EQ(run.status, 0) << run.err;
  // The 31 characters are the whole first command with its line end. KELTO.TMP stands bare,
  // without the quoted full path that another OUT gets.
  EXPECT_EQ(scripted.Commands().substr(0, 31),
            "DIR A* /S /B |SORT > KELTO.TMP\n");
  EXPECT_EQ(ReadFile(scripted.tree() / "KELTO.LST"), ReportOfSamePair());
}

TEST(OutputDirTest, TheHintOfTheFixedAreaRepeatsTheOptions) {
  TempDir start, script;
  ASSERT_EQ(::mkdir((start / "out").c_str(), 0755), 0);
  ASSERT_EQ(::mkdir((start / "tree").c_str(), 0755), 0);
  // The same 14288 empty lines complete under --unlimited in the next test, so it is the fixed
  // area that fails here.
  WriteFile(script / "A.listing", EmptyLines(14288));
  RunOptions options;
  options.comspec = KELTO_TEST_INTERPRETER;
  options.script = script.path();
  options.args = {"-o", "out", "tree"};
  Outcome run = RunKelto(start.path(), options);
  EXPECT_EQ(run.status, 7);
  // The A pass is announced first and fails afterwards, so its progress line precedes the failure
  // line.
  EXPECT_EQ(run.out, ProgressLine('A') + FailureLine(7));
  EXPECT_EQ(run.err,
            "kelto: the listing of the A pass does not fit in the data area "
            "of 57,664 bytes; run again as: kelto -u -o out tree\n");
}

TEST(OutputDirTest, UnlimitedIsTheOptionFormOfTheSetting) {
  ScriptedRun scripted;
  scripted.Listing('A', EmptyLines(14288));
  RunOptions options;
  options.args = {"--unlimited"};
  Outcome run = scripted.Go(options);
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.out, kCompleteRun);
  // A value the variable does not take is refused, with -u or without.
  options.args = {"-u"};
  options.env = {"KELTO_DATA_AREA=yes"};
  // The tree and listings of the first run serve again; status 2 and an empty output show that
  // this run stops before its first pass.
  Outcome refused = scripted.Go(options);
  EXPECT_EQ(refused.status, 2);
  EXPECT_EQ(refused.out, "");
}

TEST(OutputDirTest, TheScansOptionsAreRefusedWithTheView) {
  TempDir tree;
  for (const std::string option : {"-o", "-u", "-a"}) {
    RunOptions options;
    options.args = {"--groups", option};
    // -o takes a value, so it gets a directory that exists; the refusal is then about the
    // combination, and its message names the option without the value.
    if (option == "-o") options.args.push_back(tree.path());
    Outcome run = RunKelto(tree.path(), options);
    EXPECT_EQ(run.status, 2) << option;
    EXPECT_EQ(run.err, "kelto: option '" + option +
                           "' does not go with --groups\n"
                           "Try 'kelto --help' for more information.\n")
        << option;
  }
}

}  // namespace
}  // namespace kelto
