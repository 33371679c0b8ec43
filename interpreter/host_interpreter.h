// Starting the command interpreter that COMSPEC names, as each host does it
// (posix/interpreter.cc, win32/interpreter.cc).
#pragma once

#include <string>
#include <string_view>

namespace kelto {

// Starts `program` with "/C" and `command`, the environment unchanged, and
// waits until it has ended; its exit status is not read. Failure 7 when the
// host lacks the memory to start it, 5 for any other reason, each with a
// detail line that names the program and the host's reason. An ending
// signal that arrives meanwhile is passed on to the interpreter, which gets
// a grace time to end and is killed after it; then Interrupted is thrown.
void RunInterpreter(const char* program, std::string_view command);

// The detail line of an interpreter that could not be started, written once
// for every host (command_interpreter.cc).
std::string CannotStartInterpreter(const char* program, int err);

}  // namespace kelto
