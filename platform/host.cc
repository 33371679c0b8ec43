// Preparing the process: standard descriptors and ignored signals.
#include "platform/host.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

namespace kelto {

void PrepareHost() {
  for (int fd = STDIN_FILENO; fd <= STDERR_FILENO; ++fd) {
    if (::fcntl(fd, F_GETFD) < 0 && errno == EBADF) {
      // Descriptors are taken lowest first, so this one takes `fd`.
      int held = ::open("/dev/null", O_RDWR);
      if (held >= 0 && held != fd) ::close(held);
    }
  }
  for (int signal : kIgnoredSignals) ::signal(signal, SIG_IGN);
}

}  // namespace kelto
