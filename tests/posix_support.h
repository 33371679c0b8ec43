// What the tests of the POSIX host need beyond test_support.h: the host's
// headers, and a socket file.
#pragma once

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <string>

namespace kelto::testing {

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

}  // namespace kelto::testing
