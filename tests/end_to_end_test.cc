// End-to-end: the built kelto run in a fresh temporary directory, with its
// standard output redirected, through the built-in interpreter or the test
// interpreter; console bytes, KELTO.LST and the exit status compared.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <map>
#include <optional>
#include <string>

#include "test_support.h"

namespace kelto {
namespace {

using testing::CrLf;
using testing::Exists;
using testing::ReadFile;
using testing::TempDir;
using testing::WriteFile;

constexpr std::string_view kInitials = "ABCDEFGHIJKLMNOPQRSTUVWXYZ1234567890";
const std::string kFailureRest =
    " NOT RECOGNIZED BY THIS SOFTWARE. RETURNING YOU TO DOS!\r\n";

std::string ProgressLine(char initial) {
  return std::string("SORTING THE ") + initial + "* FILES\r\n";
}

std::string ProgressUpTo(char last) {
  std::string lines;
  for (char initial : kInitials) {
    lines += ProgressLine(initial);
    if (initial == last) break;
  }
  return lines;
}

const std::string kClosingLines = CrLf({
    "DONE! READ THE FILE 'KELTO.LST' TO GET A LIST OF DUPLICATE FILES.",
    "This file will show the path and directory to every duplicated",
    "file it this directory and all subdirectories.",
});

const std::string kCompleteRun = ProgressUpTo('0') + kClosingLines;

std::string FailureLine(int number) {
  return "ERROR # " + std::to_string(number) + " " + kFailureRest;
}

// A path of the host as a listing line writes it.
std::string Dos(std::string path) {
  std::replace(path.begin(), path.end(), '/', '\\');
  return path;
}

struct Outcome {
  std::string out;
  std::string err;
  int status;  // the exit status, or -1 after a signal
};

// Runs kelto in `dir`. `comspec` unset runs the built-in interpreter.
Outcome RunKelto(const std::string& dir, std::optional<std::string> comspec,
                 const std::string& script = "") {
  TempDir capture;
  pid_t pid = ::fork();
  if (pid == 0) {
    int in = ::open("/dev/null", O_RDONLY);
    int out = ::open((capture / "out").c_str(), O_WRONLY | O_CREAT, 0644);
    int err = ::open((capture / "err").c_str(), O_WRONLY | O_CREAT, 0644);
    ::dup2(in, 0);
    ::dup2(out, 1);
    ::dup2(err, 2);
    if (::chdir(dir.c_str()) != 0) ::_exit(126);
    if (comspec) {
      ::setenv("COMSPEC", comspec->c_str(), 1);
    } else {
      ::unsetenv("COMSPEC");
    }
    ::setenv("KELTO_SCRIPT", script.c_str(), 1);
    ::execl(KELTO_BINARY, KELTO_BINARY, static_cast<char*>(nullptr));
    ::_exit(127);
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  return {ReadFile(capture / "out"), ReadFile(capture / "err"),
          WIFEXITED(status) ? WEXITSTATUS(status) : -1};
}

void MakeTree(const TempDir& dir, std::initializer_list<std::string> entries) {
  for (const std::string& entry : entries) {
    if (entry.back() == '/') {
      ASSERT_EQ(::mkdir((dir / entry).c_str(), 0755), 0) << entry;
    } else {
      WriteFile(dir / entry, "content of " + entry);
    }
  }
}

// Runs with the test interpreter, which serves `listings` (initial ->
// listing bytes) and removes KELTO.TMP in the passes of `deletes`.
class ScriptedRun {
 public:
  ScriptedRun& Listing(char initial, const std::string& bytes) {
    WriteFile(script_ / (std::string(1, initial) + ".listing"), bytes);
    return *this;
  }
  ScriptedRun& Delete(char initial) {
    WriteFile(script_ / (std::string(1, initial) + ".delete"), "");
    return *this;
  }
  Outcome Go() {
    return RunKelto(tree_.path(), KELTO_TEST_INTERPRETER, script_.path());
  }
  std::string Commands() { return ReadFile(script_ / "commands.log"); }
  const TempDir& tree() { return tree_; }

 private:
  TempDir tree_;
  TempDir script_;
};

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
  Outcome run = RunKelto(tree.path(), std::nullopt);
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
  Outcome run = RunKelto(tree.path(), std::nullopt);
  EXPECT_EQ(run.out, kCompleteRun);
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(ReadFile(tree / "KELTO.LST"), "");
  EXPECT_EQ(ReadFile(tree / "KELTO.TMP"), CrLf({"File not found"}));
}

TEST(EndToEndTest, LinkCyclesAndUnlistableNamesDoNotStopTheRun) {
  TempDir tree;
  MakeTree(tree,
           {"a/", "a/b/", "a/b/Same", "Same", "Bad\nName", "a/Bad\nName"});
  ASSERT_EQ(::symlink("..", (tree / "a/b/up").c_str()), 0);
  ASSERT_EQ(::symlink("loop2", (tree / "loop1").c_str()), 0);
  ASSERT_EQ(::symlink("loop1", (tree / "loop2").c_str()), 0);
  Outcome run = RunKelto(tree.path(), std::nullopt);
  EXPECT_EQ(run.out, kCompleteRun);
  EXPECT_EQ(run.status, 0);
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
  scripted.Listing('A', CrLf({"\\1\\N", "\\2\\N"}))
      .Listing('B', CrLf({"File not found"}))
      .Delete('C');
  Outcome run = scripted.Go();
  EXPECT_EQ(run.out, ProgressUpTo('C') + FailureLine(53));
  EXPECT_EQ(run.status, 53);
  EXPECT_EQ(ReadFile(scripted.tree() / "KELTO.LST"),
            CrLf({"\\2\\N", "\\1\\N"}));
  EXPECT_FALSE(Exists(scripted.tree() / "KELTO.TMP"));
}

TEST(EndToEndTest, AnInterpreterThatCannotStartIsFailure5AfterTheFirstLine) {
  TempDir tree;
  for (const std::string comspec : {"/nonexistent/COMMAND.COM", "/"}) {
    Outcome run = RunKelto(tree.path(), comspec);
    EXPECT_EQ(run.out, ProgressLine('A') + FailureLine(5)) << comspec;
    EXPECT_EQ(run.status, 5);
    EXPECT_EQ(ReadFile(tree / "KELTO.LST"), "");
  }
}

TEST(EndToEndTest, AListFileThatCannotBeEmptiedStopsBeforeAnyPass) {
  TempDir tree;
  ASSERT_EQ(::mkdir((tree / "KELTO.LST").c_str(), 0755), 0);
  Outcome run = RunKelto(tree.path(), std::nullopt);
  EXPECT_EQ(run.out, "");
  EXPECT_NE(run.err.find("KELTO.LST"), std::string::npos) << run.err;
  EXPECT_NE(run.err.find("Is a directory"), std::string::npos) << run.err;
  EXPECT_EQ(run.status, 75);
  EXPECT_FALSE(Exists(tree / "KELTO.TMP"));
}

TEST(EndToEndTest, AFailureInTheReportKeepsTheLinesWrittenBeforeIt) {
  // The table leaves 1,000 bytes of the data area free. The long key of
  // slot 3 fits while the sort runs, but not in the report, where the list
  // file's buffer takes 512 of them: failure 14 after the first pair.
  const std::string long_key(488, 'Z');
  const std::string filler(28062, 'f');
  ScriptedRun scripted;
  scripted.Listing('A', CrLf({"\\1\\AA", "\\2\\AA", "\\3\\" + long_key,
                              "\\" + filler + "\\~A", "\\" + filler + "\\~B"}));
  Outcome run = scripted.Go();
  EXPECT_EQ(run.out, ProgressLine('A') + FailureLine(14));
  EXPECT_EQ(run.status, 14);
  EXPECT_EQ(ReadFile(scripted.tree() / "KELTO.LST"),
            CrLf({"\\2\\AA", "\\1\\AA"}));
}

}  // namespace
}  // namespace kelto
