// The console: pieces of text written at the cursor on an 80-column screen,
// or lines ended by CR LF when the standard output is redirected.
#pragma once

#include <string_view>

#include "platform/host_files.h"

namespace kelto {

inline constexpr int kScreenWidth = 80;

// Clears the screen and homes the cursor; writes nothing when the standard
// output is not a terminal, or TERM is unset, empty or "dumb".
void ClearScreen();

// Writes `text` at the cursor. A piece that does not fit in the rest of the
// current line starts a new line first.
void PrintText(std::string_view text);

// Ends the current line.
void EndLine();

// PrintText then EndLine.
void PrintLine(std::string_view text);

// Takes the cursor as standing at the start of a line, as it is after the
// command interpreter has returned.
void ResetColumn();

// True when the console's output or the standard error is the file `name`
// (a symbolic link there is not followed).
bool ConsoleWritesTo(std::string_view name);

// Shows `prompt` and waits for one key, but only where a user can press one
// and see the prompt: the standard input and output are both terminals.
// Returns the ending signal that cut the wait short, or 0; the terminal's
// settings are restored either way.
int WaitForKey(std::string_view prompt);

}  // namespace kelto
