// Whole writes on POSIX descriptors.
#include "platform/write_all.h"

#include <unistd.h>

#include <cerrno>

#include "platform/host.h"

namespace kelto {

WriteResult WriteAll(int fd, std::string_view bytes) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    // If a call takes 4 of 10 bytes, the next offers the 6 from offset 4.
    ssize_t put = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (put > 0) {
      done += static_cast<std::size_t>(put);
      continue;
    }
    if (put < 0 && errno == EINTR) {
      if (PendingSignal() != 0) return {done, EINTR};
      continue;
    }
    // errno means something only after a negative return; done still counts what earlier calls
    // wrote.
    return {done, put < 0 ? errno : ENOSPC};
  }
  return {done, 0};
}

}  // namespace kelto
