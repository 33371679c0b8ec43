// The byte rules of the view's JSON Lines (json_text.h).
#include "text/json_text.h"

#include "text/initials.h"

namespace kelto {

namespace {

// Turns arbitrary bytes into text that a JSON line can carry, appending to a string that the
// caller owns. The string writer walks its input from the front and tries each position in order:
// a byte to escape, a whole valid UTF-8 sequence, an invalid stretch. Its result tells whether
// that last case came up. The base64 writer looks at no encoding and keeps the exact bytes.
constexpr char kHex[] = "0123456789abcdef";
constexpr std::string_view kReplacement = "\xEF\xBF\xBD";  // U+FFFD
constexpr char kBase64[] =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

void AppendEscaped(std::string* out, unsigned char c) {
  switch (c) {
    case '"':
      *out += "\\\"";
      return;
    case '\\':
      *out += "\\\\";
      return;
    case '\b':
      *out += "\\b";
      return;
    case '\f':
      *out += "\\f";
      return;
    case '\n':
      *out += "\\n";
      return;
    case '\r':
      *out += "\\r";
      return;
    case '\t':
      *out += "\\t";
      return;
    default:
      *out += "\\u00";
      *out += kHex[c >> 4];
      *out += kHex[c & 0xF];
  }
}

}  // namespace

bool AppendJsonString(std::string* out, std::string_view bytes) {
  bool valid = true;
  *out += '"';
  while (!bytes.empty()) {
    const auto c = static_cast<unsigned char>(bytes[0]);
    // These come before the UTF-8 test, which would take them for valid sequences of one byte and
    // copy them bare.
    if (c < 0x20 || c == '"' || c == '\\') {
      AppendEscaped(out, c);
      bytes.remove_prefix(1);
      continue;
    }
    if (const std::size_t length = Utf8SequenceAt(bytes); length != 0) {
      out->append(bytes.substr(0, length));
      bytes.remove_prefix(length);
      continue;
    }
    valid = false;
    *out += kReplacement;
    // E2 82 41 becomes one U+FFFD for E2 82, and 41 is then read afresh as "A".
    bytes.remove_prefix(Utf8MaximalSubpartAt(bytes));
  }
  *out += '"';
  return valid;
}

void AppendBase64(std::string* out, std::string_view bytes) {
  std::size_t k = 0;
  for (; k + 3 <= bytes.size(); k += 3) {
    // "Man" is 0x4D616E, cut into 19, 22, 5 and 46: "TWFu".
    const unsigned bits = static_cast<unsigned char>(bytes[k]) << 16 |
                          static_cast<unsigned char>(bytes[k + 1]) << 8 |
                          static_cast<unsigned char>(bytes[k + 2]);
    for (int shift = 18; shift >= 0; shift -= 6) {
      *out += kBase64[(bits >> shift) & 0x3F];
    }
  }
  const std::size_t left = bytes.size() - k;
  if (left == 0) return;
  unsigned bits = static_cast<unsigned char>(bytes[k]) << 16;
  // Missing bytes count as zero bits: "M" gives "TQ==", "Ma" gives "TWE=".
  if (left == 2) bits |= static_cast<unsigned char>(bytes[k + 1]) << 8;
  *out += kBase64[(bits >> 18) & 0x3F];
  *out += kBase64[(bits >> 12) & 0x3F];
  *out += left == 2 ? kBase64[(bits >> 6) & 0x3F] : '=';
  *out += '=';
}

}  // namespace kelto
