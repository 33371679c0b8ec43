// The console on the standard output. Whether it is a terminal, and whether
// that terminal takes escape sequences, is asked once, when the console is
// first used, and everything else follows from that.
#include "platform/console.h"

#include "platform/console_state.h"
#include "platform/ending.h"
#include "platform/host_files.h"

namespace kelto {

Console& TheConsole() {
  static Console console;
  return console;
}

namespace {

// The console has nowhere to report its own write errors; a closed or full
// standard output loses the text, as a screen without power would. An
// ending signal that cuts a blocked write short ends the run.
void Write(std::string_view bytes) {
  if (WriteAll(TheConsole().file, bytes).interrupted) PollSignal();
}

}  // namespace

void ClearScreen() {
  Console& console = TheConsole();
  if (console.clearable && ClearTerminalScreen(console.file)) PollSignal();
  console.column = 0;
}

void PrintText(std::string_view text) {
  Console& console = TheConsole();
  if (console.column > 0 &&
      console.column + static_cast<long>(text.size()) > kScreenWidth) {
    EndLine();
  }
  Write(text);
  console.column =
      static_cast<int>((console.column + text.size()) % kScreenWidth);
}

void EndLine() {
  Console& console = TheConsole();
  Write(console.terminal ? TerminalLineEnd() : "\r\n");
  console.column = 0;
}

void PrintLine(std::string_view text) {
  PrintText(text);
  EndLine();
}

void ResetColumn() {
  TheConsole().column = 0;
}

bool ConsoleWritesTo(std::string_view name) {
  return IsSameFile(TheConsole().file, name) ||
         IsSameFile(StandardError(), name);
}

int WaitForKey(std::string_view prompt) {
  Console& console = TheConsole();
  if (!console.keyboard || !console.terminal) return 0;
  PrintLine(prompt);
  return ReadOneKey();
}

}  // namespace kelto
