// A result is whole or the run fails and says why, and the tree cannot turn
// kelto on its user, end to end: listings cut short or stale, few
// descriptors, symbolic links in place of the two files, a second run, the
// ending signals, a console that is one of the files. Faults are made for
// real; console bytes, KELTO.LST and the exit status are compared.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "interpreter/posix/testing.h"
#include "posix_support.h"
#include "run_kelto.h"
#include "test_support.h"

namespace kelto {
namespace {

using namespace testing;

// A tree whose A pass reports one pair and whose B pass lists `b_files`
// names of 40 bytes: what the A pass writes to KELTO.LST is returned.
std::string MakeTreeWithBigBPass(const TempDir& tree, int b_files) {
  MakeTree(tree, {"~1/", "~2/", "~1/Apair", "~2/Apair"});
  for (int k = 0; k < b_files; ++k) {
    WriteFile(tree / ("B" + std::string(33, 'b') + std::to_string(100000 + k)),
              "");
  }
  const std::string t = Dos(tree.path());
  return CrLf({t + "\\~2\\Apair", t + "\\~1\\Apair"});
}

TEST(ReliabilityTest, AListingCutShortByAFileSizeLimitEndsTheRunInItsPass) {
  TempDir tree;
  const std::string a_pass = MakeTreeWithBigBPass(tree, 200);
  RunOptions options;
  options.file_size_limit = 4096;  // the B listing is about 12 KB
  Outcome run = RunKelto(tree.path(), options);
  EXPECT_EQ(run.out, ProgressUpTo('B') + FailureLine(61));
  EXPECT_EQ(run.err, "kelto: cannot write KELTO.TMP: File too large\n");
  EXPECT_EQ(run.status, 61);
  EXPECT_EQ(ReadFile(tree / "KELTO.LST"), a_pass);
}

TEST(ReliabilityTest, AListingCutShortByAFullFileSystemEndsTheRunInItsPass) {
  if (::geteuid() != 0) GTEST_SKIP() << "mounting a tmpfs needs root";
  TempDir tree;
  if (::mount("tmpfs", tree.path().c_str(), "tmpfs", 0, "size=64k") != 0) {
    GTEST_SKIP() << "no tmpfs: " << std::strerror(errno);
  }
  const std::string a_pass = MakeTreeWithBigBPass(tree, 3000);  // ~180 KB
  Outcome run = RunKelto(tree.path(), {});
  const std::string list = ReadFile(tree / "KELTO.LST");
  ::umount2(tree.path().c_str(), MNT_DETACH);
  EXPECT_EQ(run.out, ProgressUpTo('B') + FailureLine(61));
  EXPECT_EQ(run.err,
            "kelto: cannot write KELTO.TMP: No space left on device\n");
  EXPECT_EQ(run.status, 61);
  EXPECT_EQ(list, a_pass);
}

struct StaleListing {
  const char* what;
  std::function<void(const TempDir&)> make;
  int failure;
  std::string message;  // the line on the standard error
  bool unprivileged = false;
  bool needs_root = false;
};

// A KELTO.TMP that the built-in interpreter cannot replace is never loaded:
// the old pair in it is not reported.
TEST(ReliabilityTest, AListingThatCannotBeReplacedEndsTheRunInTheAPass) {
  const std::string old_pair = CrLf({"\\old\\Aold", "\\older\\Aold"});
  const StaleListing kCases[] = {
      {"read-only, left by another user",
       [&](const TempDir& t) {
         WriteFile(t / "KELTO.TMP", old_pair);
         ::chmod((t / "KELTO.TMP").c_str(), 0644);
       },
       75, "kelto: cannot write KELTO.TMP: Permission denied\n", true},
      {"a directory", [](const TempDir& t) { MakeTree(t, {"KELTO.TMP/"}); }, 75,
       "kelto: cannot write KELTO.TMP: Is a directory\n"},
      {"a FIFO that nobody reads",
       [](const TempDir& t) { ::mkfifo((t / "KELTO.TMP").c_str(), 0644); }, 68,
       "kelto: cannot write KELTO.TMP: No such device or address\n"},
      {"a socket",
       [](const TempDir& t) { ASSERT_TRUE(MakeSocket(t / "KELTO.TMP")); }, 68,
       "kelto: cannot write KELTO.TMP: No such device or address\n"},
      {"a device",
       [](const TempDir& t) {
         ASSERT_EQ(
             ::mknod((t / "KELTO.TMP").c_str(), S_IFCHR | 0666, makedev(1, 3)),
             0);
       },
       75,
       "kelto: cannot write KELTO.TMP: it is a device, not a regular file\n",
       false, true},
  };
  for (const StaleListing& c : kCases) {
    if (c.unprivileged && !CanRunUnprivileged()) continue;
    if (c.needs_root && ::geteuid() != 0) continue;
    TempDir tree;
    MakeTree(tree, {"~1/", "~2/", "~1/Aold", "~2/Aold"});
    c.make(tree);
    RunOptions options;
    options.unprivileged = c.unprivileged;
    Outcome run = RunKelto(tree.path(), options);
    EXPECT_EQ(run.out, ProgressLine('A') + FailureLine(c.failure)) << c.what;
    EXPECT_EQ(run.err, c.message) << c.what;
    EXPECT_EQ(run.status, c.failure) << c.what;
    EXPECT_EQ(ReadFile(tree / "KELTO.LST"), "") << c.what;
  }
}

TEST(ReliabilityTest, AFifoWithAReaderIsRefusedAsTheListing) {
  TempDir tree;
  ASSERT_EQ(::mkfifo((tree / "KELTO.TMP").c_str(), 0644), 0);
  int reader = ::open((tree / "KELTO.TMP").c_str(), O_RDONLY | O_NONBLOCK);
  ASSERT_GE(reader, 0);
  Outcome run = RunKelto(tree.path(), {});
  ::close(reader);
  EXPECT_EQ(run.out, ProgressLine('A') + FailureLine(68));
  EXPECT_EQ(
      run.err,
      "kelto: cannot write KELTO.TMP: it is a FIFO, not a regular file\n");
  EXPECT_EQ(run.status, 68);
}

TEST(ReliabilityTest, FewDescriptorsStillWalkTheWholeDeepTree) {
  TempDir tree;
  std::string relative;
  {
    InDirectory in(tree.path());
    for (int depth = 0; depth < 40; ++depth) {
      ASSERT_EQ(::mkdir("~d", 0755), 0);
      ASSERT_EQ(::chdir("~d"), 0);
      relative += "\\~d";
      WriteFile("Level", "");  // one more name per level, listed in the L pass
    }
    WriteFile("Deep", "");
  }
  WriteFile(tree / "Deep", "");
  RunOptions options;
  options.open_files_limit = 16;
  Outcome run = RunKelto(tree.path(), options);
  EXPECT_EQ(run.out, kCompleteRun);
  EXPECT_EQ(run.err, "");
  EXPECT_EQ(run.status, 0);
  const std::string t = Dos(tree.path());
  std::string expected = CrLf({t + relative + "\\Deep", t + "\\Deep"});
  // The L pass: the levels in SORT's order, which is depth order here.
  std::string level = t;
  std::vector<std::string> levels;
  for (int depth = 0; depth < 40; ++depth) {
    level += "\\~d";
    levels.push_back(level + "\\Level");
  }
  for (std::size_t k = 1; k < levels.size(); ++k) {
    expected += CrLf({levels[k], levels[k - 1]});
  }
  EXPECT_TRUE(ReadFile(tree / "KELTO.LST") == expected)
      << "KELTO.LST differs from the expected " << expected.size() << " bytes";
}

TEST(ReliabilityTest, NoDescriptorLeftForTheWalkIsFailure67) {
  // The standard descriptors, the lock and what the walk takes of its own
  // take the first few: then no descriptor is left for reading the top, or
  // (where the walk's own are the kept tree's, which hold theirs all along)
  // none for the top's subdirectory, and none to let go of.
  if (kSanitized) {
    GTEST_SKIP() << "the sanitizers' checks open a pipe of their own, which "
                    "a limit this low leaves no room for";
  }
  TempDir tree;
  MakeTree(tree, {"sub/", "sub/deeper/", "Afile"});
  std::vector<long> limits = {4 + kWalkOwnDescriptors};
  if (kKeptTree) limits.push_back(5 + kWalkOwnDescriptors);
  for (long limit : limits) {
    RunOptions options;
    options.open_files_limit = limit;
    Outcome run = RunKelto(tree.path(), options);
    EXPECT_EQ(run.out, ProgressLine('A') + FailureLine(67)) << limit;
    EXPECT_EQ(run.status, 67) << limit;
    const std::string named =
        "kelto: DIR: no descriptor is left to open "
        "directory " +
        tree.path();
    EXPECT_EQ(run.err.substr(0, named.size()), named) << run.err;
  }
}

TEST(ReliabilityTest, ADirectoryMountedBelowItselfIsListedOnceAndNamed) {
  if (::geteuid() != 0) GTEST_SKIP() << "a bind mount needs root";
  TempDir tree;
  MakeTree(tree, {"~sub/", "~sub/~loop/", "~sub/Same", "Same"});
  const std::string loop = tree / "~sub/~loop";
  if (::mount(tree.path().c_str(), loop.c_str(), nullptr, MS_BIND, nullptr) !=
      0) {
    GTEST_SKIP() << "no bind mount: " << std::strerror(errno);
  }
  Outcome run = RunKelto(tree.path(), {});
  ::umount2(loop.c_str(), MNT_DETACH);
  EXPECT_EQ(run.out, kCompleteRun);
  EXPECT_EQ(run.status, 0) << "nothing is missing";
  const std::string t = Dos(tree.path());
  EXPECT_EQ(ReadFile(tree / "KELTO.LST"),
            CrLf({t + "\\~sub\\Same", t + "\\Same"}));
  EXPECT_EQ(run.err, "kelto: DIR: directory " + tree.path() +
                         "/~sub/~loop is one of its own ancestors; not "
                         "walked again\n");
}

struct LinkCase {
  const char* name;    // KELTO.LST or KELTO.TMP
  const char* target;  // relative to the outside directory, or absolute
  bool builtin;        // through the built-in interpreter, else the test one
};

// Neither kelto nor its interpreter opens the two files through a link: the
// target is neither read, written nor created.
TEST(ReliabilityTest, SymbolicLinksInPlaceOfTheFilesAreRefused) {
  const LinkCase kCases[] = {
      {"KELTO.LST", "secret", true},    {"KELTO.LST", "absent", true},
      {"KELTO.LST", "/dev/null", true}, {"KELTO.TMP", "secret", true},
      {"KELTO.TMP", "absent", true},    {"KELTO.TMP", "/dev/null", true},
      {"KELTO.TMP", "secret", false},  // the loader's own opens
  };
  for (const LinkCase& c : kCases) {
    const std::string what = std::string(c.name) + " -> " + c.target +
                             (c.builtin ? "" : " (test interpreter)");
    ScriptedRun scripted;  // serves no listing: the link stays as made
    TempDir outside;
    const std::string secret = CrLf({"\\x\\Asecret", "\\y\\Asecret"});
    WriteFile(outside / "secret", secret);
    const std::string target =
        c.target[0] == '/' ? std::string(c.target) : outside / c.target;
    ASSERT_EQ(::symlink(target.c_str(), (scripted.tree() / c.name).c_str()), 0);
    Outcome run =
        c.builtin ? RunKelto(scripted.tree().path(), {}) : scripted.Go();
    EXPECT_EQ(run.status, 75) << what;
    const bool list = std::string(c.name) == "KELTO.LST";
    if (list) {
      EXPECT_EQ(run.out, "") << what;
      EXPECT_EQ(run.err,
                "kelto: cannot empty KELTO.LST: it is a symbolic link, which "
                "kelto never follows (failure 75)\n")
          << what;
    } else {
      EXPECT_EQ(run.out, ProgressLine('A') + FailureLine(75)) << what;
      EXPECT_EQ(run.err,
                std::string(c.builtin ? "kelto: cannot write " : "kelto: ") +
                    "KELTO.TMP: it is a symbolic link, which kelto "
                    "never follows\n")
          << what;
      EXPECT_EQ(ReadFile(scripted.tree() / "KELTO.LST"), "") << what;
    }
    EXPECT_EQ(ReadFile(outside / "secret"), secret) << what;
    EXPECT_FALSE(Exists(outside / "absent")) << what;
  }
}

TEST(ReliabilityTest, AFileWithAnotherNameInPlaceOfTheFilesIsRefused) {
  const std::string kWhy =
      ": it has another name (a hard link), which kelto never writes through";
  for (const char* name : {"KELTO.LST", "KELTO.TMP"}) {
    TempDir tree, outside;
    MakeTree(tree, {"~1/", "~2/", "~1/Apair", "~2/Apair"});
    const std::string secret = CrLf({"\\x\\Asecret", "\\y\\Asecret"});
    WriteFile(outside / "secret", secret);
    ASSERT_EQ(::link((outside / "secret").c_str(), (tree / name).c_str()), 0);
    Outcome run = RunKelto(tree.path(), {});
    EXPECT_EQ(run.status, 75) << name;
    if (std::string(name) == "KELTO.LST") {
      EXPECT_EQ(run.out, "") << name;
      EXPECT_EQ(run.err,
                "kelto: cannot empty KELTO.LST" + kWhy + " (failure 75)\n");
    } else {
      EXPECT_EQ(run.out, ProgressLine('A') + FailureLine(75)) << name;
      EXPECT_EQ(run.err, "kelto: cannot write KELTO.TMP" + kWhy + "\n");
      EXPECT_EQ(ReadFile(tree / "KELTO.LST"), "") << name;
    }
    EXPECT_EQ(ReadFile(outside / "secret"), secret) << name;
  }
}

TEST(ReliabilityTest, ASecondRunInTheSameDirectoryIsRefused) {
  ScriptedRun first;
  first.Listing('A', SamePair())
      .Listing('B', CrLf({"File not found"}))
      .Action('A', "touch \"$KELTO_SCRIPT/started\"; sleep 1\n");
  Outcome second{};
  RunOptions options;
  options.while_running = [&](pid_t) {
    ASSERT_TRUE(AwaitFile(first.script() / "started"));
    second = RunKelto(first.tree().path(), {});
  };
  Outcome run = first.Go(options);
  EXPECT_EQ(second.out, "");
  EXPECT_EQ(second.err,
            "kelto: another run of kelto is using this directory; try again "
            "when it has ended\n");
  EXPECT_EQ(second.status, 70);
  EXPECT_EQ(run.out, kCompleteRun);
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(ReadFile(first.tree() / "KELTO.LST"), ReportOfSamePair());
}

TEST(ReliabilityTest, ADirectoryThatCannotBeLockedIsScannedWithoutTheLock) {
  if (!CanRunUnprivileged()) GTEST_SKIP() << "needs an unprivileged run";
  ScriptedRun scripted;
  scripted.Listing('A', SamePair()).Listing('B', CrLf({"File not found"}));
  RunOptions options;
  options.unprivileged = true;
  options.tree_mode = 0333;  // writable and searchable, but not readable
  Outcome run = scripted.Go(options);
  EXPECT_EQ(run.out, kCompleteRun);
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.err,
            "kelto: cannot lock this directory against a second run "
            "(Permission denied); going on without the lock\n");
  EXPECT_EQ(ReadFile(scripted.tree() / "KELTO.LST"), ReportOfSamePair());
}

// Reads the process id that a script left in `path`.
pid_t PidIn(const std::string& path) {
  return static_cast<pid_t>(std::stol(ReadFile(path)));
}

bool Gone(pid_t pid) {
  return ::kill(pid, 0) != 0 && errno == ESRCH;
}

// Leaves the pid of the interpreter in "interpreter" for the test, whole.
constexpr const char* kNoteInterpreter =
    "echo $PPID > \"$KELTO_SCRIPT/i\"; mv \"$KELTO_SCRIPT/i\" "
    "\"$KELTO_SCRIPT/interpreter\"\n";

struct SignalCase {
  const char* what;
  int signal;
  bool obstinate;  // the interpreter ignores the signal: it is killed
};

TEST(ReliabilityTest, AnEndingSignalEndsTheInterpreterAndKeepsWholeLines) {
  const SignalCase kCases[] = {
      {"SIGTERM", SIGTERM, false},
      {"SIGINT", SIGINT, false},
      {"SIGTERM to an interpreter that ignores it", SIGTERM, true},
  };
  for (const SignalCase& c : kCases) {
    ScriptedRun scripted;
    scripted.Listing('A', SamePair());
    RunOptions options;
    if (c.obstinate) {
      const std::string interpreter = scripted.script() / "obstinate.sh";
      WriteFile(interpreter,
                "#!/bin/sh\ntrap '' TERM INT HUP\n"
                "case \"$2\" in \"DIR A\"*) cp \"$KELTO_SCRIPT/A.listing\" "
                "KELTO.TMP; exit 0;; esac\n"
                "echo $$ > \"$KELTO_SCRIPT/i\"; mv \"$KELTO_SCRIPT/i\" "
                "\"$KELTO_SCRIPT/interpreter\"\n"
                "while :; do sleep 0.1; done\n");
      ::chmod(interpreter.c_str(), 0755);
      options.comspec = interpreter;
      options.script = scripted.script().path();
    } else {
      scripted.Action('B', std::string(kNoteInterpreter) +
                               "echo $$ > \"$KELTO_SCRIPT/sleeper\"\n"
                               "exec sleep 30 </dev/null >/dev/null 2>&1\n");
      options.comspec = KELTO_TEST_INTERPRETER;
      options.script = scripted.script().path();
    }
    options.while_running = [&](pid_t kelto) {
      ASSERT_TRUE(AwaitFile(scripted.script() / "interpreter")) << c.what;
      ::kill(kelto, c.signal);
    };
    Outcome run = RunKelto(scripted.tree().path(), options);
    EXPECT_EQ(run.status, 128 + c.signal) << c.what;
    EXPECT_EQ(run.out, ProgressUpTo('B')) << c.what;
    EXPECT_EQ(run.err,
              "kelto: interrupted in the B pass; KELTO.LST holds the pairs of "
              "the passes before it\n")
        << c.what;
    EXPECT_EQ(ReadFile(scripted.tree() / "KELTO.LST"), ReportOfSamePair())
        << c.what;
    EXPECT_TRUE(Gone(PidIn(scripted.script() / "interpreter"))) << c.what;
    if (Exists(scripted.script() / "sleeper")) {
      ::kill(PidIn(scripted.script() / "sleeper"), SIGKILL);
    }
  }
}

// "\\a", then `n` distinct keys in descending order and a line without a
// backslash: the exchange sort, which takes about n sweeps of n slots.
std::string ReversedListingWithoutBackslash(int n) {
  std::string listing = "\\a\r\n";
  char line[32];
  for (int k = n; k > 0; --k) {
    std::snprintf(line, sizeof line, "\\d\\k%07d\r\n", k);
    listing += line;
  }
  return listing + "no backslash\r\n";
}

TEST(ReliabilityTest, AnEndingSignalEndsTheRunInTheMiddleOfAnExchangeSort) {
  // 300,000 lines: the sort alone takes many minutes, so only a sort that
  // acts on the signal ends the run within the bound (a loose one: the
  // machine is shared).
  ScriptedRun scripted;
  scripted.Listing('A', SamePair())
      .Listing('B', ReversedListingWithoutBackslash(300000))
      .Action('B', kNoteInterpreter);
  RunOptions options;
  options.env = {"KELTO_DATA_AREA=unlimited"};
  std::chrono::steady_clock::time_point signalled;
  options.while_running = [&](pid_t kelto) {
    ASSERT_TRUE(AwaitFile(scripted.script() / "interpreter"));
    const pid_t interpreter = PidIn(scripted.script() / "interpreter");
    while (!Gone(interpreter)) ::usleep(10000);
    ::usleep(500000);  // the listing is loaded and the sort under way
    signalled = std::chrono::steady_clock::now();
    ::kill(kelto, SIGTERM);
  };
  Outcome run = scripted.Go(options);
  const auto waited = std::chrono::steady_clock::now() - signalled;
  EXPECT_EQ(run.status, 128 + SIGTERM);
  EXPECT_LE(waited, std::chrono::seconds(5));
  EXPECT_EQ(run.out, ProgressUpTo('B'));
  EXPECT_EQ(run.err,
            "kelto: interrupted in the B pass; KELTO.LST holds the pairs of "
            "the passes before it\n");
  EXPECT_EQ(ReadFile(scripted.tree() / "KELTO.LST"), ReportOfSamePair());
}

// The line after an ending signal names where KELTO.LST is (with -o, in
// OUT as given) and whether it holds some of the pass it arrived in: a
// signal sent once the A pass's report has begun to write.
TEST(ReliabilityTest, AnEndingSignalSaysWhatTheListFileHolds) {
  // A million entries of one name: the report writes their pairs for a
  // while.
  std::string many;
  char line[32];
  for (int k = 0; k < 1000000; ++k) {
    std::snprintf(line, sizeof line, "\\d%06d\\Same\r\n", k);
    many += line;
  }
  struct Case {
    const char* what;
    bool report;  // the signal goes once KELTO.LST is no longer empty
    std::string err;
  };
  const Case kCases[] = {
      {"before the report, into out", false,
       "kelto: interrupted in the B pass; KELTO.LST in 'out' holds the pairs "
       "of the passes before it\n"},
      {"in the report", true,
       "kelto: interrupted in the A pass; KELTO.LST holds the pairs of the "
       "passes before it, and some of the A pass's\n"},
  };
  for (const Case& c : kCases) {
    ScriptedRun scripted;
    RunOptions options;
    std::string list = scripted.tree() / "KELTO.LST";
    if (c.report) {
      scripted.Listing('A', many);
      options.env = {"KELTO_DATA_AREA=unlimited"};
    } else {
      ASSERT_EQ(::mkdir((scripted.tree() / "out").c_str(), 0755), 0);
      options.args = {"-o", "out"};
      list = scripted.tree() / "out/KELTO.LST";
      scripted.Listing('A', SamePair())
          .Action('B', std::string(kNoteInterpreter) +
                           "exec sleep 30 </dev/null >/dev/null 2>&1\n");
    }
    options.while_running = [&](pid_t kelto) {
      if (c.report) {
        struct stat info;
        while (::stat(list.c_str(), &info) != 0 || info.st_size == 0) {
          ::usleep(1000);
        }
      } else {
        ASSERT_TRUE(AwaitFile(scripted.script() / "interpreter")) << c.what;
      }
      ::kill(kelto, SIGTERM);
    };
    Outcome run = scripted.Go(options);
    EXPECT_EQ(run.status, 128 + SIGTERM) << c.what;
    EXPECT_EQ(run.err, c.err) << c.what;
    EXPECT_EQ(run.out, ProgressUpTo(c.report ? 'A' : 'B')) << c.what;
    const std::string kept = ReadFile(list);
    EXPECT_TRUE(kept.empty() || kept.back() == '\n') << c.what;
    if (Exists(scripted.script() / "interpreter")) {
      ::kill(PidIn(scripted.script() / "interpreter"), SIGKILL);
    }
  }
}

TEST(ReliabilityTest, ASignalIgnoredAtTheStartStaysIgnored) {
  ScriptedRun scripted;
  scripted.Listing('A', SamePair())
      .Listing('B', CrLf({"File not found"}))
      .Action('B', std::string(kNoteInterpreter) + "sleep 1\n");
  RunOptions options;
  options.ignored_signals = {SIGHUP};
  options.while_running = [&](pid_t kelto) {
    ASSERT_TRUE(AwaitFile(scripted.script() / "interpreter"));
    ::kill(kelto, SIGHUP);
    ::kill(PidIn(scripted.script() / "interpreter"), SIGHUP);
  };
  Outcome run = scripted.Go(options);
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.out, kCompleteRun);
  EXPECT_EQ(ReadFile(scripted.tree() / "KELTO.LST"), ReportOfSamePair());
}

