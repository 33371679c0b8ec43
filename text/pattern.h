// Patterns of names and paths, matched one way under the rule set that each
// of their users takes: DIR's, and the view's on each host.
#pragma once

#include <string_view>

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

}  // namespace kelto
