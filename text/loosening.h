// The byte rules of loosened names (-i, --normalize, --ignore-extension),
// the same on every host: where a name's extension begins, and how a name
// that is not all valid UTF-8 is loosened run by run.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "text/initials.h"

namespace kelto {

// How a run loosens names into the keys it compares; all false: the exact
// bytes, as every run without these options compares them.
struct Loosening {
  bool ignore_case = false;       // -i: the full case fold
  bool normalize = false;         // --normalize: canonical equivalence
  bool ignore_extension = false;  // --ignore-extension
  bool any() const { return ignore_case || normalize || ignore_extension; }
  bool operator==(const Loosening&) const = default;
};

// The options of `loosening` as a command repeats them, a blank before
// each, in one order: -i, --normalize, --ignore-extension.
inline std::string LooseningWords(const Loosening& loosening) {
  std::string words;
  if (loosening.ignore_case) words += " -i";
  if (loosening.normalize) words += " --normalize";
  if (loosening.ignore_extension) words += " --ignore-extension";
  return words;
}

// `name` without its last extension: the last "." and what follows it,
// when that "." is neither the name's first byte nor its last ("a.tar.gz"
// is "a.tar", "a..b" is "a."; ".bashrc" and "notes." stay whole).
constexpr std::string_view WithoutExtension(std::string_view name) {
  const std::size_t dot = name.rfind('.');
  if (dot == std::string_view::npos || dot == 0 || dot + 1 == name.size()) {
    return name;
  }
  return name.substr(0, dot);
}

// Appends to `key` each maximal run of valid UTF-8 (RFC 3629) of `text` as
// `loosen` makes it, and the bytes between the runs as they are.
template <typename Loosen>
void LoosenValidRuns(std::string_view text, std::string& key, Loosen loosen) {
  std::size_t k = 0;
  while (k < text.size()) {
    std::size_t end = k;
    while (end < text.size()) {
      const std::size_t length = Utf8SequenceAt(text.substr(end));
      if (length == 0) break;
      end += length;
    }
    if (end > k) {
      loosen(text.substr(k, end - k), key);
      k = end;
      continue;
    }
    key += text[k++];
  }
}

}  // namespace kelto
