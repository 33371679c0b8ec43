// The command interpreter: runs one command line as DOS would, through the
// program that COMSPEC names, or through the built-in interpreter when this
// host has none.
#pragma once

#include <cstddef>
#include <string_view>

namespace kelto {

inline constexpr std::size_t kMaxCommandLength = 124;

// Lets later commands be as long as `most` (a run that writes its listings
// into another directory takes the host's own limit): longer ones fail as
// above.
void SetLongestCommand(std::size_t most);

// Runs `command` and returns when it has finished. The outcome of a COMSPEC
// interpreter is not examined; the built-in interpreter fails the run when
// it cannot write its listing whole (see builtin_interpreter.h). Failure 5
// for a command longer than 124 characters or an interpreter that cannot be
// started, failure 7 when the host lacks the memory to start it; either with
// a detail line that names the program and the host's reason. An ending
// signal that arrives while an interpreter runs is passed on to it; the
// interpreter is waited for (and killed after a grace time), then
// Interrupted is thrown.
void RunCommand(std::string_view command);

// True when a built-in listing of this run left out anything that it named
// on the standard error: the run's result is then incomplete.
bool ListingsLeftOutEntries();

}  // namespace kelto
