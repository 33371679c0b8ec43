// Where the first character of UTF-8 bytes ends, as the passes of all names
// take a name's initial: a valid sequence by RFC 3629 (no overlong form, no
// surrogate, nothing above U+10FFFF).
#pragma once

#include <cstddef>
#include <string_view>

namespace kelto {

// The bytes of a valid UTF-8 sequence at the start of `text` (1 to 4), or
// 0 when it begins with none. An ASCII byte is a sequence of one.
constexpr std::size_t Utf8SequenceAt(std::string_view text) {
  if (text.empty()) return 0;
  const auto at = [&](std::size_t k) {
    return static_cast<unsigned char>(text[k]);
  };
  const unsigned char lead = at(0);
  if (lead < 0x80) return 1;
  std::size_t length = 0;
  unsigned char low = 0x80, high = 0xBF;  // the second byte's range
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    if (lead == 0xE0) low = 0xA0;   // no overlong form
    if (lead == 0xED) high = 0x9F;  // no surrogate
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    if (lead == 0xF0) low = 0x90;   // no overlong form
    if (lead == 0xF4) high = 0x8F;  // nothing above U+10FFFF
  } else {
    return 0;
  }
  if (text.size() < length || at(1) < low || at(1) > high) return 0;
  for (std::size_t k = 2; k < length; ++k) {
    if (at(k) < 0x80 || at(k) > 0xBF) return 0;
  }
  return length;
}

}  // namespace kelto
