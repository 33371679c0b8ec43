// Running the built kelto for end-to-end tests: in a given directory, with
// its standard output and error captured, through the built-in interpreter
// or the test interpreter, optionally as an unprivileged user, under a
// file-size limit or an address-space limit, with settings in its
// environment, and always under a time limit.
#pragma once

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "posix_support.h"
#include "test_support.h"

namespace kelto::testing {

inline constexpr std::string_view kInitials =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZ1234567890";

inline std::string ProgressLine(char initial) {
  return std::string("SORTING THE ") + initial + "* FILES\r\n";
}

// The progress lines of the passes up to and including `last`.
inline std::string ProgressUpTo(char last) {
  std::string lines;
  for (char initial : kInitials) {
    lines += ProgressLine(initial);
    if (initial == last) break;
  }
  return lines;
}

inline const std::string kClosingLines = CrLf({
    "DONE! READ THE FILE 'KELTO.LST' TO GET A LIST OF DUPLICATE FILES.",
    "This file will show the path and directory to every duplicated",
    "file it this directory and all subdirectories.",
});

inline const std::string kCompleteRun = ProgressUpTo('0') + kClosingLines;

inline std::string FailureLine(int number) {
  return "ERROR # " + std::to_string(number) +
         "  NOT RECOGNIZED BY THIS SOFTWARE. RETURNING YOU TO DOS!\r\n";
}

// The line on the standard error that follows a failure of the fixed data
// area in the pass of `initial`; `operand`, when not empty, is the operand
// as the line quotes it for the shell.
inline std::string NoRoomNote(char initial, const std::string& operand = "") {
  return std::string("kelto: the listing of the ") + initial +
         " pass does not fit in the data area of 57,664 bytes; "
         "run again as: kelto -u" +
         (operand.empty() ? "" : " " + operand) + "\n";
}

// Whether kelto and the tests run under the sanitizers, whose runtime has
// needs of its own (address space, descriptors).
#if defined(__SANITIZE_ADDRESS__)
inline constexpr bool kSanitized = true;
#elif defined(__has_feature)
inline constexpr bool kSanitized = __has_feature(address_sanitizer);
#else
inline constexpr bool kSanitized = false;
#endif

inline constexpr const char* kSetpriv = "/usr/bin/setpriv";

// Whether a run can be made without root's power over permissions: as a
// user who is not root, or as root through setpriv.
inline bool CanRunUnprivileged() {
  return ::geteuid() != 0 || ::access(kSetpriv, X_OK) == 0;
}

struct RunOptions {
  std::optional<std::string> comspec;  // unset: the built-in interpreter
  std::string script;                  // KELTO_SCRIPT for the test interpreter
  bool unprivileged = false;
  mode_t tree_mode = 0777;  // the tree's mode for an unprivileged run
  // The soft RLIMIT_FSIZE in bytes, -1 for none; the hard limit stays
  // unlimited, so the test interpreter lifts it for itself.
  long file_size_limit = -1;
  unsigned timeout_seconds = 120;
  bool stdout_closed = false;        // started with descriptor 1 closed
  bool stdout_broken = false;        // descriptor 1 a pipe that nobody reads
  std::vector<int> ignored_signals;  // ignored when kelto starts
  long open_files_limit = -1;        // RLIMIT_NOFILE, -1 for as it is
  // Files that the standard output or error go to instead of the pipes.
  std::string stdout_to;
  std::string stderr_to;
  // Called with kelto's process id while it runs, before its output is read.
  std::function<void(pid_t)> while_running;
  bool directory_removed = false;  // started in its directory, then removed
  // NAME=VALUE settings for kelto's environment. KELTO_DATA_AREA is unset
  // unless one of them sets it.
  std::vector<std::string> env;
  // The soft and hard RLIMIT_AS in bytes, -1 for none.
  long address_space_limit = -1;
  std::vector<std::string> args;  // the arguments behind the program name
  // Another program to run in kelto's place (a shell that runs kelto), or
  // empty for kelto.
  std::string program;
};

struct Outcome {
  std::string out;
  std::string err;
  int status;         // the exit status, or -1 after a signal
  long peak_rss_kib;  // the largest resident size of kelto and its children
  int signal = 0;     // the signal that ended kelto, or 0
};

// A descriptor to read to its end, and where its bytes go.
struct Source {
  int fd;
  std::string* sink;
};

// Reads every source to its end, whatever their order of writing, and closes
// it; `after_read` runs after every read.
inline void DrainAll(std::vector<Source> sources,
                     const std::function<void()>& after_read = {}) {
  std::vector<pollfd> fds;
  for (const Source& source : sources) fds.push_back({source.fd, POLLIN, 0});
  std::size_t open_count = fds.size();
  while (open_count > 0) {
    if (::poll(fds.data(), fds.size(), -1) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    for (std::size_t k = 0; k < fds.size(); ++k) {
      if (fds[k].fd < 0 || fds[k].revents == 0) continue;
      char buffer[65536];
      ssize_t got = ::read(fds[k].fd, buffer, sizeof buffer);
      if (got > 0) {
        sources[k].sink->append(buffer, static_cast<std::size_t>(got));
      } else if (got == 0 || errno != EINTR) {
        ::close(fds[k].fd);
        fds[k].fd = -1;
        --open_count;
      }
    }
    if (after_read) after_read();
  }
}

// Reads both pipes to their ends, whatever their order of writing.
inline void Drain(int out_fd, int err_fd, std::string& out, std::string& err) {
  DrainAll({{out_fd, &out}, {err_fd, &err}});
}

// In a child whose standard descriptors are set: enters `dir`, sets the
// environment and the limits of `options`, and runs kelto with its arguments.
[[noreturn]] inline void ExecKelto(const std::string& dir,
                                   const RunOptions& options) {
  // kelto starts with the standard descriptors only, whatever the test
  // runner left open, so that descriptor limits mean the same everywhere.
  ::close_range(3, ~0U, 0);
  if (::chdir(dir.c_str()) != 0) ::_exit(126);
  if (options.directory_removed && ::rmdir(dir.c_str()) != 0) ::_exit(126);
  if (options.comspec) {
    ::setenv("COMSPEC", options.comspec->c_str(), 1);
  } else {
    ::unsetenv("COMSPEC");
  }
  ::setenv("KELTO_SCRIPT", options.script.c_str(), 1);
  ::unsetenv("KELTO_DATA_AREA");
  for (const std::string& setting : options.env) {
    std::size_t equals = setting.find('=');
    ::setenv(setting.substr(0, equals).c_str(),
             setting.substr(equals + 1).c_str(), 1);
  }
  if (options.file_size_limit >= 0) {
    rlimit limit{static_cast<rlim_t>(options.file_size_limit), RLIM_INFINITY};
    ::setrlimit(RLIMIT_FSIZE, &limit);
  }
  if (options.open_files_limit >= 0) {
    rlimit limit{static_cast<rlim_t>(options.open_files_limit),
                 static_cast<rlim_t>(options.open_files_limit)};
    ::setrlimit(RLIMIT_NOFILE, &limit);
  }
  if (options.address_space_limit >= 0) {
    rlimit limit{static_cast<rlim_t>(options.address_space_limit),
                 static_cast<rlim_t>(options.address_space_limit)};
    ::setrlimit(RLIMIT_AS, &limit);
  }
  ::alarm(options.timeout_seconds);  // a hang ends as a signal
  std::vector<std::string> words;
  if (options.unprivileged && ::geteuid() == 0) {
    words = {kSetpriv, "--reuid=" + std::to_string(kNobody),
             "--regid=" + std::to_string(kNobody), "--clear-groups", "--"};
  }
  words.push_back(options.program.empty() ? KELTO_BINARY : options.program);
  words.insert(words.end(), options.args.begin(), options.args.end());
  std::vector<char*> argv;
  for (std::string& word : words) argv.push_back(word.data());
  argv.push_back(nullptr);
  ::execv(argv[0], argv.data());
  ::_exit(127);
}

inline Outcome RunKelto(const std::string& dir, const RunOptions& options) {
  if (options.unprivileged) {
    ::chmod(dir.c_str(), options.tree_mode);
    if (!options.script.empty()) ::chmod(options.script.c_str(), 0777);
  }
  int out_pipe[2], err_pipe[2];
  if (::pipe(out_pipe) != 0 || ::pipe(err_pipe) != 0) {
    ADD_FAILURE() << "pipe failed";
    return {"", "", -1, 0};
  }
  pid_t pid = ::fork();
  if (pid == 0) {
    int in = ::open("/dev/null", O_RDONLY);
    ::dup2(in, 0);
    ::dup2(out_pipe[1], 1);
    ::dup2(err_pipe[1], 2);
    for (auto [fd, path] :
         {std::pair{1, &options.stdout_to}, std::pair{2, &options.stderr_to}}) {
      if (path->empty()) continue;
      int file = ::open(path->c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      if (file < 0) ::_exit(125);
      ::dup2(file, fd);
      ::close(file);
    }
    if (options.stdout_closed) ::close(1);
    int broken[2];
    if (options.stdout_broken && ::pipe(broken) == 0) {
      ::dup2(broken[1], 1);
      ::close(broken[0]);
      ::close(broken[1]);
    }
    for (int signal : options.ignored_signals) ::signal(signal, SIG_IGN);
    for (int fd : {out_pipe[0], out_pipe[1], err_pipe[0], err_pipe[1]}) {
      if (fd > 2) ::close(fd);
    }
    ExecKelto(dir, options);
  }
  ::close(out_pipe[1]);
  ::close(err_pipe[1]);
  if (options.while_running) options.while_running(pid);
  Outcome outcome{"", "", -1, 0};
  Drain(out_pipe[0], err_pipe[0], outcome.out, outcome.err);
  int status = 0;
  rusage usage{};
  ::wait4(pid, &status, 0, &usage);
  outcome.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  outcome.signal = WIFSIGNALED(status) ? WTERMSIG(status) : 0;
  outcome.peak_rss_kib = usage.ru_maxrss;
  return outcome;
}

// Waits up to ten seconds for `path` to exist; false when it never does.
inline bool AwaitFile(const std::string& path) {
  for (int k = 0; k < 1000; ++k) {
    if (Exists(path)) return true;
    ::usleep(10000);
  }
  return false;
}

// n lines of the same name in different directories, and what the report
// writes for them: 2, 1, 3, 2, ..., n, n - 1.
inline std::string SameNames(int n) {
  std::string listing;
  for (int k = 1; k <= n; ++k) {
    listing += '\\';
    listing += std::to_string(k);
    listing += "\\N\r\n";
  }
  return listing;
}
inline std::string ReportOfSameNames(int n) {
  std::string lines;
  for (int k = 2; k <= n; ++k) {
    for (int slot : {k, k - 1}) {
      lines += '\\';
      lines += std::to_string(slot);
      lines += "\\N\r\n";
    }
  }
  return lines;
}
inline std::string SamePair() {
  return SameNames(2);
}
inline std::string ReportOfSamePair() {
  return ReportOfSameNames(2);
}

// The table leaves 1,000 bytes of the data area free. The long key of slot 3
// fits while the sort runs, but not in the report, where the list file's
// buffer takes 512 of them: failure 14 after the first pair.
inline std::string ReportFailsAfterOnePair() {
  const std::string long_key(488, 'Z');
  const std::string filler(28062, 'f');
  return CrLf({"\\1\\AA", "\\2\\AA", "\\3\\" + long_key, "\\" + filler + "\\~A",
               "\\" + filler + "\\~B"});
}

// `n` empty lines, CR LF each: a listing of as many slots, none with a
// name.
inline std::string EmptyLines(long n) {
  std::string lines;
  for (long k = 0; k < n; ++k) lines += "\r\n";
  return lines;
}

// A run through the test interpreter, which serves prepared listings, removes
// KELTO.TMP, or runs a shell action in the pass of a given initial.
// The distinct lines of the list file in `dir`, in byte order.
inline std::set<std::string> ListFileLines(const TempDir& dir) {
  std::set<std::string> lines;
  const std::string bytes = ReadFile(dir / "KELTO.LST");
  for (std::size_t at = 0, end; (end = bytes.find("\r\n", at)) != bytes.npos;
       at = end + 2) {
    lines.insert(bytes.substr(at, end - at));
  }
  return lines;
}

// Whether the file system of `dir` keeps user attributes, and so the
// run's record; a test that reads one skips where it does not.
inline bool KeepsAttributes(const std::string& dir) {
  const std::string probe = dir + "/probe";
  WriteFile(probe, "");
  const bool kept = ::setxattr(probe.c_str(), "user.probe", "1", 1, 0) == 0;
  ::unlink(probe.c_str());
  return kept;
}

#define REQUIRE_ATTRIBUTES(dir)                                  \
  if (!KeepsAttributes(dir)) {                                   \
    GTEST_SKIP() << "this file system keeps no user attributes"; \
  }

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
  ScriptedRun& Action(char initial, const std::string& shell) {
    WriteFile(script_ / (std::string(1, initial) + ".sh"), shell);
    return *this;
  }
  Outcome Go(RunOptions options = {}) {
    options.comspec = KELTO_TEST_INTERPRETER;
    options.script = script_.path();
    return RunKelto(tree_.path(), options);
  }
  std::string Commands() { return ReadFile(script_ / "commands.log"); }
  const TempDir& tree() { return tree_; }
  const TempDir& script() { return script_; }

 private:
  TempDir tree_;
  TempDir script_;
};

}  // namespace kelto::testing
