// Preparing the POSIX process: standard descriptors, ignored and handled
// signals, and the directory lock.
#include "platform/host.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>

#include "platform/posix/signals.h"

namespace kelto {

namespace {

sigset_t handled;

extern "C" void RecordSignal(int signal) {
  RecordEndingSignal(signal);
}

// Only there to wake a wait for the interpreter; restarts what it
// interrupts.
extern "C" void NoteChild(int) {}

}  // namespace

void PrepareHost() {
  for (int fd = STDIN_FILENO; fd <= STDERR_FILENO; ++fd) {
    if (::fcntl(fd, F_GETFD) < 0 && errno == EBADF) {
      // Descriptors are taken lowest first, so this one takes `fd`.
      int held = ::open("/dev/null", O_RDWR);
      if (held >= 0 && held != fd) ::close(held);
    }
  }
  for (int signal : kIgnoredSignals) ::signal(signal, SIG_IGN);
  ::sigemptyset(&handled);
  for (int signal : kEndingSignals) {
    struct sigaction old;
    if (::sigaction(signal, nullptr, &old) != 0 || old.sa_handler == SIG_IGN) {
      continue;
    }
    struct sigaction action {};
    action.sa_handler = RecordSignal;
    ::sigemptyset(&action.sa_mask);
    action.sa_flags = 0;  // no SA_RESTART: blocked calls return EINTR
    ::sigaction(signal, &action, nullptr);
    ::sigaddset(&handled, signal);
  }
  struct sigaction child {};
  child.sa_handler = NoteChild;
  ::sigemptyset(&child.sa_mask);
  child.sa_flags = SA_RESTART | SA_NOCLDSTOP;
  ::sigaction(SIGCHLD, &child, nullptr);
  ::sigaddset(&handled, SIGCHLD);
}

int EndingStatus(int signal) {
  return kSignalStatusBase + signal;
}

void HandledSignals(sigset_t* set) {
  *set = handled;
}

DirectoryLock LockCurrentDirectory() {
  int fd = ::open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return {LockState::kUnavailable, errno};
  int result;
  do {
    result = ::flock(fd, LOCK_EX | LOCK_NB);
  } while (result != 0 && errno == EINTR);
  if (result == 0) return {LockState::kHeld, 0};  // held open until the end
  int err = errno;
  ::close(fd);
  if (err == EWOULDBLOCK) return {LockState::kBusy, err};
  return {LockState::kUnavailable, err};
}

}  // namespace kelto