TEST(ReliabilityTest, AConsoleThatIsOneOfTheFilesIsRefusedAtTheStart) {
  {
    TempDir tree;
    RunOptions options;
    options.stdout_to = tree / "KELTO.LST";  // kelto > KELTO.LST
    Outcome run = RunKelto(tree.path(), options);
    EXPECT_EQ(run.status, 75);
    EXPECT_EQ(run.err,
              "kelto: the standard output or error is KELTO.LST, which this "
              "run writes; send them elsewhere\n");
    EXPECT_EQ(ReadFile(tree / "KELTO.LST"), "");
    EXPECT_FALSE(Exists(tree / "KELTO.TMP"));
  }
  {
    TempDir tree;
    RunOptions options;
    options.stderr_to = tree / "KELTO.TMP";  // kelto 2> KELTO.TMP
    Outcome run = RunKelto(tree.path(), options);
    EXPECT_EQ(run.status, 75);
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(ReadFile(tree / "KELTO.TMP"),
              "kelto: the standard output or error is KELTO.TMP, which this "
              "run writes; send them elsewhere\n");
    EXPECT_FALSE(Exists(tree / "KELTO.LST"));
  }
}

TEST(ReliabilityTest, ADirectoryRemovedBeforeTheStartIsFailure76) {
  TempDir parent;
  const std::string tree = parent / "gone";
  ASSERT_EQ(::mkdir(tree.c_str(), 0755), 0);
  RunOptions options;
  options.directory_removed = true;
  Outcome run = RunKelto(tree, options);
  EXPECT_EQ(run.out, "");
  EXPECT_EQ(run.err,
            "kelto: cannot empty KELTO.LST: No such file or directory (failure "
            "76)\n");
  EXPECT_EQ(run.status, 76);
}

}  // namespace
}  // namespace kelto
