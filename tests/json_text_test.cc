// The byte rules of the view's JSON Lines: RFC 8259 strings, U+FFFD for
// each maximal subpart of invalid UTF-8 (as Python's "replace" decoding
// gives), and RFC 4648 base64.
#include "text/json_text.h"

#include <gtest/gtest.h>

#include <string>

namespace kelto {
namespace {

TEST(JsonTextTest, StringsAreEscapedAndInvalidBytesReplacedByMaximalSubparts) {
  const std::string kFffd = "\xEF\xBF\xBD";
  struct Case {
    std::string bytes;
    std::string json;
    bool valid;
  };
  const Case cases[] = {
      {"plain.txt", "\"plain.txt\"", true},
      {"a\"b\\c", "\"a\\\"b\\\\c\"", true},
      {std::string("\x00\x01\x1F\x7F", 4), "\"\\u0000\\u0001\\u001f\x7F\"", true},
      {"\b\f\n\r\t", "\"\\b\\f\\n\\r\\t\"", true},
      {"\xC3\xA9t\xC3\xA9", "\"\xC3\xA9t\xC3\xA9\"", true},
      {"\xF0\x9F\x98\x80", "\"\xF0\x9F\x98\x80\"", true},
      // A lone lead, a lone continuation, an overlong form, a surrogate,
      // beyond U+10FFFF, and sequences cut short: what Python's
      // bytes.decode('utf-8', 'replace') gives for each.
      {"a\xFF" "b", "\"a" + kFffd + "b\"", false},
      {"\x80\x80", "\"" + kFffd + kFffd + "\"", false},
      {"\xC0\xAF", "\"" + kFffd + kFffd + "\"", false},
      {"\xED\xA0\x80", "\"" + kFffd + kFffd + kFffd + "\"", false},
      {"\xF4\x90\x80\x80", "\"" + kFffd + kFffd + kFffd + kFffd + "\"", false},
      {"\xE2\x82", "\"" + kFffd + "\"", false},
      {"\xF0\x9F\x98z", "\"" + kFffd + "z\"", false},
      {"\xE2\x82\xE2\x82\xAC", "\"" + kFffd + "\xE2\x82\xAC\"", false},
  };
  for (const Case& c : cases) {
    std::string out;
    EXPECT_EQ(AppendJsonString(&out, c.bytes), c.valid) << c.json;
    EXPECT_EQ(out, c.json);
  }
}

TEST(JsonTextTest, Base64IsRfc4648WithPadding) {
  // The test vectors of RFC 4648, section 10, and bytes above 0x7F.
  const std::pair<std::string, std::string> cases[] = {
      {"", ""},           {"f", "Zg=="},          {"fo", "Zm8="},
      {"foo", "Zm9v"},    {"foob", "Zm9vYg=="},   {"fooba", "Zm9vYmE="},
      {"foobar", "Zm9vYmFy"}, {"\xFF\xFE\xFD", "//79"},
  };
  for (const auto& [bytes, base64] : cases) {
    std::string out;
    AppendBase64(&out, bytes);
    EXPECT_EQ(out, base64) << bytes;
  }
}

}  // namespace
}  // namespace kelto
