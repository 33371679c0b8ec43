// The tables from errno values to failure numbers, per kind of operation,
// and to what they mean for the walk.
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

// A directory removed after its parent was read, or replaced by a file or a
// link, no longer opens; one removed after its open reads as ENOENT. A
// directory may refuse its open, or (as some of /proc's do) only its read.
// What says that the device or kelto itself is in trouble ends the run at
// every depth, and so do the host's memory and its descriptors; any other
// error of a directory below the top (EINVAL from a /proc directory whose
// process has just ended, ESTALE, EOPNOTSUPP, ...) leaves it out, named.
constexpr WalkRow kWalkRows[] = {
    {WalkStage::kOpen, EIO, WalkFate::kFault},
    {WalkStage::kOpen, ENXIO, WalkFate::kFault},
    {WalkStage::kOpen, ENODEV, WalkFate::kFault},
    {WalkStage::kOpen, EBADMSG, WalkFate::kFault},
    {WalkStage::kOpen, EBADF, WalkFate::kFault},
    {WalkStage::kOpen, EFAULT, WalkFate::kFault},
    {WalkStage::kOpen, ENOMEM, WalkFate::kOutOfMemory},
    {WalkStage::kOpen, EMFILE, WalkFate::kNoDescriptor},
    {WalkStage::kOpen, ENFILE, WalkFate::kNoDescriptor},
    {WalkStage::kOpen, EACCES, WalkFate::kUnreadable},
    {WalkStage::kOpen, EPERM, WalkFate::kUnreadable},
    {WalkStage::kOpen, ENOENT, WalkFate::kVanished},
    {WalkStage::kRead, EIO, WalkFate::kFault},
    {WalkStage::kRead, ENXIO, WalkFate::kFault},
    {WalkStage::kRead, ENODEV, WalkFate::kFault},
    {WalkStage::kRead, EBADMSG, WalkFate::kFault},
    {WalkStage::kRead, EBADF, WalkFate::kFault},
    {WalkStage::kRead, EFAULT, WalkFate::kFault},
    {WalkStage::kRead, ENOMEM, WalkFate::kOutOfMemory},
    {WalkStage::kRead, EMFILE, WalkFate::kNoDescriptor},
    {WalkStage::kRead, ENFILE, WalkFate::kNoDescriptor},
    {WalkStage::kRead, EACCES, WalkFate::kUnreadable},
    {WalkStage::kRead, EPERM, WalkFate::kUnreadable},
    {WalkStage::kRead, ENOENT, WalkFate::kVanished},
    {WalkStage::kOpen, ENOTDIR, WalkFate::kVanished},
    {WalkStage::kOpen, ELOOP, WalkFate::kVanished},
#ifdef EUCLEAN  // the file system's structures need cleaning (Linux)
    {WalkStage::kOpen, EUCLEAN, WalkFate::kFault},
    {WalkStage::kRead, EUCLEAN, WalkFate::kFault},
#endif
};

}  // namespace

std::span<const ErrorRow> HostErrorRows() {
  return kRows;
}

std::span<const WalkRow> HostWalkRows() {
  return kWalkRows;
}

WalkFate HostWalkFateBelowTop() {
  return WalkFate::kUnreadable;
}

}  // namespace kelto
