// What the host hands the command interpreter: the longest command text it
// takes, and where a relative COMSPEC is found.
#pragma once

#include <cstddef>

namespace kelto {

// The longest command text the host hands an interpreter: on POSIX one
// argument's (Linux's MAX_ARG_STRLEN, less its NUL); on Windows cmd's.
std::size_t LongestCommand();

// Makes a relative COMSPEC absolute against the current directory, so that
// the interpreter named where kelto was started is the one that runs once
// it has entered the directory it scans.
void AnchorInterpreter();

}  // namespace kelto
