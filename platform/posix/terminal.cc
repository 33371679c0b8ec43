// The POSIX terminal: the screen cleared by escape sequences where TERM
// allows them, and the key wait with single keys without echo for one read.
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include "platform/ending.h"
#include "platform/host_files.h"

namespace kelto {

namespace {

constexpr std::string_view kClearAndHome = "\x1b[H\x1b[2J";
constexpr std::string_view kDumbTerminal = "dumb";

}  // namespace

// A terminal that TERM leaves unnamed, or names as the dumb terminal, may
// print an escape sequence as text: it gets none.
bool CanClearScreen(HostFile file) {
  const char* type = std::getenv("TERM");
  return IsTerminal(file) && type != nullptr && *type != '\0' &&
         type != kDumbTerminal;
}

bool ClearTerminalScreen(HostFile file) {
  return WriteAll(file, kClearAndHome).interrupted;
}

std::string_view TerminalLineEnd() {
  return "\n";
}

int ReadOneKey() {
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
