// Entry points for tests of the platform layer only: the tool itself never
// calls them, and the release build holds none of them (they live in the
// test seams, tests/seams/).
#pragma once

#include "platform/host_files.h"

namespace kelto {

// Sends the console to `file` and forgets the column.
void SetConsoleOutput(HostFile file);

}  // namespace kelto
