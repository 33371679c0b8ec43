// The built-in command interpreter of this host: it understands the listing
// commands, DIR with /S and /B, piped into SORT, redirected into a file.
#pragma once

#include <atomic>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kelto {

// What DIR lists when nothing matches.
inline constexpr std::string_view kNoMatch = "File not found";

// A command text broken into what the built-in interpreter understands.
struct ListingCommand {
  std::string pattern = "*";
  bool subdirectories = false;        // /S
  bool sorted = false;                // | SORT
  std::optional<std::string> output;  // > file
};

// The command's parts, or nothing when the text is no command of this form:
// DIR [pattern] [/S] /B [| SORT] [> file], keywords and switches in any case;
// the file may stand in double quotes, and must when it holds a blank, "|"
// or ">".
std::optional<ListingCommand> ParseListingCommand(std::string_view text);

// Runs `text`. Prints "Bad command or file name" for any other command. What
// a listing leaves out (an unreadable directory, a name that a listing line
// cannot carry) is named on the standard error once per run. It fails the
// run, with a detail line, when the listing cannot be made or written whole:
// an output that cannot be opened (the output open table; 68 for a FIFO
// or a socket, 75 for a device or a symbolic link), a write or close that
// fails (the output write table), a directory that cannot be read (57),
// no descriptor to be had (67), a directory lost after a move (76).
void RunBuiltinCommand(std::string_view text);

// SORT's order: bytes compared unsigned with a-z folded to A-Z; lines equal
// under folding by their raw bytes; a prefix first.
bool SortsBefore(std::string_view a, std::string_view b);

// Begins making ahead the listings of `texts`, the commands that will run
// next, in order, up to the first that is no sorted listing of the whole
// tree into a file (listing_ahead.h). Nothing is written before each
// command runs.
void PrepareBuiltinCommands(const std::vector<std::string>& texts);

class Lines;  // directory_walk.h

// Orders `lines` as SORT does; lines that a listing made ahead sorted so
// already stay as they are. With `stop`, it throws ListingStopped once that
// is set.
void SortAsSort(Lines& lines, const std::atomic<bool>* stop = nullptr);

}  // namespace kelto
