// A directory's entries through getdents64: whole buffers of entries per
// call, and no descriptor of its own.
#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

#include "interpreter/posix/directory_chain.h"

namespace kelto {

int ReadEntries(int fd, const ReadPruning& pruning,
                DirectoryEntries& entries) {
  constexpr std::size_t kBufferSize = 32 * 1024;
  thread_local std::vector<char> buffer(kBufferSize);
  for (;;) {
    const ssize_t got = ::getdents64(fd, buffer.data(), buffer.size());
    if (got == 0) return 0;
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return errno;
    for (ssize_t at = 0; at < got;) {
      const auto* found =
          reinterpret_cast<const struct dirent64*>(buffer.data() + at);
      at += found->d_reclen;
      AddEntry(fd, found->d_name, found->d_type, found->d_ino, pruning,
               entries);
    }
  }
}

}  // namespace kelto
