// The host's files on POSIX: descriptors, errno, and the open rules that keep
// a FIFO from holding the run and a symbolic link from being followed.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "platform/diagnostics.h"
#include "platform/ending.h"
#include "platform/host_files.h"

namespace kelto {

namespace {

FileKind KindOf(mode_t mode) {
  if (S_ISREG(mode)) return FileKind::kRegular;
  if (S_ISDIR(mode)) return FileKind::kDirectory;
  if (S_ISFIFO(mode)) return FileKind::kFifo;
  if (S_ISSOCK(mode)) return FileKind::kSocket;
  if (S_ISCHR(mode) || S_ISBLK(mode)) return FileKind::kDevice;
  if (S_ISLNK(mode)) return FileKind::kLink;
  return FileKind::kOther;
}

int FlagsFor(OpenMode mode) {
  switch (mode) {
    case OpenMode::kRead:
      return O_RDONLY;
    case OpenMode::kAppend:
      return O_WRONLY | O_APPEND | O_CREAT;
    case OpenMode::kTruncate:  // cut only once it is known to be the file
      return O_WRONLY | O_CREAT;
    case OpenMode::kCreate:
      return O_WRONLY | O_CREAT;
  }
  return O_RDONLY;
}

// A file's modification time in nanoseconds, through the member that this
// host's stat has for it (the build's probe chose), or in whole seconds.
long long ModificationNanoseconds(const struct stat& info) {
  constexpr long long kNanoseconds = 1000000000;
#if defined(KELTO_STAT_MTIM)
  return static_cast<long long>(info.st_mtim.tv_sec) * kNanoseconds +
         info.st_mtim.tv_nsec;
#elif defined(KELTO_STAT_MTIMESPEC)
  return static_cast<long long>(info.st_mtimespec.tv_sec) * kNanoseconds +
         info.st_mtimespec.tv_nsec;
#else
  return static_cast<long long>(info.st_mtime) * kNanoseconds;
#endif
}

}  // namespace

HostFile StandardInput() {
  return STDIN_FILENO;
}

HostFile StandardOutput() {
  return STDOUT_FILENO;
}

HostFile StandardError() {
  return STDERR_FILENO;
}

Opened OpenHostFile(std::string_view name, OpenMode mode,
                    CutWatcher* watcher) {
  const std::string path(name);
  const int flags = FlagsFor(mode);
  // Without O_NONBLOCK, a FIFO with nobody at its other end would hold the
  // run for ever: for writing it is refused (ENXIO), for reading it is at
  // its end. Reads and writes block as usual once it is open.
  int fd;
  while ((fd = ::open(path.c_str(), flags | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC,
                      0666)) < 0 &&
         errno == EINTR) {
    PollSignal();
  }
  if (fd < 0) return {kNoFile, errno, FileKind::kOther, 0};
  struct stat info;
  int err = 0;
  if (::fcntl(fd, F_SETFL, flags & O_APPEND) != 0 || ::fstat(fd, &info) != 0) {
    err = errno;
  } else if (mode != OpenMode::kRead && S_ISREG(info.st_mode) &&
             info.st_nlink > 1) {
    // Another name of the same file may lie anywhere, as a link's target.
    err = EMLINK;
  } else if (mode == OpenMode::kTruncate && S_ISREG(info.st_mode)) {
    // Cut as an open that cuts would, which marks even an empty file's times.
    if (watcher != nullptr) watcher->BeforeCut(fd);
    int cut;
    while ((cut = ::ftruncate(fd, 0)) != 0 && errno == EINTR) {
      if (PendingSignal() != 0) {
        if (watcher != nullptr) watcher->NotCut(fd);
        ::close(fd);
        PollSignal();
      }
    }
    if (cut != 0) {
      err = errno;
      if (watcher != nullptr) watcher->NotCut(fd);
    }
    info.st_size = 0;
  }
  if (err != 0) {
    ::close(fd);
    return {kNoFile, err, FileKind::kOther, 0};
  }
  return {fd, 0, KindOf(info.st_mode), static_cast<long long>(info.st_size)};
}

ReadResult ReadHostFile(HostFile file, void* buffer, std::size_t size) {
  ssize_t got;
  while ((got = ::read(static_cast<int>(file), buffer, size)) < 0 &&
         errno == EINTR) {
    PollSignal();
  }
  if (got < 0) return {0, errno};
  return {static_cast<std::size_t>(got), 0};
}

WriteResult WriteAll(HostFile file, std::string_view bytes) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    ssize_t put = ::write(static_cast<int>(file), bytes.data() + done,
                          bytes.size() - done);
    if (put > 0) {
      done += static_cast<std::size_t>(put);
      continue;
    }
    if (put < 0 && errno == EINTR) {
      if (PendingSignal() != 0) return {done, EINTR, true};
      continue;
    }
    return {done, put < 0 ? errno : ENOSPC, false};
  }
  return {done, 0, false};
}

int CloseHostFile(HostFile file) {
  return ::close(static_cast<int>(file)) == 0 ? 0 : errno;
}

std::optional<FileStamp> StampOfHostFile(HostFile file, int* err) {
  struct stat info;
  if (::fstat(static_cast<int>(file), &info) != 0) {
    *err = errno;
    return std::nullopt;
  }
  return FileStamp{static_cast<long long>(info.st_size),
                   ModificationNanoseconds(info)};
}

int RewindHostFile(HostFile file) {
  return ::lseek(static_cast<int>(file), 0, SEEK_SET) == 0 ? 0 : errno;
}

int CutHostFile(HostFile file, long long length) {
  return ::ftruncate(static_cast<int>(file), length) == 0 ? 0 : errno;
}

bool IsTerminal(HostFile file) {
  return ::isatty(static_cast<int>(file)) == 1;
}

bool IsSameFile(HostFile file, std::string_view name) {
  struct stat named, open;
  return ::lstat(std::string(name).c_str(), &named) == 0 &&
         ::fstat(static_cast<int>(file), &open) == 0 &&
         named.st_dev == open.st_dev && named.st_ino == open.st_ino;
}

std::string ErrorText(int err) {
  return std::strerror(err);
}

std::optional<FileKind> KindOfPath(std::string_view path, int* err) {
  struct stat st;
  if (::lstat(std::string(path).c_str(), &st) != 0) {
    *err = errno;
    return std::nullopt;
  }
  return KindOf(st.st_mode);
}

bool IsMissingError(int err) {
  return err == ENOENT || err == ENOTDIR;
}

bool IsLinkError(int err) {
  return err == ELOOP;
}

bool IsSecondNameError(int err) {
  return err == EMLINK;
}

std::optional<std::string> CurrentDirectoryPath(int* err) {
  // Freed also when the copy runs out of memory.
  const std::unique_ptr<char, decltype(&std::free)> cwd(::getcwd(nullptr, 0),
                                                        &std::free);
  if (!cwd) {
    *err = errno;
    return std::nullopt;
  }
  return std::string(cwd.get());
}

std::string_view NameUnit() {
  return "byte";
}

}  // namespace kelto
