// The key wait on a POSIX terminal: single keys without echo for one read.
#include <termios.h>
#include <unistd.h>

#include <cerrno>

#include "platform/host.h"
#include "platform/host_files.h"

namespace kelto {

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
