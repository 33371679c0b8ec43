// Preparing the POSIX process: standard descriptors, ignored and handled
// signals, and the directory lock.
#include "platform/host.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "platform/command_host.h"
#include "platform/directories.h"
#include "platform/directory_lock.h"
#include "platform/ending.h"
#include "platform/host_files.h"
#include "platform/posix/signals.h"
#include "platform/settings.h"

namespace kelto {

namespace {

sigset_t handled;
int closed_output_error = 0;

extern "C" void RecordSignal(int signal) {
  RecordEndingSignal(signal);
}

// Only there to wake a wait for the interpreter; restarts what it
// interrupts.
extern "C" void NoteChild(int) {}

// How long a run tries again for a lock that a view may hold for a moment,
// and how long it waits between tries.
constexpr int kLockTries = 50;
constexpr long kLockPauseNanoseconds = 20 * 1000 * 1000;

// Takes `operation` (a flock mode) on a descriptor of the directory `dir`;
// the descriptor, or -1 with the state it gives.
int FlockDirectory(const char* dir, int operation, DirectoryLock* lock) {
  int fd = ::open(dir, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) {
    *lock = {LockState::kUnavailable, errno};
    return -1;
  }
  int result;
  do {
    result = ::flock(fd, operation | LOCK_NB);
  } while (result != 0 && errno == EINTR);
  if (result == 0) {
    *lock = {LockState::kHeld, 0};
    return fd;
  }
  int err = errno;
  ::close(fd);
  *lock = {err == EWOULDBLOCK ? LockState::kBusy : LockState::kUnavailable,
           err};
  return -1;
}

}  // namespace

void PrepareHost() {
  for (int fd = STDIN_FILENO; fd <= STDERR_FILENO; ++fd) {
    if (::fcntl(fd, F_GETFD) < 0 && errno == EBADF) {
      if (fd == STDOUT_FILENO) closed_output_error = EBADF;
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

int ClosedStandardOutputError() {
  return closed_output_error;
}

int EndingStatus(int signal) {
  return kSignalStatusBase + signal;
}

void HandledSignals(sigset_t* set) {
  *set = handled;
}

DirectoryLock LockCurrentDirectory() {
  return LockDirectory(".");
}

DirectoryLock LockDirectory(const std::string& dir) {
  DirectoryLock lock{};
  for (int k = 0; k < kLockTries; ++k) {
    // Held open until the end of the run.
    if (FlockDirectory(dir.c_str(), LOCK_EX, &lock) >= 0) return lock;
    if (lock.state != LockState::kBusy) return lock;
    timespec pause{0, kLockPauseNanoseconds};
    ::nanosleep(&pause, nullptr);
  }
  return lock;
}

DirectoryLock TestCurrentDirectoryLock() {
  DirectoryLock lock{};
  int fd = FlockDirectory(".", LOCK_SH, &lock);
  if (fd >= 0) ::close(fd);  // the close releases the shared lock
  return lock;
}

void AnchorInterpreter() {
  const std::optional<std::string> comspec = NamedInterpreter();
  if (!comspec || comspec->front() == '/') return;
  int err;
  if (std::optional<std::string> here = CurrentDirectoryPath(&err)) {
    std::string anchored = *here + "/" + *comspec;
    ::setenv("COMSPEC", anchored.c_str(), 1);
  }
}

std::optional<std::string> EnterDirectory(const std::string& dir, bool) {
  if (dir.empty()) return std::string(std::strerror(ENOENT));
  if (::chdir(dir.c_str()) != 0) return std::string(std::strerror(errno));
  return std::nullopt;
}

std::optional<std::string> AbsolutePath(const std::string& path) {
  if (!path.empty() && path.front() == '/') return path;
  int err;
  std::optional<std::string> here = CurrentDirectoryPath(&err);
  if (!here) return std::nullopt;
  return *here + (here->back() == '/' ? "" : "/") + path;
}

std::optional<std::string> CannotWriteInto(const std::string& dir) {
  struct stat info;
  if (dir.empty()) return std::string(std::strerror(ENOENT));
  if (::stat(dir.c_str(), &info) != 0) return std::string(std::strerror(errno));
  if (!S_ISDIR(info.st_mode)) return std::string(std::strerror(ENOTDIR));
  if (::access(dir.c_str(), W_OK | X_OK) != 0) {
    return std::string(std::strerror(errno));
  }
  return std::nullopt;
}

bool SameDirectory(const std::string& a, const std::string& b) {
  struct stat x, y;
  return ::stat(a.c_str(), &x) == 0 && ::stat(b.c_str(), &y) == 0 &&
         x.st_dev == y.st_dev && x.st_ino == y.st_ino;
}

char PathSeparator() {
  return '/';
}

std::size_t LongestCommand() {
  return 32 * 4096 - 1;
}

bool IsClosedPipeError(int err) {
  return err == EPIPE;
}

void EndOnClosedPipe() {
  ::signal(SIGPIPE, SIG_DFL);
  sigset_t pipe;
  ::sigemptyset(&pipe);
  ::sigaddset(&pipe, SIGPIPE);
  ::sigprocmask(SIG_UNBLOCK, &pipe, nullptr);
  ::raise(SIGPIPE);
  ::_exit(kSignalStatusBase + SIGPIPE);
}

}  // namespace kelto
