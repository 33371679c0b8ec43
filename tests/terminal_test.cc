// kelto under a pseudo-terminal, end to end: the screen is cleared only on a
// terminal that TERM says takes escape sequences, the key wait after a
// failure beyond handling comes only when standard input and output are both
// the terminal, the options leave the screen alone, a completed run sums up
// KELTO.LST on a terminal's standard error, and the view shows control
// bytes on a terminal as "?".
#include <fcntl.h>
#include <gtest/gtest.h>
#include <pty.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "posix_support.h"
#include "run_kelto.h"
#include "test_support.h"

namespace kelto {
namespace {

using namespace testing;

constexpr std::string_view kClearAndHome = "\x1b[H\x1b[2J";
constexpr std::string_view kHitAnyKey = "Hit any key to return to system\n";

struct Terminal {
  std::optional<std::string> term = "xterm";  // nullopt: TERM unset
  bool stdin_terminal = true;
  bool stdout_terminal = true;
  bool stderr_terminal = false;
  char key = 'k';  // typed at the key prompt; Ctrl-C (0x03) sends SIGINT
};

struct TerminalOutcome {
  std::string screen;  // what reached the terminal
  std::string out;     // the standard output when it is not the terminal
  std::string err;
  int status = -1;  // the exit status, or -1 after a signal
  // When the key prompt appeared: the terminal was switched to single keys
  // without echo while kelto still ran, and so waited for the key it got.
  bool waited_for_key = false;
  bool settings_restored = false;  // line mode and echo again at the end
};

// Console lines as a terminal gets them: ended by LF alone.
std::string OnTerminal(std::string lines) {
  std::string shown;
  for (std::size_t k = 0; k < lines.size(); ++k) {
    if (lines[k] == '\r' && k + 1 < lines.size() && lines[k + 1] == '\n') {
      continue;
    }
    shown += lines[k];
  }
  return shown;
}

bool InLineModeWithEcho(int master) {
  termios now;
  return ::tcgetattr(master, &now) == 0 && (now.c_lflag & ICANON) != 0 &&
         (now.c_lflag & ECHO) != 0;
}

// Waits until the terminal takes single keys without echo or kelto has
// ended; true when kelto still runs with the terminal so.
bool WaitsForAKey(int master, pid_t pid, std::optional<int>& status) {
  for (;;) {
    termios now;
    if (::tcgetattr(master, &now) == 0 &&
        (now.c_lflag & (ICANON | ECHO)) == 0) {
      return true;
    }
    int raw;
    if (::waitpid(pid, &raw, WNOHANG) == pid) {
      status = raw;
      return false;
    }
    ::poll(nullptr, 0, 1);
  }
}

// Runs kelto in `dir` with a pseudo-terminal as its standard input and
// output, or as either one; the other is /dev/null (input) or a pipe
// (output). Output post-processing is off, so the screen holds kelto's own
// bytes. When the key prompt appears, one key is pressed, once the terminal
// is ready for it.
TerminalOutcome RunOnTerminal(const std::string& dir, const RunOptions& options,
                              const Terminal& terminal) {
  TerminalOutcome outcome;
  int master, slave, out_pipe[2], err_pipe[2];
  if (::openpty(&master, &slave, nullptr, nullptr, nullptr) != 0 ||
      ::pipe(out_pipe) != 0 || ::pipe(err_pipe) != 0) {
    ADD_FAILURE() << "no pseudo-terminal or pipe: " << std::strerror(errno);
    return outcome;
  }
  termios settings;
  ::tcgetattr(slave, &settings);
  settings.c_oflag &= ~static_cast<tcflag_t>(OPOST);
  ::tcsetattr(slave, TCSANOW, &settings);
  pid_t pid = ::fork();
  if (pid == 0) {
    ::setsid();
    ::ioctl(slave, TIOCSCTTY, 0);
    int null = ::open("/dev/null", O_RDWR);
    ::dup2(terminal.stdin_terminal ? slave : null, 0);
    ::dup2(terminal.stdout_terminal ? slave : out_pipe[1], 1);
    ::dup2(terminal.stderr_terminal ? slave : err_pipe[1], 2);
    for (int fd : {master, slave, null, out_pipe[0], out_pipe[1], err_pipe[0],
                   err_pipe[1]}) {
      if (fd > 2) ::close(fd);
    }
    if (terminal.term) {
      ::setenv("TERM", terminal.term->c_str(), 1);
    } else {
      ::unsetenv("TERM");
    }
    ExecKelto(dir, options);
  }
  ::close(slave);
  ::close(out_pipe[1]);
  ::close(err_pipe[1]);

  std::optional<int> status;
  bool key_pressed = false;
  // The terminal reads EIO once kelto and its children have left it; it is
  // read through a copy, since the key is written to it after that.
  DrainAll({{::dup(master), &outcome.screen},
            {out_pipe[0], &outcome.out},
            {err_pipe[0], &outcome.err}},
           [&] {
             if (key_pressed ||
                 outcome.screen.find(kHitAnyKey) == std::string::npos) {
               return;
             }
             key_pressed = true;
             outcome.waited_for_key = WaitsForAKey(master, pid, status);
             if (outcome.waited_for_key) {
               (void)!::write(master, &terminal.key, 1);
             }
           });
  int raw = 0;
  if (status) {
    raw = *status;
  } else {
    ::waitpid(pid, &raw, 0);
  }
  outcome.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
  outcome.settings_restored = InLineModeWithEcho(master);
  ::close(master);
  return outcome;
}

TEST(TerminalTest, TheScreenIsClearedOnlyWhenTermTakesEscapeSequences) {
  struct Case {
    std::optional<std::string> term;
    bool cleared;
  };
  const Case kCases[] = {
      {"xterm", true}, {"vt100", true},       {"dumb", false},
      {"", false},     {std::nullopt, false},
  };
  for (const Case& c : kCases) {
    const std::string shown = c.term ? "'" + *c.term + "'" : "unset";
    TempDir tree;
    Terminal terminal;
    terminal.term = c.term;
    TerminalOutcome run = RunOnTerminal(tree.path(), {}, terminal);
    EXPECT_EQ(run.screen, (c.cleared ? std::string(kClearAndHome) : "") +
                              OnTerminal(kCompleteRun))
        << "TERM " << shown;
    EXPECT_EQ(run.err, "") << "TERM " << shown;
    EXPECT_EQ(run.status, 0) << "TERM " << shown;
  }
}

// A run whose ending fails to write out KELTO.LST: failure 14 arises in the
// report while the buffer holds the first pair (as in the fault tests), and
// the write-out then meets a file-size limit of 5 bytes.
TerminalOutcome FailBeyondHandling(const Terminal& terminal,
                                   unsigned timeout_seconds = 120,
                                   std::vector<std::string> args = {}) {
  ScriptedRun scripted;
  scripted.Listing('A', ReportFailsAfterOnePair());
  RunOptions options;
  options.comspec = KELTO_TEST_INTERPRETER;
  options.script = scripted.script().path();
  options.file_size_limit = 5;
  options.timeout_seconds = timeout_seconds;
  options.args = std::move(args);
  return RunOnTerminal(scripted.tree().path(), options, terminal);
}

// The failure of room in the report is followed by its note, then the
// ending's own diagnostic.
const std::string kClosingDiagnostic =
    NoRoomNote('A') +
    "kelto: Disk full (failure 61) while closing KELTO.LST at the end of the "
    "run\n";

// -q leaves the screen as it is and shows neither progress nor closing
// lines; a failure line and the key prompt still show.
TEST(TerminalTest, QuietShowsOnlyAFailureLineAndTheKeyPrompt) {
  TempDir tree;
  RunOptions quiet;
  quiet.args = {"-q"};
  TerminalOutcome complete = RunOnTerminal(tree.path(), quiet, Terminal{});
  EXPECT_EQ(complete.screen, "");
  EXPECT_EQ(complete.err, "");
  EXPECT_EQ(complete.status, 0);
  TerminalOutcome failed = FailBeyondHandling(Terminal{}, 120, {"-q"});
  EXPECT_EQ(failed.screen,
            OnTerminal(FailureLine(14)) + std::string(kHitAnyKey));
  EXPECT_TRUE(failed.waited_for_key);
  EXPECT_EQ(failed.err,
            "kelto: the listing of the A pass does not fit in the data area "
            "of 57,664 bytes; run again as: kelto -u -q\n"
            "kelto: Disk full (failure 61) while closing KELTO.LST at the end "
            "of the run\n");
  EXPECT_EQ(failed.status, 61);
}

TEST(TerminalTest, AFailureBeyondHandlingWaitsForOneKeyOnTheTerminal) {
  TerminalOutcome run = FailBeyondHandling(Terminal{});
  EXPECT_EQ(run.screen, std::string(kClearAndHome) +
                            OnTerminal(ProgressLine('A') + FailureLine(14)) +
                            std::string(kHitAnyKey));
  EXPECT_TRUE(run.waited_for_key);
  EXPECT_EQ(run.err, kClosingDiagnostic);
  EXPECT_EQ(run.status, 61);
  EXPECT_TRUE(run.settings_restored);
}

TEST(TerminalTest, CtrlCAtTheKeyPromptRestoresTheTerminal) {
  Terminal terminal;
  terminal.key = '\x03';
  TerminalOutcome run = FailBeyondHandling(terminal);
  EXPECT_TRUE(run.waited_for_key);
  EXPECT_EQ(run.status, 128 + SIGINT);
  EXPECT_TRUE(run.settings_restored) << "line mode and echo are back";
}

TEST(TerminalTest, NoKeyWaitUnlessStandardInputAndOutputAreBothTheTerminal) {
  struct Case {
    const char* what;
    bool stdin_terminal;
    bool stdout_terminal;
  };
  const Case kCases[] = {
      {"input from /dev/null", false, true},
      {"output to a pipe", true, false},
  };
  for (const Case& c : kCases) {
    Terminal terminal;
    terminal.stdin_terminal = c.stdin_terminal;
    terminal.stdout_terminal = c.stdout_terminal;
    // A wait would last until the time limit, and end as a signal.
    TerminalOutcome run = FailBeyondHandling(terminal, 30);
    const std::string console = c.stdout_terminal ? run.screen : run.out;
    EXPECT_EQ(console, c.stdout_terminal
                           ? std::string(kClearAndHome) +
                                 OnTerminal(ProgressLine('A') + FailureLine(14))
                           : ProgressLine('A') + FailureLine(14))
        << c.what;
    EXPECT_EQ(run.err, kClosingDiagnostic) << c.what;
    EXPECT_EQ(run.status, 61) << c.what;
  }
}

TEST(TerminalTest, TheOptionsLeaveTheScreenAlone) {
  for (const char* option : {"--help", "--version"}) {
    TempDir tree;
    RunOptions options;
    options.args = {option};
    Outcome piped = RunKelto(tree.path(), options);
    TerminalOutcome run = RunOnTerminal(tree.path(), options, Terminal{});
    EXPECT_EQ(run.screen, piped.out) << option;
    EXPECT_EQ(run.screen.find('\x1b'), std::string::npos) << option;
    EXPECT_EQ(run.status, 0) << option;
    EXPECT_FALSE(Exists(tree / "KELTO.LST")) << option;
  }
}

TEST(TerminalTest, ACompletedRunSumsUpTheListFileOnATerminalsStandardError) {
  struct Case {
    std::vector<std::string> entries;  // below the tree "t"
    std::vector<std::string> args;
    std::string line;  // on the standard error
  };
  const Case kCases[] = {
      {{"a/", "b/", "c/", "a/SAME", "b/SAME", "c/SAME", "a/x1", "b/x1"},
       {},
       "kelto: 2 names stand more than once, 5 entries; kelto --groups shows "
       "them\n"},
      {{"a/", "b/", "a/SAME", "b/SAME"},
       {"t"},
       "kelto: 1 names stand more than once, 2 entries; kelto --groups t "
       "shows them\n"},
      {{"a/", "a/SAME", "Other"}, {}, "kelto: no two entries share a name\n"},
      // Without -a, what the A pass's walk saw of other initials follows.
      {{"a/", "b/", "a/SAME", "b/SAME", "a/__init__.py", "b/__init__.py"},
       {"-u", "t"},
       "kelto: 1 names stand more than once, 2 entries; kelto --groups t "
       "shows them\n"
       "kelto: 2 entries whose names begin with another character, such as "
       "__init__.py, need kelto -u -a t\n"},
      {{"a/", "a/SAME", "_x"},
       {},
       "kelto: no two entries share a name\n"
       "kelto: 1 entry whose name begins with another character, such as _x, "
       "needs kelto -a\n"},
  };
  for (const Case& c : kCases) {
    TempDir start;
    const std::string tree = start / "t";
    ASSERT_EQ(::mkdir(tree.c_str(), 0755), 0);
    for (const std::string& entry : c.entries) {
      if (entry.back() == '/') {
        ASSERT_EQ(::mkdir((tree + "/" + entry).c_str(), 0755), 0);
      } else {
        WriteFile(tree + "/" + entry, "");
      }
    }
    RunOptions options;
    options.args = c.args;
    Terminal terminal;
    terminal.stdout_terminal = false;
    terminal.stderr_terminal = true;
    TerminalOutcome run =
        RunOnTerminal(c.args.empty() ? tree : start.path(), options, terminal);
    EXPECT_EQ(run.screen, c.line);
    EXPECT_EQ(run.out, kCompleteRun);
    EXPECT_EQ(run.status, 0);
    // Not on a terminal: no line, and the same console bytes.
    Outcome piped = RunKelto(c.args.empty() ? tree : start.path(), options);
    EXPECT_EQ(piped.err, "");
    EXPECT_EQ(piped.out, kCompleteRun);
  }
}

TEST(TerminalTest, TheViewShowsControlBytesAsQuestionMarksOnlyOnATerminal) {
  TempDir tree;
  WriteFile(tree / "KELTO.LST", CrLf({"\\b\\X\tY", "\\a\\X\tY"}));
  RunOptions options;
  options.args = {"--groups"};
  TerminalOutcome run = RunOnTerminal(tree.path(), options, Terminal{});
  EXPECT_EQ(run.screen, "/a/X?Y\n/b/X?Y\n\n");
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(RunKelto(tree.path(), options).out, "/a/X\tY\n/b/X\tY\n\n");
  options.args = {"--groups", "-0"};
  EXPECT_EQ(RunOnTerminal(tree.path(), options, Terminal{}).screen,
            std::string("/a/X\tY\0/b/X\tY\0\0", 15));
  // A count line keeps its tab; the name's own control bytes show as "?".
  options.args = {"--groups", "-c"};
  EXPECT_EQ(RunOnTerminal(tree.path(), options, Terminal{}).screen,
            "2\tX?Y\n");
  EXPECT_EQ(RunKelto(tree.path(), options).out, "2\tX\tY\n");
}

}  // namespace
}  // namespace kelto
