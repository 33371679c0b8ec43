// Failure names and the mapping from host errors to failure numbers.
#include "platform/failure.h"

#include <cerrno>

namespace kelto {

namespace {

struct NamedFailure {
  int number;
  std::string_view name;
};

constexpr NamedFailure kFailureNames[] = {
    {kIllegalFunctionCall, "Illegal function call"},
    {kOutOfMemory, "Out of memory"},
    {kSubscriptOutOfRange, "Subscript out of range"},
    {kOutOfStringSpace, "Out of string space"},
    {kDeviceFault, "Device fault"},
    {kFileNotFound, "File not found"},
    {kDeviceIoError, "Device I/O error"},
    {kDiskFull, "Disk full"},
    {kInputPastEndOfFile, "Input past end of file"},
    {kTooManyFiles, "Too many files"},
    {kDeviceUnavailable, "Device unavailable"},
    {kPermissionDenied, "Permission denied"},
    {kDiskNotReady, "Disk not ready"},
    {kDiskMediaError, "Disk-media error"},
    {kPathFileAccessError, "Path/File access error"},
    {kPathNotFound, "Path not found"},
};

struct ErrnoRow {
  int err;
  int number;
};

// One table per kind of operation; an errno missing from a table takes that
// operation's default number. The two files are opened without following a
// symbolic link, so ELOOP there means the name is a link: 75.
constexpr ErrnoRow kOpenListingRows[] = {
    {ENOENT, kFileNotFound},        {ENOTDIR, kPathNotFound},
    {ENAMETOOLONG, kPathNotFound},  {ELOOP, kPathFileAccessError},
    {EACCES, kPathFileAccessError}, {EPERM, kPathFileAccessError},
    {EISDIR, kPathFileAccessError}, {EMFILE, kFileNotFound},
    {ENFILE, kFileNotFound},        {EIO, kDeviceIoError},
    {ENXIO, kDeviceUnavailable},    {ENODEV, kDeviceUnavailable},
};
constexpr int kOpenListingDefault = kFileNotFound;

constexpr ErrnoRow kReadListingRows[] = {
    {EIO, kDeviceIoError},
    {ENXIO, kDeviceUnavailable},
    {ENODEV, kDeviceUnavailable},
};
constexpr int kReadListingDefault = kPathFileAccessError;

constexpr ErrnoRow kOpenListFileRows[] = {
    {EACCES, kPathFileAccessError}, {EPERM, kPathFileAccessError},
    {EISDIR, kPathFileAccessError}, {ELOOP, kPathFileAccessError},
    {EMFILE, kPathFileAccessError}, {ENFILE, kPathFileAccessError},
    {EROFS, kPermissionDenied},     {ETXTBSY, kPermissionDenied},
    {ENOSPC, kTooManyFiles},        {EDQUOT, kTooManyFiles},
    {ENOENT, kPathNotFound},        {ENOTDIR, kPathNotFound},
    {EIO, kDeviceIoError},          {ENXIO, kDeviceUnavailable},
    {ENODEV, kDeviceUnavailable},
};
constexpr int kOpenListFileDefault = kPathFileAccessError;

constexpr ErrnoRow kWriteListFileRows[] = {
    {ENOSPC, kDiskFull}, {EDQUOT, kDiskFull},        {EFBIG, kDiskFull},
    {EIO, kDeviceFault}, {EROFS, kPermissionDenied},
};
constexpr int kWriteListFileDefault = kPathFileAccessError;

template <std::size_t N>
int Lookup(const ErrnoRow (&rows)[N], int fallback, int err) {
  for (const ErrnoRow& row : rows) {
    if (row.err == err) return row.number;
  }
  return fallback;
}

}  // namespace

std::string_view FailureName(int number) {
  for (const NamedFailure& failure : kFailureNames) {
    if (failure.number == number) return failure.name;
  }
  return "Unknown failure";
}

int FailureForErrno(Operation operation, int err) {
  switch (operation) {
    case Operation::kOpenListing:
      return Lookup(kOpenListingRows, kOpenListingDefault, err);
    case Operation::kReadListing:
      return Lookup(kReadListingRows, kReadListingDefault, err);
    case Operation::kOpenListFile:
      return Lookup(kOpenListFileRows, kOpenListFileDefault, err);
    case Operation::kWriteListFile:
      return Lookup(kWriteListFileRows, kWriteListFileDefault, err);
  }
  return kPathFileAccessError;
}

}  // namespace kelto
