// The line rule of a list file and of a listing, written once: where a line
// ends, how lines are cut from bytes that arrive in pieces, and the name of
// a line's path. The loader reads its listing by the listing's rule
// (text_files.cc), and the view reads the list file by it too, or at LF
// where the file holds no CR.
#pragma once

#include <cstddef>
#include <cstring>
#include <string_view>

namespace kelto {

// By the listing's rule a CR ends a line, an LF right behind that CR goes
// with it, and an LF anywhere else is part of the line, as is a CR right
// behind an LF of the same line. By the LF rule an LF ends a line. A 0x1A
// ends the file, and a last line without an end is a line: the callers
// see to both.
enum class LineRule { kListing, kLineFeed };

// The name of a path of a listing or a list file: the part behind its last
// backslash, the whole path where there is none. (The name-key sort finds
// its keys by a rule of its own.)
inline std::string_view NameOfPath(std::string_view path) {
  const std::size_t last = path.rfind('\\');
  return last == std::string_view::npos ? path : path.substr(last + 1);
}

// The place in `bytes` of the byte that ends the current line, or npos when
// the line runs on past them. `*before` is the line's last byte before
// `bytes` (-1 at its start; any byte counts, NUL included); when the line
// runs on it becomes the last byte of `bytes`.
inline std::size_t FindLineEnd(std::string_view bytes, LineRule rule,
                               int* before) {
  const char end_byte = rule == LineRule::kListing ? '\r' : '\n';
  std::size_t search = 0;
  for (;;) {
    const void* found =
        std::memchr(bytes.data() + search, end_byte, bytes.size() - search);
    if (found == nullptr) {
      if (!bytes.empty()) *before = static_cast<unsigned char>(bytes.back());
      return std::string_view::npos;
    }
    const auto at = static_cast<std::size_t>(static_cast<const char*>(found) -
                                             bytes.data());
    if (rule == LineRule::kListing) {
      const int prior =
          at > 0 ? static_cast<unsigned char>(bytes[at - 1]) : *before;
      if (prior == '\n') {  // a CR right behind an LF is part of the line
        search = at + 1;
        continue;
      }
    }
    return at;
  }
}

// Whether a listing line cannot carry the byte `c`: it would split the line,
// end the file, or move the name part.
constexpr bool UnlistableByte(char c) {
  return c == '\\' || c == '\r' || c == '\n' || c == '\x1a';
}

// Whether `name` holds such a byte.
constexpr bool HoldsUnlistable(std::string_view name) {
  for (const char c : name) {
    if (UnlistableByte(c)) return true;
  }
  return false;
}

// Whether the byte that ends a line by `rule` takes an LF right behind it
// along (the listing's CR LF).
constexpr bool EndTakesLineFeed(LineRule rule) {
  return rule == LineRule::kListing;
}

// Cuts bytes that arrive in pieces of any size into lines by `rule`, and
// hands each line over as it comes: `text(piece)` for each piece of its
// text, `end()` when it has ended. No line is kept here.
class LinePieces {
 public:
  explicit LinePieces(LineRule rule) : rule_(rule) {}

  template <typename Text, typename End>
  void Feed(std::string_view bytes, Text text, End end) {
    std::size_t start = 0;
    if (skip_lf_ && !bytes.empty()) {
      skip_lf_ = false;
      if (bytes[0] == '\n') start = 1;
    }
    while (start < bytes.size()) {
      const std::string_view rest = bytes.substr(start);
      const std::size_t at = FindLineEnd(rest, rule_, &before_);
      if (at == std::string_view::npos) {
        text(rest);
        begun_ = true;
        return;
      }
      if (at > 0) text(rest.substr(0, at));
      end();
      begun_ = false;
      before_ = -1;
      start += at + 1;
      if (EndTakesLineFeed(rule_)) {
        if (start < bytes.size()) {
          if (bytes[start] == '\n') ++start;
        } else {
          skip_lf_ = true;
        }
      }
    }
  }

  // The end of the bytes: a last line without an end is a line.
  template <typename End>
  void Finish(End end) {
    if (begun_) end();
    begun_ = false;
    skip_lf_ = false;
    before_ = -1;
  }

 private:
  LineRule rule_;
  int before_ = -1;       // the last byte of the line in progress
  bool begun_ = false;    // a line has begun and not ended
  bool skip_lf_ = false;  // a CR ended the last piece: an LF behind it goes
};

}  // namespace kelto
