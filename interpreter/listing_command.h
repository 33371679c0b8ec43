// The listing command of a pass, the one text that has the interpreter list
// the names of one initial into the listing file, and what it can carry.
// Built here alone, also for the length of the longest one a run may make;
// it asks nothing of the directory scanned, so it can be asked before the
// run enters it.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace kelto {

// The command of the pass of `initial`: "DIR A* /S /B |SORT > KELTO.TMP"
// for the A pass. `listing` is where its output goes: the listing file's
// name, or, when it lies in another directory, its path, which stands in
// double quotes then (it may hold blanks). `further`: a pass behind the 36,
// whose pattern stands in double quotes under cmd on Windows, which would
// read some of these initials (";", ",", "=", "&", ...) as its own.
std::string ListingCommand(std::string_view initial, bool further,
                           std::string_view listing, bool elsewhere);

// The length of the longest command of any pass into `listing` (as above):
// the pattern of an initial of four bytes, the longest character, in
// double quotes, as no host writes a longer one.
std::size_t LongestListingCommand(std::string_view listing, bool elsewhere);

// Whether a listing command whose pattern begins with `initial` can list
// the names that begin with it: the built-in interpreter, and so any
// interpreter that COMSPEC names on POSIX, takes every initial but "*" and
// "?" (patterns), "|" and ">" (its parser takes the first of each for the
// pipe and the redirection), a blank and a tab (they split words), and the
// C0 controls and DEL; cmd on Windows, with the pattern in double quotes,
// every initial but "*", "?", a double quote, the C0 controls and DEL.
bool CommandCarriesInitial(std::string_view initial);

}  // namespace kelto
