// Writing bytes whole to a descriptor: interrupted calls and partial writes
// are handled here, once, for the console, the files and the interpreter.
#pragma once

#include <cstddef>
#include <string_view>

namespace kelto {

struct WriteResult {
  std::size_t done;  // bytes written
  int err;           // 0 when all were written, else the errno of the fault
};

// Writes all of `bytes` to `fd`, retrying after interrupted calls and
// partial writes. Stops early with err EINTR when a signal asks the run to
// end, so that a write blocked on a pipe cannot hold the run; a write that
// takes nothing counts as ENOSPC.
WriteResult WriteAll(int fd, std::string_view bytes);

}  // namespace kelto
