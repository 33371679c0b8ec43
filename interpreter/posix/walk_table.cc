// The table from errno values to what they mean for the walk.
#include "interpreter/walk_table.h"

#include <cerrno>

namespace kelto {

namespace {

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

std::span<const WalkRow> HostWalkRows() {
  return kWalkRows;
}

WalkFate HostWalkFateBelowTop() {
  return WalkFate::kUnreadable;
}

}  // namespace kelto
