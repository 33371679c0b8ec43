// A directory's entries through readdir, which every POSIX host has.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "interpreter/posix/directory_chain.h"

namespace kelto {

int ReadEntries(int fd, const ReadPruning& pruning,
                DirectoryEntries& entries) {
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
    AddEntry(fd, found->d_name, found->d_type, found->d_ino, pruning,
               entries);
  }
  ::closedir(stream);
  // The C library reads the ENOENT of a directory removed since its open
  // as the end of its entries; a removed directory has no links left.
  struct stat info;
  if (err == 0 && entries.empty() && ::fstat(fd, &info) == 0 &&
      info.st_nlink == 0) {
    err = ENOENT;
  }
  return err;
}

}  // namespace kelto
