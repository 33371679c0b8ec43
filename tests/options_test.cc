// The options end to end: --help and its short forms print the usage and
// touch nothing, --version prints one line, and any other arguments leave the
// run as it is without them but for one line on the standard error.
#include <gtest/gtest.h>
#include <limits.h>
#include <stdlib.h>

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

// The path of `dir` as the host's getcwd gives it.
std::string Resolved(const std::string& dir) {
  char resolved[PATH_MAX];
  return ::realpath(dir.c_str(), resolved) != nullptr ? resolved : dir;
}

TEST(OptionsTest, HelpAsTheFirstArgumentPrintsTheUsageAndTouchesNothing) {
  // What a user must learn from the usage: what kelto scans and writes,
  // its exit statuses, the environment it reads, and where to read more.
  const std::string kNamed[] = {
      "current directory",
      "KELTO.LST",
      "KELTO.TMP",
      "Exit status",
      "0 ",
      "1 ",
      "2 ",
      "5 to 76",
      "128 + n",
      "COMSPEC",
      "TERM",
      "man kelto",
  };
  std::string first_usage;
  for (const std::vector<std::string>& args :
       std::vector<std::vector<std::string>>{
           {"--help"}, {"-h"}, {"/?"}, {"--help", "elsewhere"}}) {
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

TEST(OptionsTest, VersionPrintsTheNameAndTheVersionOfTheBuild) {
  TempDir tree;
  Outcome run = RunKelto(tree.path(), WithArguments({"--version"}));
  EXPECT_EQ(run.out, "kelto " KELTO_VERSION "\n");
  EXPECT_EQ(run.err, "");
  EXPECT_EQ(run.status, 0);
  EXPECT_FALSE(Exists(tree / "KELTO.LST"));
  EXPECT_FALSE(Exists(tree / "KELTO.TMP"));
}

TEST(OptionsTest, OtherArgumentsLeaveTheRunUnchangedButForANote) {
  struct Case {
    std::vector<std::string> args;
    bool noted;
  };
  const Case kCases[] = {
      {{}, false},
      {{"elsewhere"}, true},
      {{"-x", "--help"}, true},  // an option only counts as the first
      {{""}, true},
  };
  for (const Case& c : kCases) {
    const std::string shown = c.args.empty() ? "no arguments" : c.args[0];
    TempDir tree;
    MakeTree(tree, {"one/", "two/", "one/SAME", "two/SAME", "elsewhere/",
                    "elsewhere/SAME"});
    Outcome run = RunKelto(tree.path(), WithArguments(c.args));
    const std::string t = Dos(tree.path());
    EXPECT_EQ(run.out, kCompleteRun) << shown;
    EXPECT_EQ(run.status, 0) << shown;
    EXPECT_EQ(ReadFile(tree / "KELTO.LST"),
              CrLf({t + "\\one\\SAME", t + "\\elsewhere\\SAME",
                    t + "\\two\\SAME", t + "\\one\\SAME"}))
        << shown;
    EXPECT_FALSE(Exists(tree / "elsewhere/KELTO.LST")) << shown;
    EXPECT_EQ(run.err,
              c.noted ? "kelto: arguments are ignored; scanning the current "
                        "directory " +
                            Resolved(tree.path()) + "\n"
                      : "")
        << shown;
  }
}

}  // namespace
}  // namespace kelto
