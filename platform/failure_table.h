// The host's tables from its error codes to failure numbers: one per kind of
// operation, written in each host's own file (posix/failure_table.cc,
// win32/failure_table.cc) and looked up in failure.cc.
#pragma once

#include <span>

#include "platform/failure.h"

namespace kelto {

struct ErrorRow {
  int err;     // the host's error code
  int number;  // the failure number
};

// A code missing from `rows` takes `fallback`.
struct ErrorTable {
  std::span<const ErrorRow> rows;
  int fallback;
};

ErrorTable HostErrorTable(Operation operation);

}  // namespace kelto
