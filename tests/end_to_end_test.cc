// End-to-end: the built kelto run in a fresh temporary directory, with its
// standard output redirected, through the built-in interpreter or the test
// interpreter; console bytes, KELTO.LST and the exit status compared.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <map>
#include <optional>
#include <string>

#include "posix_support.h"
#include "run_kelto.h"
#include "test_support.h"

namespace kelto {
namespace {

using namespace testing;

TEST(EndToEndTest, RealTreeThroughTheBuiltInInterpreter) {
  TempDir tree;
  MakeTree(tree, {"apple.txt", "sub/",         "sub/apple.txt",
                  "sub/deep/", "sub/deep/er/", "sub/deep/er/apple.txt",
                  "Zeta/",     "x/",           "x/Zeta",
                  "Readme",    "sub/README",   "_dup",
                  "sub/_dup",  "$x",           "sub/$x",
                  "0file",     "sub/0file",    "sub/KELTO.LST",
                  "Nine",      "x/nine"});
  WriteFile(tree / "KELTO.LST", "left over from an earlier run\r\n");
  Outcome run = RunKelto(tree.path(), {});
  EXPECT_EQ(run.out, kCompleteRun);
  EXPECT_EQ(run.err, "");
  EXPECT_EQ(run.status, 0);
  const std::string t = Dos(tree.path());
  EXPECT_EQ(ReadFile(tree / "KELTO.LST"),
            CrLf({t + "\\sub\\apple.txt", t + "\\apple.txt",
                  t + "\\sub\\deep\\er\\apple.txt", t + "\\sub\\apple.txt",
                  t + "\\sub\\KELTO.LST", t + "\\KELTO.LST", t + "\\Zeta",
                  t + "\\x\\Zeta", t + "\\sub\\0file", t + "\\0file"}));
  EXPECT_EQ(ReadFile(tree / "KELTO.TMP"),
            CrLf({t + "\\0file", t + "\\sub\\0file"}));
}

TEST(EndToEndTest, ATreeWithoutDuplicatesLeavesAnEmptyListFile) {
  TempDir tree;
  MakeTree(tree, {"one", "two/", "two/three"});
  Outcome run = RunKelto(tree.path(), {});
  EXPECT_EQ(run.out, kCompleteRun);
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(ReadFile(tree / "KELTO.LST"), "");
  EXPECT_EQ(ReadFile(tree / "KELTO.TMP"), CrLf({"File not found"}));
}

TEST(EndToEndTest, AnEmptyListFileFromBeforeIsCutAsAnyOther) {
  // Cutting marks the file's times even when it was empty: a run's list
  // file always bears the time of the run.
  TempDir tree;
  MakeTree(tree, {"one"});
  WriteFile(tree / "KELTO.LST", "");
  const timespec old_times[2] = {{978307200, 0}, {978307200, 0}};  // 2001
  ASSERT_EQ(::utimensat(AT_FDCWD, (tree / "KELTO.LST").c_str(), old_times, 0),
            0);
  Outcome run = RunKelto(tree.path(), {});
  EXPECT_EQ(run.status, 0);
  struct stat info;
  ASSERT_EQ(::stat((tree / "KELTO.LST").c_str(), &info), 0);
  EXPECT_GT(info.st_mtim.tv_sec, old_times[1].tv_sec);
}

TEST(EndToEndTest, LinkCyclesAndUnlistableNamesDoNotStopTheRun) {
  TempDir tree;
  MakeTree(tree,
           {"a/", "a/b/", "a/b/Same", "Same", "Bad\nName", "a/Bad\nName"});
  ASSERT_EQ(::symlink("..", (tree / "a/b/up").c_str()), 0);
  ASSERT_EQ(::symlink("loop2", (tree / "loop1").c_str()), 0);
  ASSERT_EQ(::symlink("loop1", (tree / "loop2").c_str()), 0);
  Outcome run = RunKelto(tree.path(), {});
  EXPECT_EQ(run.out, kCompleteRun);
  EXPECT_EQ(run.status, 1) << "complete, but a name was left out";
  const std::string t = Dos(tree.path());
  EXPECT_EQ(ReadFile(tree / "KELTO.LST"),
            CrLf({t + "\\Same", t + "\\a\\b\\Same"}));
  EXPECT_NE(run.err.find("Bad\\x0AName"), std::string::npos) << run.err;
}

TEST(EndToEndTest, EveryPassRunsItsListingCommandInOrder) {
  ScriptedRun scripted;
  scripted.Listing('A', CrLf({"\\x\\B\\DUP", "\\x\\A\\DUP", "\\x\\C"}))
      .Listing('B', CrLf({"File not found", "\\x\\B", "\\y\\B"}));
  Outcome run = scripted.Go();
  EXPECT_EQ(run.out, kCompleteRun);
  EXPECT_EQ(run.status, 0);
  std::string commands;
  for (char initial : kInitials) {
    commands += std::string("DIR ") + initial + "* /S /B |SORT > KELTO.TMP\n";
  }
  EXPECT_EQ(scripted.Commands(), commands);
  // From the C pass on, the listing of B is found again and again: each
  // pass reads whatever KELTO.TMP holds.
  EXPECT_EQ(ReadFile(scripted.tree() / "KELTO.LST"),
            CrLf({"\\x\\A\\DUP", "\\x\\B\\DUP"}));
}

TEST(EndToEndTest, AMissingListingIsFailure53AndKeepsEarlierPairs) {
  ScriptedRun scripted;
  scripted.Listing('A', SamePair())
      .Listing('B', CrLf({"File not found"}))
      .Delete('C');
  Outcome run = scripted.Go();
  EXPECT_EQ(run.out, ProgressUpTo('C') + FailureLine(53));
  EXPECT_EQ(run.status, 53);
  EXPECT_EQ(ReadFile(scripted.tree() / "KELTO.LST"), ReportOfSamePair());
  EXPECT_FALSE(Exists(scripted.tree() / "KELTO.TMP"));
}

TEST(EndToEndTest, AnInterpreterThatCannotStartIsFailure5AfterTheFirstLine) {
  TempDir tree;
  for (const std::string comspec : {"/nonexistent/COMMAND.COM", "/"}) {
    RunOptions options;
    options.comspec = comspec;
    Outcome run = RunKelto(tree.path(), options);
    EXPECT_EQ(run.out, ProgressLine('A') + FailureLine(5)) << comspec;
    EXPECT_EQ(run.status, 5);
    EXPECT_EQ(ReadFile(tree / "KELTO.LST"), "");
  }
}

TEST(EndToEndTest, AListFileThatCannotBeEmptiedStopsBeforeAnyPass) {
  TempDir tree;
  ASSERT_EQ(::mkdir((tree / "KELTO.LST").c_str(), 0755), 0);
  Outcome run = RunKelto(tree.path(), {});
  EXPECT_EQ(run.out, "");
  EXPECT_NE(run.err.find("KELTO.LST"), std::string::npos) << run.err;
  EXPECT_NE(run.err.find("Is a directory"), std::string::npos) << run.err;
  EXPECT_EQ(run.status, 75);
  EXPECT_FALSE(Exists(tree / "KELTO.TMP"));
}

TEST(EndToEndTest, AConsoleThatIsGoneLosesNothingOfTheListFile) {
  // Closed, the standard output's number would go to the list file and the
  // failure line into it; a pipe that nobody reads would end the run before
  // the ending writes out the list file's buffer.
  for (bool closed : {true, false}) {
    ScriptedRun scripted;
    scripted.Listing('A', ReportFailsAfterOnePair());
    RunOptions options;
    options.stdout_closed = closed;
    options.stdout_broken = !closed;
    Outcome run = scripted.Go(options);
    EXPECT_EQ(run.status, 14) << (closed ? "closed" : "broken");
    EXPECT_EQ(ReadFile(scripted.tree() / "KELTO.LST"),
              CrLf({"\\2\\AA", "\\1\\AA"}))
        << (closed ? "closed" : "broken");
  }
}

TEST(EndToEndTest, TheInterpreterInheritsEverySignalSettingButKeltosOwn) {
  // kelto ignores SIGPIPE and SIGXFSZ for itself; the interpreter gets their
  // defaults back, and keeps an ignored SIGHUP as nohup would leave it.
  ScriptedRun scripted;
  scripted.Action('A', "grep SigIgn /proc/$$/status > \"$KELTO_SCRIPT/ign\"\n");
  RunOptions options;
  options.ignored_signals = {SIGHUP};
  scripted.Go(options);
  const std::string line = ReadFile(scripted.script() / "ign");
  const unsigned long mask =
      std::stoul(line.substr(line.find(':') + 1), nullptr, 16);
  EXPECT_NE(mask & (1ul << (SIGHUP - 1)), 0u) << line;
  EXPECT_EQ(mask & (1ul << (SIGPIPE - 1)), 0u) << line;
  EXPECT_EQ(mask & (1ul << (SIGXFSZ - 1)), 0u) << line;
}

TEST(EndToEndTest, AFailureInTheReportKeepsTheLinesWrittenBeforeIt) {
  ScriptedRun scripted;
  scripted.Listing('A', ReportFailsAfterOnePair());
  Outcome run = scripted.Go();
  EXPECT_EQ(run.out, ProgressLine('A') + FailureLine(14));
  EXPECT_EQ(run.status, 14);
  EXPECT_EQ(ReadFile(scripted.tree() / "KELTO.LST"),
            CrLf({"\\2\\AA", "\\1\\AA"}));
}

}  // namespace
}  // namespace kelto
