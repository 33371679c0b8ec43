// The initials of the names below the current directory that the passes of
// letters and digits do not take, learnt for the passes of all names by a
// walk of names only, and whether a listing command can carry each
// (listing_command.h).
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace kelto {

struct TreeInitial {
  std::string initial;      // its bytes
  std::size_t entries = 0;  // the names that begin with it
  std::string first;        // the first of them in walk order: its path as
                            // a message shows it (ShownListingPath)
  bool carried = true;      // a listing command can carry it
};

// Every initial that begins a name below the current directory, but the
// ASCII letters and digits, in the order of its bytes (unsigned). An
// initial is a name's first character (name_rules.h: on POSIX its first
// byte when ASCII, else the UTF-8 sequence it begins with); where any name
// begins with a byte that begins no valid character, every name that begins
// with that byte has it as its initial, since DIR's patterns match bytes.
// Under cmd, initials equal as its DIR folds letters are one. Learnt from
// one walk of names only (WalkNames), which says nothing.
std::vector<TreeInitial> InitialsBelow();

}  // namespace kelto
