// The command interpreter: runs one command line as DOS would, through the
// program that COMSPEC names, or through the built-in interpreter when this
// host has none.
#pragma once

#include <cstddef>
#include <string_view>

namespace kelto {

inline constexpr std::size_t kMaxCommandLength = 124;

// Runs `command` and returns when it has finished; its outcome is not
// examined. Failure 5 for a command longer than 124 characters or an
// interpreter that cannot be started, failure 7 when the host lacks the
// memory to start it.
void RunCommand(std::string_view command);

}  // namespace kelto
