// The view's exclusion patterns, matched against the parts of a path that
// each reaches: one name, a tail of the path, or the whole of it.
#pragma once

#include <string>
#include <string_view>

#include "text/pattern.h"

namespace kelto {

class PathPattern {
 public:
  // `separators` are the bytes that part a path's names on this host, the
  // one its paths are written with first: in the pattern each stands for
  // that one ("src/*" is "src\*" on Windows).
  PathPattern(std::string pattern, const PatternRules& rules,
              std::string_view separators);

  // Whether the pattern leaves out `path`. A pattern without a separator
  // matches when it matches a name of the path: the entry's own or any
  // directory's on the way to it (".git" leaves out everything at or below
  // a .git). One that begins with a separator or "*" matches the whole
  // path. Any other ("src/*.o") matches when it matches a tail of the path
  // that begins at a name.
  bool Matches(std::string_view path) const;

  // Whether the pattern leaves out `path`, whose first `top` bytes are the
  // path of the scanned top: the names, tails and whole path that it
  // reaches are those of the path below the top (from the separator at
  // `top` on), whose own names the top's never are; a pattern that begins
  // with a separator also matches the whole path, as Matches() does.
  bool MatchesBelow(std::string_view path, std::size_t top) const;

  // Whether the pattern holds no separator: it matches names alone.
  bool OfNames() const { return reach_ == Reach::kName; }
  // Whether it matches the one name `name`, as OfNames() patterns match.
  bool MatchesName(std::string_view name) const {
    return MatchesPattern(pattern_, name, rules_);
  }

 private:
  enum class Reach { kName, kTail, kWholePath };

  bool IsSeparator(char c) const {
    return separators_.find(c) != std::string_view::npos;
  }

  std::string pattern_;
  PatternRules rules_;
  std::string_view separators_;
  Reach reach_;
  bool anchored_ = false;  // it begins with a separator
};

}  // namespace kelto
