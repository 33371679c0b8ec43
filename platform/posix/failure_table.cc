// The table from errno values to failure numbers, per kind of operation.
#include "platform/failure_table.h"

#include <cerrno>

namespace kelto {

namespace {

// An errno value missing for an operation takes that operation's default
// (failure_table.h). The two files are opened without following a symbolic
// link, so ELOOP there means the name is a link: 75; EMLINK, that a file
// to write has another name, is refused as a link is.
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
    {Operation::kOpenOutput, EACCES, kPathFileAccessError},
    {Operation::kOpenOutput, EPERM, kPathFileAccessError},
    {Operation::kOpenOutput, EISDIR, kPathFileAccessError},
    {Operation::kOpenOutput, ELOOP, kPathFileAccessError},
    {Operation::kOpenOutput, EMLINK, kPathFileAccessError},
    {Operation::kOpenOutput, EMFILE, kPathFileAccessError},
    {Operation::kOpenOutput, ENFILE, kPathFileAccessError},
    {Operation::kOpenOutput, EROFS, kPermissionDenied},
    {Operation::kOpenOutput, ETXTBSY, kPermissionDenied},
    {Operation::kOpenOutput, ENOSPC, kTooManyFiles},
    {Operation::kOpenOutput, EDQUOT, kTooManyFiles},
    {Operation::kOpenOutput, ENOENT, kPathNotFound},
    {Operation::kOpenOutput, ENOTDIR, kPathNotFound},
    {Operation::kOpenOutput, EIO, kDeviceIoError},
    {Operation::kOpenOutput, ENXIO, kDeviceUnavailable},
    {Operation::kOpenOutput, ENODEV, kDeviceUnavailable},
    {Operation::kWriteOutput, ENOSPC, kDiskFull},
    {Operation::kWriteOutput, EDQUOT, kDiskFull},
    {Operation::kWriteOutput, EFBIG, kDiskFull},
    {Operation::kWriteOutput, EIO, kDeviceFault},
    {Operation::kWriteOutput, EROFS, kPermissionDenied},
};

}  // namespace

std::span<const ErrorRow> HostErrorRows() {
  return kRows;
}

}  // namespace kelto
