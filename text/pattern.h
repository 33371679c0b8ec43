// Patterns of names and paths, matched one way under the rule set that each
// of their users takes: DIR's, and the view's on each host.
#pragma once

#include <cstddef>
#include <optional>
#include <string_view>

#include "text/ascii.h"

namespace kelto {

struct PatternRules {
  // "[...]" is a set: ranges, "!" or "^" for its complement, and the classes
  // [:alpha:] [:digit:] [:alnum:] [:upper:] [:lower:] [:space:] [:punct:]
  // [:xdigit:] [:blank:] [:cntrl:] [:print:] [:graph:], of ASCII alone. A
  // "[" that begins no set is a plain character.
  bool sets;
  // A backslash takes the character behind it as it is.
  bool backslash_escapes;
  // ASCII letters match in either case.
  bool letters_in_either_case;
};

// DIR's: "*" and "?" alone, letters in either case; "[" and a backslash are
// plain characters.
inline constexpr PatternRules kDirPatterns{false, false, true};
// The view's on POSIX: sets, backslash escapes, letters as they are.
inline constexpr PatternRules kPosixViewPatterns{true, true, false};
// The view's on Windows: sets, a backslash plain, letters in either case.
inline constexpr PatternRules kWindowsViewPatterns{true, false, true};

// Whether `text` as a whole matches `pattern`: "*" any run of bytes, "/"
// and a backslash included; "?" one byte; the rest as `rules` say.
bool MatchesPattern(std::string_view pattern, std::string_view text,
                    const PatternRules& rules);

// Matches the set that begins at pattern[*p] ("[" already passed) against
// `c`, and moves *p behind it. Nothing when the set has no end, or names a
// class that is none: the "[" is then a plain character.
std::optional<bool> MatchSetAt(std::string_view pattern, std::size_t* p, char c,
                               const PatternRules& rules);

// The same matcher, made for one rule set known when it is built, so that
// what the set turns off costs nothing (DIR's is matched against every
// name of every pass): the classic matcher with one remembered star, where
// on a mismatch the last star takes one byte more.
template <PatternRules kRules>
bool MatchesPatternOf(std::string_view pattern, std::string_view text) {
  std::size_t p = 0, t = 0;
  std::size_t star_p = std::string_view::npos, star_t = 0;
  while (t < text.size()) {
    if (p < pattern.size()) {
      const char c = pattern[p];
      if (c == '*') {
        star_p = ++p;
        star_t = t;
        // A star that ends the pattern takes the rest of the text, whatever
        // it holds: a pass's "A*" looks at one byte of each name.
        if (p == pattern.size()) return true;
        continue;
      }
      if (c == '?') {
        ++p;
        ++t;
        continue;
      }
      std::optional<bool> set;
      std::size_t after = p + 1;
      if constexpr (kRules.sets) {
        if (c == '[') set = MatchSetAt(pattern, &after, text[t], kRules);
      }
      if (set) {
        if (*set) {
          p = after;
          ++t;
          continue;
        }
      } else {
        std::size_t next = p + 1;
        char literal = c;
        if constexpr (kRules.backslash_escapes) {
          if (c == '\\' && next < pattern.size()) literal = pattern[next++];
        }
        bool same = literal == text[t];
        if constexpr (kRules.letters_in_either_case) {
          same = same || AsciiUpper(literal) == AsciiUpper(text[t]);
        }
        if (same) {
          p = next;
          ++t;
          continue;
        }
      }
    }
    if (star_p == std::string_view::npos) return false;
    p = star_p;
    t = ++star_t;
  }
  while (p < pattern.size() && pattern[p] == '*') ++p;
  return p == pattern.size();
}

}  // namespace kelto
