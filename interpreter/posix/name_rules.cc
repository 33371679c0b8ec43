// How a POSIX host sees names (name_rules.h): UTF-8, letters folded by
// nothing but DIR's ASCII rule, and no short names.
#include "interpreter/name_rules.h"

#include "text/ascii.h"
#include "text/initials.h"

namespace kelto {

std::size_t FirstCharacter(std::string_view name) {
  return Utf8SequenceAt(name);
}

bool CommandsFoldAndListShortNames() {
  return false;
}

bool CommandsExpandPercent() {
  return false;
}

std::string FoldedAsFileNames(std::string_view text) {
  std::string folded(text);
  for (char& c : folded) c = AsciiUpper(c);
  return folded;
}

}  // namespace kelto
