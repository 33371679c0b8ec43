// A run's record as the extended attribute "user.kelto.run" of KELTO.LST,
// read, written and removed through the file's descriptor.
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>

#include "platform/record_host.h"

namespace kelto {

namespace {

// Failures come back as errno values, 0 meaning success, and the two predicates at the end sort
// those values for the caller. OpenForRecord joins opening and judging, so a descriptor it returns
// is of a regular file without a second name, and the caller must close it.
constexpr const char* kAttribute = "user.kelto.run";

int Descriptor(HostFile file) {
  return static_cast<int>(file);
}

}  // namespace

HostFile OpenRecordFile(const char* path, int* err) {
  // Without O_NONBLOCK, opening a FIFO could wait for its other end before JudgeRecordFile can
  // refuse it; O_NOFOLLOW makes a symbolic link as the last component fail with ELOOP.
  constexpr int kRules = O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC;
  int fd;
  while ((fd = ::open(path, O_RDONLY | kRules)) < 0 && errno == EINTR) {
  }
  // A record is kept through any descriptor of the file: one that may only
  // be written serves as well.
  if (fd < 0 && errno == EACCES) {
    while ((fd = ::open(path, O_WRONLY | kRules)) < 0 && errno == EINTR) {
    }
  }
  if (fd < 0) {
    *err = errno;
    return kNoFile;
  }
  return fd;
}

HostFile OpenForRecord(const char* path, int* err) {
  const HostFile fd = OpenRecordFile(path, err);
  if (fd == kNoFile) return kNoFile;
  // The verdict is stored before the close, which may change errno.
  if ((*err = JudgeRecordFile(fd)) == 0) return fd;
  ::close(fd);
  return kNoFile;
}

int JudgeRecordFile(HostFile file) {
  struct stat info;
  if (::fstat(Descriptor(file), &info) != 0) return errno;
  if (!S_ISREG(info.st_mode)) return S_ISDIR(info.st_mode) ? EISDIR : EINVAL;
  // Two hard links give EMLINK; a file already unlinked but still open counts 0 and passes.
  return info.st_nlink > 1 ? EMLINK : 0;
}

int ReadRecord(HostFile file, std::span<char> buffer, std::size_t* got) {
  if (record_knobs.read_error != 0) return record_knobs.read_error;
  // A record longer than a nonempty buffer fails with ERANGE; an empty buffer yields only the
  // record's size.
  const ssize_t size =
      ::fgetxattr(Descriptor(file), kAttribute, buffer.data(), buffer.size());
  if (size < 0) return errno;
  *got = static_cast<std::size_t>(size);
  return 0;
}

int WriteRecord(HostFile file, std::string_view bytes) {
  if (record_knobs.write_error != 0) return record_knobs.write_error;
  // Flags of 0 create the attribute or replace it.
  return ::fsetxattr(Descriptor(file), kAttribute, bytes.data(), bytes.size(),
                     0) == 0
             ? 0
             : errno;
}

int RemoveRecord(HostFile file) {
  if (::fremovexattr(Descriptor(file), kAttribute) == 0) return 0;
  // A record already absent counts as removed, so repeating the call succeeds.
  return errno == ENODATA ? 0 : errno;
}

bool NoRecordError(int err) {
  return err == ENODATA;
}

bool NoRecordsError(int err) {
  return err == ENOTSUP;
}

std::optional<FileIdentity> IdentityOfPath(const char* path) {
  struct stat info;
  // Unlike the opens above, this follows a symbolic link and identifies its target.
  if (::stat(path, &info) != 0) return std::nullopt;
  return FileIdentity{static_cast<std::uint64_t>(info.st_dev),
                      static_cast<std::uint64_t>(info.st_ino)};
}

}  // namespace kelto
