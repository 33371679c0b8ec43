// The table from the host's error codes to what they mean for the walk.
#include "interpreter/walk_table.h"

#include <windows.h>

namespace kelto {

namespace {

// What FindFirstFileExW gives for a directory that may not be read, one with
// nothing in it, not even "." (a root), one gone since its parent was read,
// and one replaced by a file. ERROR_NOT_READY stays a fault of the walk.
constexpr WalkRow kWalkRows[] = {
    {WalkStage::kOpen, ERROR_ACCESS_DENIED, WalkFate::kUnreadable},
    {WalkStage::kOpen, ERROR_FILE_NOT_FOUND, WalkFate::kVanished},
    {WalkStage::kOpen, ERROR_PATH_NOT_FOUND, WalkFate::kVanished},
    {WalkStage::kOpen, ERROR_DIRECTORY, WalkFate::kVanished},
};

}  // namespace

std::span<const WalkRow> HostWalkRows() {
  return kWalkRows;
}

WalkFate HostWalkFateBelowTop() {
  return WalkFate::kFault;
}

}  // namespace kelto
