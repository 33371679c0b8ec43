// The command interpreter that COMSPEC names, as a POSIX child process.
#include <spawn.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <string>

#include "interpreter/host_interpreter.h"
#include "platform/ending.h"
#include "platform/failure.h"
#include "platform/posix/signals.h"

extern char** environ;

namespace kelto {

namespace {

// How long an interpreter may take to end after the run's ending signal has
// been passed on to it, before it is killed.
constexpr int kChildGraceMilliseconds = 2000;
constexpr int kChildPollMilliseconds = 10;

bool Reaped(pid_t pid, int options) {
  int status;
  pid_t got;
  do {
    got = ::waitpid(pid, &status, options);
  } while (got < 0 && errno == EINTR);
  return got != 0;  // the child, or ECHILD: either way it is gone
}

// Passes the run's ending signal on to the interpreter, gives it the grace
// time to end, then kills it; returns when it is gone.
void EndChild(pid_t pid, int signal) {
  ::kill(pid, signal);
  const timespec pause{0, kChildPollMilliseconds * 1000000L};
  for (int waited = 0; waited < kChildGraceMilliseconds;
       waited += kChildPollMilliseconds) {
    if (Reaped(pid, WNOHANG)) return;
    ::nanosleep(&pause, nullptr);
  }
  if (Reaped(pid, WNOHANG)) return;
  ::kill(pid, SIGKILL);
  Reaped(pid, 0);
}

}  // namespace

void RunInterpreter(const char* program, std::string_view command) {
  std::string tail(command);
  std::string switch_c = "/C";
  std::string name = program;
  char* argv[] = {name.data(), switch_c.data(), tail.data(), nullptr};
  // The ending signals and SIGCHLD are blocked from before the start until
  // the wait begins, so that none can arrive unseen between a test and the
  // wait; the interpreter starts with the mask this process had.
  sigset_t blocked, saved;
  HandledSignals(&blocked);
  ::sigprocmask(SIG_BLOCK, &blocked, &saved);
  // The interpreter gets back the default actions of the signals that this
  // process ignores for itself; every other setting it inherits.
  posix_spawnattr_t attributes;
  ::posix_spawnattr_init(&attributes);
  sigset_t ignored;
  ::sigemptyset(&ignored);
  for (int signal : kIgnoredSignals) ::sigaddset(&ignored, signal);
  ::posix_spawnattr_setsigdefault(&attributes, &ignored);
  ::posix_spawnattr_setsigmask(&attributes, &saved);
  ::posix_spawnattr_setflags(&attributes,
                             POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);
  pid_t pid;
  int err = ::posix_spawn(&pid, program, nullptr, &attributes, argv, environ);
  ::posix_spawnattr_destroy(&attributes);
  if (err != 0) {
    ::sigprocmask(SIG_SETMASK, &saved, nullptr);
    Fail(err == ENOMEM || err == EAGAIN ? kOutOfMemory : kIllegalFunctionCall,
         err, CannotStartInterpreter(program, err));
  }
  if (::sigismember(&blocked, SIGCHLD) != 1) {
    // The host was not prepared (as in a unit test): a plain wait.
    Reaped(pid, 0);
    return;
  }
  int signal = 0;
  while (!Reaped(pid, WNOHANG)) {
    signal = PendingSignal();
    if (signal != 0) {
      EndChild(pid, signal);
      break;
    }
    ::sigsuspend(&saved);  // returns after a handled signal or SIGCHLD
  }
  ::sigprocmask(SIG_SETMASK, &saved, nullptr);
  if (signal != 0) throw Interrupted{signal};
}

}  // namespace kelto
