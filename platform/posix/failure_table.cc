// The table from errno values to failure numbers, per kind of operation.
#include "platform/failure_table.h"

#include <cerrno>

namespace kelto {

namespace {

// An errno value missing for an operation takes that operation's default
// (failure_table.h). The two files are opened without following a symbolic
// link, so ELOOP there means the name is a link: 75.
constexpr ErrorRow kRows[] = {
    {Operation::kOpenListing, ENOENT, kFileNotFound},
    {Operation::kOpenListing, ENOTDIR, kPathNotFound},
    {Operation::kOpenListing, ENAMETOOLONG, kPathNotFound},
    {Operation::kOpenListing, ELOOP, kPathFileAccessError},
    {Operation::kOpenListing, EACCES, kPathFileAccessError},
    {Operation::kOpenListing, EPERM, kPathFileAccessError},
    {Operation::kOpenListing, EISDIR, kPathFileAccessError},
    {Operation::kOpenListing, EMFILE, kFileNotFound},
    {Operation::kOpenListing, ENFILE, kFileNotFound},
    {Operation::kOpenListing, EIO, kDeviceIoError},
    {Operation::kOpenListing, ENXIO, kDeviceUnavailable},
    {Operation::kOpenListing, ENODEV, kDeviceUnavailable},
    {Operation::kReadListing, EIO, kDeviceIoError},
    {Operation::kReadListing, ENXIO, kDeviceUnavailable},
    {Operation::kReadListing, ENODEV, kDeviceUnavailable},
    {Operation::kOpenListFile, EACCES, kPathFileAccessError},
    {Operation::kOpenListFile, EPERM, kPathFileAccessError},
    {Operation::kOpenListFile, EISDIR, kPathFileAccessError},
    {Operation::kOpenListFile, ELOOP, kPathFileAccessError},
    {Operation::kOpenListFile, EMFILE, kPathFileAccessError},
    {Operation::kOpenListFile, ENFILE, kPathFileAccessError},
    {Operation::kOpenListFile, EROFS, kPermissionDenied},
    {Operation::kOpenListFile, ETXTBSY, kPermissionDenied},
    {Operation::kOpenListFile, ENOSPC, kTooManyFiles},
    {Operation::kOpenListFile, EDQUOT, kTooManyFiles},
    {Operation::kOpenListFile, ENOENT, kPathNotFound},
    {Operation::kOpenListFile, ENOTDIR, kPathNotFound},
    {Operation::kOpenListFile, EIO, kDeviceIoError},
    {Operation::kOpenListFile, ENXIO, kDeviceUnavailable},
    {Operation::kOpenListFile, ENODEV, kDeviceUnavailable},
    {Operation::kWriteListFile, ENOSPC, kDiskFull},
    {Operation::kWriteListFile, EDQUOT, kDiskFull},
    {Operation::kWriteListFile, EFBIG, kDiskFull},
    {Operation::kWriteListFile, EIO, kDeviceFault},
    {Operation::kWriteListFile, EROFS, kPermissionDenied},
};

}  // namespace

std::span<const ErrorRow> HostErrorRows() {
  return kRows;
}

}  // namespace kelto
