// The command interpreter: runs one command line as DOS would, through the
// program that COMSPEC names, or through the built-in interpreter when this
// host has none.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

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

// Tells the interpreter the commands that will run next, in order, after
// what the caller does meanwhile: the built-in interpreter may begin their
// listings ahead, from what it kept of the tree, and writes nothing before
// each command runs. A walk of the tree between them drops what is made
// ahead; so does DropPreparedCommands.
void PrepareCommands(const std::vector<std::string>& commands);

// Tells the interpreter that the command run last was the last of the run
// to list the tree: the built-in one lets go of what it kept for later
// walks, on a thread, while the run ends.
void NoMoreCommands();

// Drops what PrepareCommands began, waiting for its thread: before a
// failure is reported or the run ends.
void DropPreparedCommands();

// True when a built-in listing of this run left out anything that it named
// on the standard error: the run's result is then incomplete.
bool ListingsLeftOutEntries();

}  // namespace kelto
