// Where the first character of UTF-8 bytes ends, as the passes of all names
// take a name's initial: a valid sequence by RFC 3629 (no overlong form, no
// surrogate, nothing above U+10FFFF).
#pragma once

#include <cstddef>
#include <string_view>

namespace kelto {

// What a lead byte asks of a UTF-8 sequence: its length (0 for a byte that
// leads none) and the range of its second byte.
struct Utf8Lead {
  std::size_t length = 0;
  unsigned char low = 0x80;
  unsigned char high = 0xBF;
};

constexpr Utf8Lead LeadOf(unsigned char lead) {
  Utf8Lead rule;
  if (lead < 0x80) {
    rule.length = 1;
  } else if (lead >= 0xC2 && lead <= 0xDF) {
    rule.length = 2;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    rule.length = 3;
    if (lead == 0xE0) rule.low = 0xA0;   // no overlong form
    if (lead == 0xED) rule.high = 0x9F;  // no surrogate
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    rule.length = 4;
    if (lead == 0xF0) rule.low = 0x90;   // no overlong form
    if (lead == 0xF4) rule.high = 0x8F;  // nothing above U+10FFFF
  }
  return rule;
}

// The bytes at the start of `text` that begin a valid sequence and fit it
// so far: the whole sequence (1 to 4) when valid, else its maximal subpart
// (0 for an empty text or a byte that leads none).
constexpr std::size_t Utf8FittingAt(std::string_view text) {
  if (text.empty()) return 0;
  const Utf8Lead rule = LeadOf(static_cast<unsigned char>(text[0]));
  if (rule.length == 0) return 0;
  std::size_t k = 1;
  for (; k < rule.length && k < text.size(); ++k) {
    const auto c = static_cast<unsigned char>(text[k]);
    const unsigned char low = k == 1 ? rule.low : 0x80;
    const unsigned char high = k == 1 ? rule.high : 0xBF;
    if (c < low || c > high) break;
  }
  return k;
}

// The bytes of a valid UTF-8 sequence at the start of `text` (1 to 4), or
// 0 when it begins with none. An ASCII byte is a sequence of one.
constexpr std::size_t Utf8SequenceAt(std::string_view text) {
  if (text.empty()) return 0;
  const std::size_t fitting = Utf8FittingAt(text);
  return fitting == LeadOf(static_cast<unsigned char>(text[0])).length
             ? fitting
             : 0;
}

// The bytes of the invalid stretch at the start of `text`, which begins
// with no valid sequence, that one U+FFFD stands for: its maximal subpart
// (the longest start of a valid sequence), or one byte.
constexpr std::size_t Utf8MaximalSubpartAt(std::string_view text) {
  const std::size_t fitting = Utf8FittingAt(text);
  return fitting == 0 ? 1 : fitting;
}

}  // namespace kelto
