// The host's table from its error codes to what they mean for the walk's
// reading of a directory, written in each host's own file
// (posix/walk_table.cc, win32/walk_table.cc) and looked up in
// directory_walk.cc.
#pragma once

#include <span>

namespace kelto {

// Where the walk's reading of a directory failed.
enum class WalkStage { kOpen, kRead };

// What a failed step means for the walk.
enum class WalkFate {
  kVanished,      // the directory is gone or is none now: silently not walked
  kUnreadable,    // it cannot be read: its contents are left out, and named
  kFault,         // the device or kelto is in trouble: the run ends (57)
  kNoDescriptor,  // no descriptor is to be had: the run ends (67)
  kOutOfMemory,   // the host's memory: the run ends as its lack ends it
};

struct WalkRow {
  WalkStage stage;
  int err;  // the host's error code
  WalkFate fate;
};

// The host's table for the walk, at every depth. A code missing from it is
// a fault at the top, and below it what HostWalkFateBelowTop() says.
std::span<const WalkRow> HostWalkRows();
WalkFate HostWalkFateBelowTop();

}  // namespace kelto
