// Entry points for tests only: the tool itself never calls them.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "platform/directory_walk.h"
#include "platform/host_files.h"
#include "platform/traversal.h"

namespace kelto {

// DIR /B as the built-in interpreter runs it: the lines of the listing of
// `pattern`, in walk order, "File not found" alone when nothing matches.
std::vector<std::string> ListEntries(std::string_view pattern,
                                     bool subdirectories);

// Sends the console to `file` and forgets the column.
void SetConsoleOutput(HostFile file);

// DIR's walk of what `traversal` hands over (WalkDirectories).
Lines WalkWith(std::unique_ptr<Traversal> traversal, std::string_view pattern,
               bool subdirectories);

// How many directories the last walk opened and read.
std::size_t DirectoriesReadByLastWalk();

}  // namespace kelto
