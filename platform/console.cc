// The console on the standard output. Whether it is a terminal, and whether
// that terminal takes escape sequences, is asked once, when the console is
// first used, and everything else follows from that.
#include "platform/console.h"

#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string>

#include "platform/host.h"
#include "platform/write_all.h"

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
  bool keyboard = ::isatty(STDIN_FILENO) == 1;
  bool escapes = TakesEscapes(terminal);
  int column = 0;
};

Console& TheConsole() {
  static Console console;
  return console;
}

// The console has nowhere to report its own write errors; a closed or full
// standard output loses the text, as a screen without power would. An
// ending signal that cuts a blocked write short ends the run.
void Write(std::string_view bytes) {
  if (WriteAll(TheConsole().fd, bytes).err == EINTR) PollSignal();
}

bool SameFile(const struct stat& a, const struct stat& b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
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

bool ConsoleWritesTo(std::string_view name) {
  struct stat file;
  if (::lstat(std::string(name).c_str(), &file) != 0) return false;
  for (int fd : {TheConsole().fd, STDERR_FILENO}) {
    struct stat console;
    if (::fstat(fd, &console) == 0 && SameFile(console, file)) return true;
  }
  return false;
}

int WaitForKey(std::string_view prompt) {
  Console& console = TheConsole();
  if (!console.keyboard || !console.terminal) return 0;
  PrintLine(prompt);
  termios saved;
  bool raw = ::tcgetattr(STDIN_FILENO, &saved) == 0;
  if (raw) {
    termios single = saved;
    single.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO);
    single.c_cc[VMIN] = 1;
    single.c_cc[VTIME] = 0;
    ::tcsetattr(STDIN_FILENO, TCSANOW, &single);
  }
  char key;
  int signal = 0;
  while (::read(STDIN_FILENO, &key, 1) < 0 && errno == EINTR) {
    signal = ArrivedSignal();
    if (signal != 0) break;
  }
  if (raw) ::tcsetattr(STDIN_FILENO, TCSANOW, &saved);
  return signal;
}

}  // namespace kelto
