// What differs by host in how the interpreter that runs a run's commands
// sees names, for the passes of all names: where a name's first character
// ends, and whether its DIR folds every letter and lists names by their
// short names too (cmd on Windows). Each host writes them once
// (posix/name_rules.cc, win32/name_rules.cc).
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "text/loosening.h"

namespace kelto {

// The length in bytes of the character that `name` begins with, as the
// listing's bytes carry characters: on POSIX a UTF-8 sequence (0 when it
// begins with none that is valid), on Windows a character of the ANSI code
// page.
std::size_t FirstCharacter(std::string_view name);

// Whether the interpreter that runs the listing commands folds the case of
// every letter and lists a name whose short (8.3) name matches too: cmd on
// Windows. Not the built-in interpreter, nor any interpreter on POSIX.
bool CommandsFoldAndListShortNames();

// Whether the interpreter that runs the listing commands reads a "%" in a
// command's text as the start of a variable, even in double quotes: cmd on
// Windows.
bool CommandsExpandPercent();

// `text` folded as the host folds file names: on Windows every letter to
// upper case as CharUpperBuffW does, on POSIX the ASCII letters.
std::string FoldedAsFileNames(std::string_view text);

// The key that `name` is compared by under `loosening`: its extension left
// out first (on its bytes), then each run of valid characters loosened
// alone. On POSIX, in UTF-8 by the host's Unicode library: --normalize its
// NFC form, -i its full case fold (CaseFolding.txt's C and F mappings), and
// both the canonical caseless form (NFD, the full case fold, then NFC). On
// Windows, in the ANSI code page: -i upper-cases as FoldedAsFileNames does,
// and --normalize takes the NFC form where the code page is UTF-8 (no other
// carries a combining mark). The name itself without any loosening.
std::string LoosenedName(std::string_view name, const Loosening& loosening);

// The loosening of this run, by which every walk narrows names to a pass's
// initial and the sort, the report and the view compare them; set once
// before the first walk, never while one reads. None: the exact bytes.
void LoosenNames(const Loosening& loosening);
const Loosening& NameLoosening();

// The key of `name` under this run's loosening (NameLoosening()).
inline std::string NameKey(std::string_view name) {
  return LoosenedName(name, NameLoosening());
}

// The rule the keys follow, which a run's record keeps: the Unicode version
// of the host's library ("15.0.0"), or "host" where the host's own calls
// fold and normalize (Windows).
std::string_view LooseningRule();

}  // namespace kelto
