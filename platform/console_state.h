// The console's state: where it writes, what that is, and the cursor's
// column. The console keeps it (console.cc); test seams point it elsewhere.
#pragma once

#include "platform/host_files.h"

namespace kelto {

struct Console {
  HostFile file = StandardOutput();
  bool terminal = IsTerminal(StandardOutput());
  bool keyboard = IsTerminal(StandardInput());
  bool clearable = CanClearScreen(StandardOutput());
  int column = 0;
};

// The run's console, made when it is first used.
Console& TheConsole();

}  // namespace kelto
