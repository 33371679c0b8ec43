// The table from GetLastError codes to failure numbers, per kind of
// operation. The codes' meanings are those of the system's error list.
#include "platform/failure_table.h"

#include <windows.h>

#include "platform/win32/host_win32.h"

namespace kelto {

namespace {

// The two files are opened without going through a reparse point, so the
// code for one (kStoppedOnReparsePoint) means the name is a link: 75;
// ERROR_TOO_MANY_LINKS, that a file to write has another name, is refused
// as a link is.
// ERROR_ACCESS_DENIED is what a directory, a read-only file and a file
// without the right to read all give.
constexpr ErrorRow kRows[] = {
    {Operation::kOpenListing, ERROR_FILE_NOT_FOUND, kFileNotFound},
    {Operation::kOpenListing, ERROR_PATH_NOT_FOUND, kPathNotFound},
    {Operation::kOpenListing, ERROR_INVALID_DRIVE, kPathNotFound},
    {Operation::kOpenListing, ERROR_BAD_PATHNAME, kPathNotFound},
    {Operation::kOpenListing, ERROR_DIRECTORY, kPathNotFound},
    {Operation::kOpenListing, ERROR_FILENAME_EXCED_RANGE, kPathNotFound},
    {Operation::kOpenListing, ERROR_ACCESS_DENIED, kPathFileAccessError},
    {Operation::kOpenListing, kStoppedOnReparsePoint, kPathFileAccessError},
    {Operation::kOpenListing, ERROR_SHARING_VIOLATION, kPermissionDenied},
    {Operation::kOpenListing, ERROR_LOCK_VIOLATION, kPermissionDenied},
    {Operation::kOpenListing, ERROR_TOO_MANY_OPEN_FILES, kFileNotFound},
    {Operation::kOpenListing, ERROR_NOT_READY, kDiskNotReady},
    {Operation::kOpenListing, ERROR_READ_FAULT, kDeviceIoError},
    {Operation::kOpenListing, ERROR_IO_DEVICE, kDeviceIoError},
    {Operation::kOpenListing, ERROR_DEV_NOT_EXIST, kDeviceUnavailable},
    {Operation::kOpenListing, ERROR_BAD_NETPATH, kDeviceUnavailable},
    {Operation::kReadListing, ERROR_READ_FAULT, kDeviceIoError},
    {Operation::kReadListing, ERROR_IO_DEVICE, kDeviceIoError},
    {Operation::kReadListing, ERROR_CRC, kDiskMediaError},
    {Operation::kReadListing, ERROR_SECTOR_NOT_FOUND, kDiskMediaError},
    {Operation::kReadListing, ERROR_NOT_READY, kDiskNotReady},
    {Operation::kReadListing, ERROR_DEV_NOT_EXIST, kDeviceUnavailable},
    {Operation::kReadListing, ERROR_LOCK_VIOLATION, kPermissionDenied},
    {Operation::kOpenOutput, ERROR_ACCESS_DENIED, kPathFileAccessError},
    {Operation::kOpenOutput, kStoppedOnReparsePoint, kPathFileAccessError},
    {Operation::kOpenOutput, ERROR_TOO_MANY_LINKS, kPathFileAccessError},
    {Operation::kOpenOutput, ERROR_TOO_MANY_OPEN_FILES, kPathFileAccessError},
    {Operation::kOpenOutput, ERROR_SHARING_VIOLATION, kPermissionDenied},
    {Operation::kOpenOutput, ERROR_LOCK_VIOLATION, kPermissionDenied},
    {Operation::kOpenOutput, ERROR_WRITE_PROTECT, kPermissionDenied},
    {Operation::kOpenOutput, ERROR_DISK_FULL, kTooManyFiles},
    {Operation::kOpenOutput, ERROR_HANDLE_DISK_FULL, kTooManyFiles},
    {Operation::kOpenOutput, ERROR_FILE_NOT_FOUND, kPathNotFound},
    {Operation::kOpenOutput, ERROR_PATH_NOT_FOUND, kPathNotFound},
    {Operation::kOpenOutput, ERROR_INVALID_DRIVE, kPathNotFound},
    {Operation::kOpenOutput, ERROR_BAD_PATHNAME, kPathNotFound},
    {Operation::kOpenOutput, ERROR_FILENAME_EXCED_RANGE, kPathNotFound},
    {Operation::kOpenOutput, ERROR_NOT_READY, kDiskNotReady},
    {Operation::kOpenOutput, ERROR_WRITE_FAULT, kDeviceIoError},
    {Operation::kOpenOutput, ERROR_IO_DEVICE, kDeviceIoError},
    {Operation::kOpenOutput, ERROR_DEV_NOT_EXIST, kDeviceUnavailable},
    {Operation::kOpenOutput, ERROR_BAD_NETPATH, kDeviceUnavailable},
    {Operation::kWriteOutput, ERROR_DISK_FULL, kDiskFull},
    {Operation::kWriteOutput, ERROR_HANDLE_DISK_FULL, kDiskFull},
    {Operation::kWriteOutput, ERROR_WRITE_FAULT, kDeviceFault},
    {Operation::kWriteOutput, ERROR_IO_DEVICE, kDeviceFault},
    {Operation::kWriteOutput, ERROR_WRITE_PROTECT, kPermissionDenied},
    {Operation::kWriteOutput, ERROR_LOCK_VIOLATION, kPermissionDenied},
    {Operation::kWriteOutput, ERROR_NOT_READY, kDiskNotReady},
    {Operation::kWriteOutput, ERROR_CRC, kDiskMediaError},
};

}  // namespace

std::span<const ErrorRow> HostErrorRows() {
  return kRows;
}

}  // namespace kelto
