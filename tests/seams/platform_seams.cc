// The test seam of the platform layer (platform/testing.h): the console
// pointed at another file.
#include "platform/console_state.h"
#include "platform/host_files.h"
#include "platform/testing.h"

namespace kelto {

void SetConsoleOutput(HostFile file) {
  Console& console = TheConsole();
  console.file = file;
  console.terminal = IsTerminal(file);
  console.clearable = CanClearScreen(file);
  console.column = 0;
}

}  // namespace kelto
