// The console on the standard output. Whether it is a terminal, and whether
// that terminal takes escape sequences, is asked once, when the console is
// first used, and everything else follows from that.
#include "platform/console.h"

#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string>

namespace kelto {

namespace {

constexpr std::string_view kClearAndHome = "\x1b[H\x1b[2J";
constexpr std::string_view kDumbTerminal = "dumb";

// A terminal that TERM leaves unnamed, or names as the dumb terminal, may
// print an escape sequence as text: it gets none.
bool TakesEscapes(bool terminal) {
  const char* type = std::getenv("TERM");
  return terminal && type != nullptr && *type != '\0' && type != kDumbTerminal;
}

struct Console {
  int fd = STDOUT_FILENO;
  bool terminal = ::isatty(STDOUT_FILENO) == 1;
  bool escapes = TakesEscapes(terminal);
  int column = 0;
};

Console& TheConsole() {
  static Console console;
  return console;
}

// The console has nowhere to report its own write errors; a closed or full
// standard output loses the text, as a screen without power would.
void Write(std::string_view bytes) {
  Console& console = TheConsole();
  while (!bytes.empty()) {
    ssize_t put = ::write(console.fd, bytes.data(), bytes.size());
    if (put < 0 && errno == EINTR) continue;
    if (put <= 0) return;
    bytes.remove_prefix(static_cast<std::size_t>(put));
  }
}

}  // namespace

void ClearScreen() {
  Console& console = TheConsole();
  if (console.escapes) Write(kClearAndHome);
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
  Write(console.terminal ? "\n" : "\r\n");
  console.column = 0;
}

void PrintLine(std::string_view text) {
  PrintText(text);
  EndLine();
}

void ResetColumn() {
  TheConsole().column = 0;
}

void SetConsoleOutput(int fd) {
  Console& console = TheConsole();
  console.fd = fd;
  console.terminal = ::isatty(fd) == 1;
  console.escapes = TakesEscapes(console.terminal);
  console.column = 0;
}

}  // namespace kelto
