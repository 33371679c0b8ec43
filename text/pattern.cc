// The one pattern matcher (pattern.h).
#include "text/pattern.h"

#include <optional>

#include "text/ascii.h"

namespace kelto {

namespace {

// Whether `c` is of the class named `name` (between "[:" and ":]"); nothing
// for a name that is no class.
std::optional<bool> InClass(std::string_view name, char c) {
  // Unsigned, so that a byte above 0x7F falls in none of the ranges below, whether char is signed
  // or not.
  const auto u = static_cast<unsigned char>(c);
  const bool upper = u >= 'A' && u <= 'Z';
  const bool lower = u >= 'a' && u <= 'z';
  const bool digit = u >= '0' && u <= '9';
  const bool print = u >= 0x20 && u < 0x7f;
  if (name == "alpha") return upper || lower;
  if (name == "digit") return digit;
  if (name == "alnum") return upper || lower || digit;
  if (name == "upper") return upper;
  if (name == "lower") return lower;
  if (name == "space") return u == ' ' || (u >= '\t' && u <= '\r');
  if (name == "blank") return u == ' ' || u == '\t';
  if (name == "punct") return print && u != ' ' && !upper && !lower && !digit;
  if (name == "xdigit") {
    return digit || (u >= 'a' && u <= 'f') || (u >= 'A' && u <= 'F');
  }
  if (name == "cntrl") return IsAsciiControl(c);
  if (name == "print") return print;
  if (name == "graph") return print && u != ' ';
  return std::nullopt;
}

// Whether `c` (or, with letters in either case, its other case) lies
// between `low` and `high` as unsigned bytes.
bool InRange(char low, char high, char c, const PatternRules& rules) {
  auto in = [&](char x) {
    return static_cast<unsigned char>(x) >= static_cast<unsigned char>(low) &&
           static_cast<unsigned char>(x) <= static_cast<unsigned char>(high);
  };
  if (in(c)) return true;
  // The byte is folded, not the ends of the range: 'C' is in "a-f" by way of 'c'.
  return rules.letters_in_either_case &&
         (in(AsciiLower(c)) || in(AsciiUpper(c)));
}

// Matches the set that begins at pattern[*p] ("[" already passed) against
// `c`, and moves *p behind it. Nothing when the set has no end (or names a
// class that is none): the "[" is then a plain character.
std::optional<bool> MatchSet(std::string_view pattern, std::size_t* p, char c,
                             const PatternRules& rules) {
  std::size_t k = *p;
  bool negated = false;
  if (k < pattern.size() && (pattern[k] == '!' || pattern[k] == '^')) {
    negated = true;
    ++k;
  }
  bool matched = false;
  bool first = true;
  // A "]" in first place, also behind "!" or "^", is a member and not the end: "[]a]" holds ']'
  // and 'a'.
  while (k < pattern.size() && (first || pattern[k] != ']')) {
    first = false;
    if (pattern[k] == '[' && k + 1 < pattern.size() && pattern[k + 1] == ':') {
      const std::size_t end = pattern.find(":]", k + 2);
      if (end == std::string_view::npos) return std::nullopt;
      const std::string_view name = pattern.substr(k + 2, end - k - 2);
      std::optional<bool> in = InClass(name, c);
      if (!in) return std::nullopt;
      // By this rule [:upper:] takes 'a' too, through 'A'. The name is known to be a class by now,
      // so both lookups hold a value.
      if (!*in && rules.letters_in_either_case) {
        in = *InClass(name, AsciiLower(c)) || *InClass(name, AsciiUpper(c));
      }
      // No early return on a match: the loop must still find the closing "]", both to move *p and
      // to learn whether this is a set at all.
      matched = matched || *in;
      k = end + 2;
      continue;
    }
    char low = pattern[k++];
    if (low == '\\' && rules.backslash_escapes && k < pattern.size()) {
      low = pattern[k++];
    }
    char high = low;
    // A "-" right before "]" is a plain member: "[a-]" holds 'a' and '-', while in "[a-c]" the
    // high end becomes 'c'.
    if (k + 1 < pattern.size() && pattern[k] == '-' && pattern[k + 1] != ']') {
      high = pattern[k + 1];
      k += 2;
      if (high == '\\' && rules.backslash_escapes && k < pattern.size()) {
        high = pattern[k++];
      }
    }
    // A range whose ends are reversed, as "z-a", holds no byte.
    matched = matched || InRange(low, high, c, rules);
  }
  // The pattern ran out before a "]". *p is still where the caller set it, as on the other returns
  // of nothing.
  if (k >= pattern.size()) return std::nullopt;
  *p = k + 1;
  return matched != negated;
}

}  // namespace

std::optional<bool> MatchSetAt(std::string_view pattern, std::size_t* p, char c,
                               const PatternRules& rules) {
  // MatchSet is local to this file; the matcher template in the header reaches it through here.
  return MatchSet(pattern, p, c, rules);
}

bool MatchesPattern(std::string_view pattern, std::string_view text,
                    const PatternRules& rules) {
  // One bit for each rule: 4 for sets, 2 for escapes, 1 for either case. kDirPatterns gives 1,
  // kWindowsViewPatterns 5 and kPosixViewPatterns 6.
  const int way = (rules.sets ? 4 : 0) | (rules.backslash_escapes ? 2 : 0) |
                  (rules.letters_in_either_case ? 1 : 0);
  // A template argument must be a constant, so rules known only at run time pick one of eight
  // built matchers. The braces follow the field order of PatternRules, and each must agree with
  // the bits of its case.
  switch (way) {
    case 0:
      return MatchesPatternOf<PatternRules{false, false, false}>(pattern, text);
    case 1:
      return MatchesPatternOf<PatternRules{false, false, true}>(pattern, text);
    case 2:
      return MatchesPatternOf<PatternRules{false, true, false}>(pattern, text);
    case 3:
      return MatchesPatternOf<PatternRules{false, true, true}>(pattern, text);
    case 4:
      return MatchesPatternOf<PatternRules{true, false, false}>(pattern, text);
    case 5:
      return MatchesPatternOf<PatternRules{true, false, true}>(pattern, text);
    case 6:
      return MatchesPatternOf<PatternRules{true, true, false}>(pattern, text);
    // Only 7 is left here, with all three rules on.
    default:
      return MatchesPatternOf<PatternRules{true, true, true}>(pattern, text);
  }
}

}  // namespace kelto
