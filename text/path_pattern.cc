// The view's exclusion patterns (path_pattern.h).
#include "text/path_pattern.h"

#include <utility>

namespace kelto {

// Settles once, at construction, how much of a path the pattern is tried on, and matches by that
// choice from then on. Separators in the pattern are made alike first, as the choice looks at
// them. `separators` must not be empty, and its bytes must outlive the object, which keeps only a
// view of them.
PathPattern::PathPattern(std::string pattern, const PatternRules& rules,
                         std::string_view separators)
    : pattern_(std::move(pattern)), rules_(rules), separators_(separators) {
  for (char& c : pattern_) {
    if (IsSeparator(c)) c = separators_.front();
  }
  if (pattern_.find_first_of(separators_) == std::string::npos) {
    reach_ = Reach::kName;
  } else if (pattern_.front() == '*' || IsSeparator(pattern_.front())) {
    reach_ = Reach::kWholePath;
    anchored_ = IsSeparator(pattern_.front());
  } else {
    reach_ = Reach::kTail;
  }
}

bool PathPattern::Matches(std::string_view path) const {
  if (reach_ == Reach::kWholePath) {
    return MatchesPattern(pattern_, path, rules_);
  }
  // Each name of the path begins where no separator stands, at the start or
  // behind one.
  for (std::size_t start = 0; start < path.size(); ++start) {
    if (IsSeparator(path[start]) ||
        (start > 0 && !IsSeparator(path[start - 1]))) {
      continue;
    }
    // For "/a/b" the parts begin at 1 and 3: "a/b" and "b", or "a" and "b" for a pattern of names.
    std::string_view part = path.substr(start);
    if (reach_ == Reach::kName) {
      std::size_t end = 0;
      while (end < part.size() && !IsSeparator(part[end])) ++end;
      part = part.substr(0, end);
    }
    if (MatchesPattern(pattern_, part, rules_)) return true;
  }
  return false;
}

bool PathPattern::MatchesBelow(std::string_view path, std::size_t top) const {
  const std::string_view below = path.substr(top);
  if (Matches(below)) return true;
  return anchored_ && MatchesPattern(pattern_, path, rules_);
}

}  // namespace kelto
