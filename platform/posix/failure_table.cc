// The tables from errno values to failure numbers, per kind of operation.
#include "platform/failure_table.h"

#include <cerrno>

namespace kelto {

namespace {

// One table per kind of operation; an errno value missing from a table takes
// that operation's default number. The two files are opened without following a
// symbolic link, so ELOOP there means the name is a link: 75.
constexpr ErrorRow kOpenListingRows[] = {
    {ENOENT, kFileNotFound},        {ENOTDIR, kPathNotFound},
    {ENAMETOOLONG, kPathNotFound},  {ELOOP, kPathFileAccessError},
    {EACCES, kPathFileAccessError}, {EPERM, kPathFileAccessError},
    {EISDIR, kPathFileAccessError}, {EMFILE, kFileNotFound},
    {ENFILE, kFileNotFound},        {EIO, kDeviceIoError},
    {ENXIO, kDeviceUnavailable},    {ENODEV, kDeviceUnavailable},
};
constexpr int kOpenListingDefault = kFileNotFound;

constexpr ErrorRow kReadListingRows[] = {
    {EIO, kDeviceIoError},
    {ENXIO, kDeviceUnavailable},
    {ENODEV, kDeviceUnavailable},
};
constexpr int kReadListingDefault = kPathFileAccessError;

constexpr ErrorRow kOpenListFileRows[] = {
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

constexpr ErrorRow kWriteListFileRows[] = {
    {ENOSPC, kDiskFull}, {EDQUOT, kDiskFull},        {EFBIG, kDiskFull},
    {EIO, kDeviceFault}, {EROFS, kPermissionDenied},
};
constexpr int kWriteListFileDefault = kPathFileAccessError;

}  // namespace

ErrorTable HostErrorTable(Operation operation) {
  switch (operation) {
    case Operation::kOpenListing:
      return {kOpenListingRows, kOpenListingDefault};
    case Operation::kReadListing:
      return {kReadListingRows, kReadListingDefault};
    case Operation::kOpenListFile:
      return {kOpenListFileRows, kOpenListFileDefault};
    case Operation::kWriteListFile:
      return {kWriteListFileRows, kWriteListFileDefault};
  }
  return {{}, kPathFileAccessError};
}

}  // namespace kelto
