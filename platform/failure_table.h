// The host's table from its error codes to failure numbers for the run's
// files, written in each host's own file (posix/failure_table.cc,
// win32/failure_table.cc) and looked up in failure.cc.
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

}  // namespace kelto
