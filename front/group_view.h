// The view of the list file by name: the groups of entries that share a
// name, shaped by the view's options (the exclusion patterns, the format),
// written to the standard output and nowhere else.
#pragma once

#include <string>

#include "front/command_line.h"
#include "scan/list_file.h"

namespace kelto {

// The text of the summary: "N names stand more than once, M entries".
std::string SummaryText(const GroupCounts& counts);

// The view: reads KELTO.LST in the current directory and prints its groups
// in the format that `line` asks for. Ends the program.
[[noreturn]] void GroupView(const CommandLine& line);

}  // namespace kelto
