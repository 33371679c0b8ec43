// The host's tables from its error codes to what they mean, written in each
// host's own file (posix/failure_table.cc, win32/failure_table.cc): for the
// run's files, failure numbers, looked up in failure.cc; for the walk's
// reading of directories, what became of the directory, looked up in
// directory_walk.cc.
#pragma once

#include <span>

#include "platform/failure.h"

namespace kelto {

struct ErrorRow {
  Operation operation;
  int err;     // the host's error code
  int number;  // the failure number
};

// The host's table for its files. A code missing from it for an operation
// takes that operation's default, the same on every host (failure.cc): 53
// for opening the listing, 75 for the rest.
std::span<const ErrorRow> HostErrorRows();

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
