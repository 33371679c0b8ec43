// What the tests of the POSIX host need beyond test_support.h: the host's
// headers, trees of entries, a socket file, and a child process that runs
// without root's power over permissions.
#pragma once

#include <fcntl.h>
#include <grp.h>
#include <sched.h>
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>
#include <initializer_list>
#include <string>
#include <vector>

#include "test_support.h"

namespace kelto::testing {

inline constexpr uid_t kNobody = 65534;

// Makes the entries of a tree below `dir`: a name ending with / is a
// directory, any other a file that holds "content of" its name.
inline void MakeTree(const std::string& dir,
                     std::initializer_list<std::string> entries) {
  for (const std::string& entry : entries) {
    if (entry.back() == '/') {
      ASSERT_EQ(::mkdir((dir + "/" + entry).c_str(), 0755), 0) << entry;
    } else {
      WriteFile(dir + "/" + entry, "content of " + entry);
    }
  }
}

inline void MakeTree(const TempDir& dir,
                     std::initializer_list<std::string> entries) {
  MakeTree(dir.path(), entries);
}

// Runs `body` in a child process, as the user nobody when started as root;
// its exit status (0 when `body` returned, 4 when it threw), or -1.
inline int RunUnprivileged(const std::function<void()>& body) {
  const pid_t pid = ::fork();
  if (pid == 0) {
    if (::geteuid() == 0 &&
        (::setgroups(0, nullptr) != 0 || ::setgid(kNobody) != 0 ||
         ::setuid(kNobody) != 0)) {
      ::_exit(3);
    }
    try {
      body();
    } catch (...) {
      ::_exit(4);
    }
    ::_exit(0);
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Makes a socket file at `path`; false when it cannot.
inline bool MakeSocket(const std::string& path) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  if (path.size() >= sizeof address.sun_path) return false;
  path.copy(address.sun_path, path.size());
  int sock = ::socket(AF_UNIX, SOCK_STREAM, 0);
  bool made =
      ::bind(sock, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
  ::close(sock);
  return made;
}

// Mounts that the test makes in a mount namespace of its own, undone when
// it ends.
class Mounts {
 public:
  // Whether mounts can be made here: as root, in a namespace of its own.
  static bool Private() {
    static const bool ready =
        ::unshare(CLONE_NEWNS) == 0 &&
        ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0;
    return ready;
  }
  bool Tmpfs(const std::string& at) {
    return Made(at, ::mount("none", at.c_str(), "tmpfs", 0, nullptr));
  }
  bool Bind(const std::string& from, const std::string& at) {
    return Made(at, ::mount(from.c_str(), at.c_str(), nullptr, MS_BIND,
                            nullptr));
  }
  ~Mounts() {
    for (auto it = made_.rbegin(); it != made_.rend(); ++it) {
      ::umount2(it->c_str(), MNT_DETACH);
    }
  }

 private:
  bool Made(const std::string& at, int result) {
    if (result == 0) made_.push_back(at);
    return result == 0;
  }
  std::vector<std::string> made_;
};

}  // namespace kelto::testing
