// A directory's entries through readdir, which every POSIX host has.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string_view>

#include "platform/posix/directory_chain.h"

namespace kelto {

int ReadEntries(int fd, DirectoryEntries& entries) {
  // The stream takes a descriptor of its own, so that `fd` stays open.
  const int own = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
  if (own < 0) return errno;
  DIR* stream = ::fdopendir(own);
  if (stream == nullptr) {
    const int err = errno;
    ::close(own);
    return err;
  }
  int err = 0;
  for (;;) {
    errno = 0;
    const struct dirent* found = ::readdir(stream);
    if (found == nullptr) {
      err = errno;
      break;
    }
    const std::string_view name = found->d_name;
    if (name == "." || name == "..") continue;
    DirectoryEntry entry;
    entry.name = name;
    entry.directory = found->d_type == DT_DIR;
    if (found->d_type == DT_UNKNOWN) {
      struct stat info;
      entry.directory =
          ::fstatat(fd, found->d_name, &info, AT_SYMLINK_NOFOLLOW) == 0 &&
          S_ISDIR(info.st_mode);
    }
    entry.id = found->d_ino;
    entries.Add(entry);
  }
  ::closedir(stream);
  return err;
}

}  // namespace kelto
