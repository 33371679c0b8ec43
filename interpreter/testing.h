// Entry points for tests of the command interpreter only: the tool itself
// never calls them, and the release build holds none of them (they live in
// the test seams, tests/seams/).
#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "interpreter/directory_walk.h"
#include "interpreter/traversal.h"

namespace kelto {

// DIR /B as the built-in interpreter runs it: the lines of the listing of
// `pattern`, in walk order, "File not found" alone when nothing matches.
std::vector<std::string> ListEntries(std::string_view pattern,
                                     bool subdirectories);

// DIR's walk of what `traversal` hands over (WalkDirectories).
Lines WalkWith(std::unique_ptr<Traversal> traversal, std::string_view pattern,
               bool subdirectories);

// How many directories the last walk opened and read.
std::size_t DirectoriesReadByLastWalk();

// How many walks so far were listed whole by their driver (a kept tree
// that nothing had changed in, from its index of the whole tree), without
// going directory by directory.
std::size_t WalksServedWhole();

// Calls `begun` as each later walk begins (before it learns what changed)
// and `listed` after it has listed each visit (before it asks for more);
// empty functions for none.
void OnWalkSteps(std::function<void()> begun, std::function<void()> listed);

}  // namespace kelto
