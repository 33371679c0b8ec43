// The command line end to end: --help and its short forms print the usage
// and touch nothing, --version prints one line, the grammar's refusals win
// over both wherever they stand, and an operand runs kelto as if started in
// the directory it names.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "run_kelto.h"
#include "test_support.h"

namespace kelto {
namespace {

using namespace testing;

RunOptions WithArguments(std::vector<std::string> args) {
  RunOptions options;
  options.args = std::move(args);
  return options;
}

TEST(OptionsTest, HelpWhereverItStandsPrintsTheUsageAndTouchesNothing) {
  // What a user must learn from the usage: what kelto scans and writes,
  // its exit statuses, the environment it reads, and where to read more.
  const std::string kNamed[] = {
      "[DIR]",        "current directory",
      "--groups",     "--null",
      "--summary",    "--exclude PATTERN",
      "kelto -u DIR", "-o OUT",
      "--all-names",  "KELTO.LST",
      "KELTO.TMP",    "Exit status",
      "0 ",           "1 ",
      "2 ",           "3 ",
      "4 ",           "5 to 76",
      "128 + n",      "COMSPEC",
      "TERM",         "man kelto",
  };
  std::string first_usage;
  for (const std::vector<std::string>& args :
       std::vector<std::vector<std::string>>{{"--help"},
                                             {"-h"},
                                             {"/?"},
                                             {"--help", "elsewhere"},
                                             {"elsewhere", "-h"},
                                             {"--he"},
                                             {"--groups", "--help"}}) {
    ScriptedRun scripted;
    WriteFile(scripted.tree() / "KELTO.LST", "kept\r\n");
    scripted.Listing('A', "\\1\\N\r\n\\2\\N\r\n");
    Outcome run = scripted.Go(WithArguments(args));
    EXPECT_EQ(run.status, 0) << args[0];
    EXPECT_EQ(run.err, "") << args[0];
    if (first_usage.empty()) first_usage = run.out;
    EXPECT_EQ(run.out, first_usage) << args[0];
    EXPECT_EQ(ReadFile(scripted.tree() / "KELTO.LST"), "kept\r\n") << args[0];
    EXPECT_FALSE(Exists(scripted.tree() / "KELTO.TMP")) << args[0];
    EXPECT_FALSE(Exists(scripted.script() / "commands.log"))
        << args[0] << " ran a pass";
  }
  EXPECT_EQ(first_usage.rfind("Usage: kelto", 0), 0u) << first_usage;
  EXPECT_EQ(first_usage.find('\r'), std::string::npos);
  EXPECT_EQ(first_usage.back(), '\n');
  for (const std::string& named : kNamed) {
    EXPECT_NE(first_usage.find(named), std::string::npos) << named;
  }
}

// The version line, then the copyright and the licence as doc/copyright
// states them (its License paragraph's lines), and the warranty.
TEST(OptionsTest, VersionPrintsTheNameTheVersionTheCopyrightAndTheLicence) {
  std::string licence;
  std::istringstream copyright(ReadFile(KELTO_COPYRIGHT));
  bool in_licence = false;
  for (std::string line; std::getline(copyright, line);) {
    if (line.rfind("License:", 0) == 0) {
      in_licence = true;
    } else if (in_licence && line.rfind(' ', 0) == 0) {
      if (line != " .") licence += line.substr(1) + "\n";
    } else {
      in_licence = false;
    }
  }
  ASSERT_FALSE(licence.empty());
  TempDir tree;
  Outcome run = RunKelto(tree.path(), WithArguments({"--version"}));
  EXPECT_EQ(run.out, "kelto " KELTO_VERSION "\n" + licence +
                         "There is NO WARRANTY, to the extent permitted by "
                         "law.\n");
  EXPECT_EQ(run.err, "");
  EXPECT_EQ(run.status, 0);
  EXPECT_FALSE(Exists(tree / "KELTO.LST"));
  EXPECT_FALSE(Exists(tree / "KELTO.TMP"));
}

constexpr std::string_view kTryHelp =
    "Try 'kelto --help' for more information.\n";

// What a refused command line must leave as it was: no file in the current
// directory or in the one named, and no pass run.
void ExpectNothingTouched(ScriptedRun& scripted, const std::string& shown) {
  for (const std::string& dir :
       {scripted.tree().path(), scripted.tree() / "sub"}) {
    EXPECT_FALSE(Exists(dir + "/KELTO.LST")) << shown << " in " << dir;
    EXPECT_FALSE(Exists(dir + "/KELTO.TMP")) << shown << " in " << dir;
  }
  EXPECT_FALSE(Exists(scripted.script() / "commands.log"))
      << shown << " ran a pass";
}

std::string Joined(const std::vector<std::string>& args) {
  std::string shown;
  for (const std::string& arg : args) shown += "[" + arg + "]";
  return shown;
}

TEST(OptionsTest, TheGrammarRefusesWhatItDoesNotTakeWhereverItStands) {
  struct Case {
    std::vector<std::string> args;
    std::string refusal;  // the first line on the standard error
  };
  const Case kCases[] = {
      {{"-v"}, "kelto: invalid option -- 'v'"},
      {{"--verbose"}, "kelto: unrecognized option '--verbose'"},
      {{"sub", "-y", "--help"}, "kelto: invalid option -- 'y'"},
      {{"--help", "sub", "--y"}, "kelto: unrecognized option '--y'"},
      {{"--version", "-hv"}, "kelto: invalid option -- 'v'"},
      {{"sub", "y"}, "kelto: extra operand 'y'"},
      {{"--", "sub", "--help"}, "kelto: extra operand '--help'"},
      {{"-", "sub"}, "kelto: extra operand 'sub'"},
      {{"-0", "sub"}, "kelto: option '-0' needs --groups"},
      {{"sub", "--summary", "--help"},
       "kelto: option '--summary' needs --groups"},
      {{"-m"}, "kelto: option '-m' needs --groups"},
      {{"--exclude=*", "sub"}, "kelto: option '--exclude' needs --groups"},
      {{"--exc", "x"}, "kelto: option '--exclude' needs --groups"},
      {{"--groups", "-0m"},
       "kelto: options '-0' and '--summary' exclude each other"},
      {{"--null", "--groups", "--sum", "--help"},
       "kelto: options '-0' and '--summary' exclude each other"},
      {{"--groups", "--exclude"},
       "kelto: option '--exclude' requires an argument"},
      {{"--groups=yes"}, "kelto: option '--groups' doesn't allow an argument"},
      {{"--groups", "-uq"}, "kelto: option '-u' does not go with --groups"},
      {{"--quiet", "--groups"},
       "kelto: option '--quiet' does not go with --groups"},
  };
  for (const Case& c : kCases) {
    const std::string shown = Joined(c.args);
    ScriptedRun scripted;
    ASSERT_EQ(::mkdir((scripted.tree() / "sub").c_str(), 0755), 0);
    scripted.Listing('A', SamePair());
    Outcome run = scripted.Go(WithArguments(c.args));
    EXPECT_EQ(run.status, 2) << shown;
    EXPECT_EQ(run.out, "") << shown;
    EXPECT_EQ(run.err, c.refusal + "\n" + std::string(kTryHelp)) << shown;
    ExpectNothingTouched(scripted, shown);
  }
}

TEST(OptionsTest, AnOperandThatCannotBeEnteredIsRefusedAfterTheAnswers) {
  struct Case {
    std::vector<std::string> args;
    std::string err;  // "" for the usage on the standard output, status 0
  };
  const Case kCases[] = {
      {{""}, "kelto: cannot enter '': No such file or directory\n"},
      {{"missing"},
       "kelto: cannot enter 'missing': No such file or directory\n"},
      {{"file"}, "kelto: cannot enter 'file': Not a directory\n"},
      {{"--groups", "missing"},
       "kelto: cannot enter 'missing': No such file or directory\n"},
      // A path on POSIX, not an option, however it begins.
      {{"/x/missing"},
       "kelto: cannot enter '/x/missing': No such file or directory\n"},
      {{"--", "-v"}, "kelto: cannot enter '-v': No such file or directory\n"},
      {{"missing", "--help"}, ""},
      {{"--he", "missing"}, ""},
  };
  for (const Case& c : kCases) {
    const std::string shown = Joined(c.args);
    ScriptedRun scripted;
    ASSERT_EQ(::mkdir((scripted.tree() / "sub").c_str(), 0755), 0);
    WriteFile(scripted.tree() / "file", "");
    Outcome run = scripted.Go(WithArguments(c.args));
    EXPECT_EQ(run.err, c.err) << shown;
    EXPECT_EQ(run.status, c.err.empty() ? 0 : 2) << shown;
    EXPECT_EQ(run.out.rfind("Usage: kelto", 0) == 0, c.err.empty()) << shown;
    ExpectNothingTouched(scripted, shown);
  }
}

TEST(OptionsTest, AnUnsearchableOperandIsRefusedForAnUnprivilegedUser) {
  if (!CanRunUnprivileged()) GTEST_SKIP() << "no way to drop root's rights";
  TempDir tree;
  ASSERT_EQ(::mkdir((tree / "shut").c_str(), 0755), 0);
  MakeTree(tree, {"shut/SAME"});
  ASSERT_EQ(::chmod((tree / "shut").c_str(), 0600), 0);
  RunOptions options = WithArguments({"shut"});
  options.unprivileged = true;
  Outcome run = RunKelto(tree.path(), options);
  EXPECT_EQ(run.err, "kelto: cannot enter 'shut': Permission denied\n");
  EXPECT_EQ(run.status, 2);
  EXPECT_EQ(run.out, "");
  EXPECT_FALSE(Exists(tree / "KELTO.LST"));
}

// The bytes a run leaves: its console, its files and its status.
struct RunBytes {
  std::string out, err, list, listing;
  int status;
  bool operator==(const RunBytes&) const = default;
};

RunBytes BytesOf(const Outcome& run, const std::string& dir) {
  return {run.out, run.err, ReadFile(dir + "/KELTO.LST"),
          ReadFile(dir + "/KELTO.TMP"), run.status};
}

TEST(OptionsTest, ARunWithAnOperandIsTheRunStartedInThatDirectory) {
  // However the operand is spelled: relative, with a trailing slash, a lone
  // "-" (an operand, not an option), or absolute.
  struct Case {
    std::string dir;      // the tree's directory below the start
    std::string operand;  // "" for its absolute path
  };
  const Case kCases[] = {{"t", "t"}, {"t", "./t/"}, {"-", "-"}, {"t", ""}};
  for (const Case& c : kCases) {
    TempDir start;
    const std::string tree = start / c.dir;
    ASSERT_EQ(::mkdir(tree.c_str(), 0755), 0);
    for (const char* dir : {"/one", "/two", "/one/deep"}) {
      ASSERT_EQ(::mkdir((tree + dir).c_str(), 0755), 0);
    }
    for (const char* file : {"/one/SAME", "/two/SAME", "/one/deep/SAME",
                             "/one/0ne", "/two/0ne", "/Solo"}) {
      WriteFile(tree + file, "x");
    }
    const std::string operand = c.operand.empty() ? tree : c.operand;
    const RunBytes named =
        BytesOf(RunKelto(start.path(), WithArguments({operand})), tree);
    EXPECT_FALSE(Exists(start / "KELTO.LST")) << operand;
    EXPECT_FALSE(Exists(start / "KELTO.TMP")) << operand;
    const RunBytes inside = BytesOf(RunKelto(tree, {}), tree);
    EXPECT_EQ(named, inside) << operand;
    EXPECT_EQ(inside.out, kCompleteRun);
    EXPECT_EQ(inside.status, 0);
    EXPECT_NE(inside.list.find(Dos(tree) + "\\one\\deep\\SAME\r\n"),
              std::string::npos)
        << inside.list;
  }
}

TEST(OptionsTest, ARelativeComspecIsFoundWhereKeltoWasStarted) {
  TempDir start;
  ScriptedRun scripted;
  ASSERT_EQ(::symlink(KELTO_TEST_INTERPRETER, (start / "interp").c_str()), 0);
  scripted.Listing('A', SamePair()).Listing('B', "File not found\r\n");
  RunOptions options = WithArguments({scripted.tree().path()});
  options.comspec = "interp";
  options.script = scripted.script().path();
  Outcome run = RunKelto(start.path(), options);
  EXPECT_EQ(run.out, kCompleteRun);
  EXPECT_EQ(run.err, "");
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(ReadFile(scripted.tree() / "KELTO.LST"), ReportOfSamePair());
  EXPECT_EQ(scripted.Commands().size(), 36 * 31u);
  EXPECT_FALSE(Exists(start / "KELTO.LST"));
}

// The run without arguments, pinned byte for byte: console, both files,
// standard error and status are what they were before kelto took options.
TEST(OptionsTest, TheRunWithoutArgumentsWritesWhatItAlwaysWrote) {
  TempDir tree;
  MakeTree(tree, {"one/", "two/", "one/SAME", "two/SAME", "one/0", "two/0",
                  "one/Zed"});
  Outcome run = RunKelto(tree.path(), {});
  const std::string t = Dos(tree.path());
  EXPECT_EQ(run.out, kCompleteRun);
  EXPECT_EQ(run.err, "");
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(ReadFile(tree / "KELTO.LST"),
            CrLf({t + "\\two\\SAME", t + "\\one\\SAME", t + "\\two\\0",
                  t + "\\one\\0"}));
  EXPECT_EQ(ReadFile(tree / "KELTO.TMP"),
            CrLf({t + "\\one\\0", t + "\\two\\0"}));
}

// -q takes the progress and the closing lines off the standard output and
// changes nothing else: a complete run, one whose listings left a name out,
// and one that a failure ends (its line stays, and the hint repeats -q).
TEST(OptionsTest, QuietWritesNoProgressAndNoClosingLinesAndNothingElseDiffers) {
  struct Case {
    std::string what;
    std::vector<std::string> tree;
    std::string out;  // of the run without -q
  };
  const Case kCases[] = {
      {"complete", {"one/", "two/", "one/SAME", "two/SAME"}, kCompleteRun},
      {"left out",
       {"one/", "two/", "one/SAME", "two/SAME", "one/a\\b"},
       kCompleteRun},
  };
  for (const Case& c : kCases) {
    TempDir tree;
    for (const std::string& entry : c.tree) MakeTree(tree, {entry});
    Outcome runs[2];
    std::string lists[2];
    for (int quiet = 0; quiet < 2; ++quiet) {
      std::filesystem::remove(tree / "KELTO.LST");
      std::filesystem::remove(tree / "KELTO.TMP");
      runs[quiet] = RunKelto(
          tree.path(), WithArguments(quiet ? std::vector<std::string>{"-q"}
                                           : std::vector<std::string>{}));
      lists[quiet] = ReadFile(tree / "KELTO.LST");
    }
    EXPECT_EQ(runs[0].out, c.out) << c.what;
    EXPECT_EQ(runs[1].out, "") << c.what;
    EXPECT_EQ(runs[1].err, runs[0].err) << c.what;
    EXPECT_EQ(runs[1].status, runs[0].status) << c.what;
    EXPECT_EQ(lists[1], lists[0]) << c.what;
    EXPECT_NE(lists[0], "") << c.what;
  }
  ScriptedRun scripted;
  scripted.Listing('A', EmptyLines(14288));
  Outcome failed = scripted.Go(WithArguments({"-q", "-a"}));
  EXPECT_EQ(failed.out, FailureLine(7));
  EXPECT_EQ(failed.err,
            "kelto: the listing of the A pass does not fit in the data area "
            "of 57,664 bytes; run again as: kelto -u -a -q\n");
  EXPECT_EQ(failed.status, 7);
}

// Every answering path checks its writes: a full device is status 4 with
// the cause, a pipe that nobody reads ends it as SIGPIPE does, with no
// word, whether SIGPIPE was ignored at start or not.
TEST(OptionsTest, AnswersThatCannotBeWrittenEndWithAWriteErrorOrSigpipe) {
  for (const std::vector<std::string>& args :
       std::vector<std::vector<std::string>>{
           {"--help"}, {"--version"}, {"--groups"}, {"--groups", "-m"}}) {
    const std::string shown = Joined(args);
    TempDir tree;
    WriteFile(tree / "KELTO.LST", ReportOfSameNames(3));
    RunOptions full = WithArguments(args);
    full.stdout_to = "/dev/full";
    Outcome run = RunKelto(tree.path(), full);
    EXPECT_EQ(run.status, 4) << shown;
    EXPECT_EQ(run.err, "kelto: write error: No space left on device\n")
        << shown;
    for (bool ignored : {false, true}) {
      RunOptions broken = WithArguments(args);
      broken.stdout_broken = true;
      if (ignored) broken.ignored_signals = {SIGPIPE};
      Outcome piped = RunKelto(tree.path(), broken);
      EXPECT_EQ(piped.signal, SIGPIPE) << shown << " ignored " << ignored;
      EXPECT_EQ(piped.err, "") << shown << " ignored " << ignored;
    }
    EXPECT_EQ(ReadFile(tree / "KELTO.LST"), ReportOfSameNames(3)) << shown;
  }
}

// A standard output that was closed when kelto started is a write error
// for every answer, also one that would write nothing; a scan keeps going
// as it does without a console.
TEST(OptionsTest, AClosedStandardOutputIsAWriteErrorForEveryAnswer) {
  struct Case {
    std::vector<std::string> args;
    std::string list_file;
  };
  const Case kCases[] = {
      {{"--help"}, ""},
      {{"--version"}, ""},
      {{"--groups"}, ReportOfSameNames(3)},
      {{"--groups", "-m"}, ReportOfSameNames(3)},
      {{"--groups", "-0"}, ReportOfSameNames(3)},
      {{"--groups"}, ""},  // a list file without groups
      {{"--groups", "--exclude", "*"}, ReportOfSameNames(3)},
  };
  for (const Case& c : kCases) {
    const std::string shown = Joined(c.args);
    TempDir tree;
    WriteFile(tree / "KELTO.LST", c.list_file);
    RunOptions closed = WithArguments(c.args);
    closed.stdout_closed = true;
    Outcome run = RunKelto(tree.path(), closed);
    EXPECT_EQ(run.status, 4) << shown;
    EXPECT_EQ(run.err, "kelto: write error: Bad file descriptor\n") << shown;
    EXPECT_EQ(ReadFile(tree / "KELTO.LST"), c.list_file) << shown;
  }
  TempDir tree;
  MakeTree(tree, {"a/", "a/SAME", "SAME"});
  RunOptions scan;
  scan.stdout_closed = true;
  Outcome run = RunKelto(tree.path(), scan);
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.err, "");
  const std::string t = Dos(tree.path());
  EXPECT_EQ(ReadFile(tree / "KELTO.LST"),
            CrLf({t + "\\SAME", t + "\\a\\SAME"}));
}

}  // namespace
}  // namespace kelto
