// A directory's entries through getdents64: whole buffers of entries per
// call, and no descriptor of its own.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string_view>
#include <vector>

#include "platform/posix/directory_chain.h"

namespace kelto {

// Adds the entries of the directory open on `fd` in the order the kernel gives them, from the
// descriptor's current offset on. Returns 0 at the end, or the errno of a failed call, with what
// earlier buffers gave still in `entries`.
int ReadEntries(int fd, DirectoryEntries& entries) {
  constexpr std::size_t kBufferSize = 32 * 1024;
  static std::vector<char> buffer(kBufferSize);
  for (;;) {
    const ssize_t got = ::getdents64(fd, buffer.data(), buffer.size());
    if (got == 0) return 0;
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return errno;
    for (ssize_t at = 0; at < got;) {
      const auto* found =
          reinterpret_cast<const struct dirent64*>(buffer.data() + at);
      // Records vary in length; stepping before the `continue` below keeps the loop from parsing
      // "." forever.
      at += found->d_reclen;
      const std::string_view name = found->d_name;
      if (name == "." || name == "..") continue;
      DirectoryEntry entry;
      entry.name = name;
      entry.directory = found->d_type == DT_DIR;
      // Some file systems give no type, so the status decides: a link to a directory is not one,
      // nor is an entry whose status read fails, such as one just deleted.
      if (found->d_type == DT_UNKNOWN) {
        struct stat info;
        entry.directory =
            ::fstatat(fd, found->d_name, &info, AT_SYMLINK_NOFOLLOW) == 0 &&
            S_ISDIR(info.st_mode);
      }
      entry.id = found->d_ino;
      entries.Add(entry);
    }
  }
}

}  // namespace kelto
