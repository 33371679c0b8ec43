// The byte rules of the view's JSON Lines: a string as RFC 8259 writes it,
// with each invalid UTF-8 stretch (RFC 3629) as one U+FFFD per maximal
// subpart, and base64 (RFC 4648, section 4, with padding) for the exact
// bytes beside a string that was not valid.
#pragma once

#include <string>
#include <string_view>

namespace kelto {

// Appends `bytes` to `*out` as a JSON string, quotes included: '"', '\' and
// U+0000 to U+001F escaped. Returns whether `bytes` were valid UTF-8 (when
// not, each maximal subpart of an invalid stretch became U+FFFD).
bool AppendJsonString(std::string* out, std::string_view bytes);

// Appends the base64 of `bytes` to `*out`.
void AppendBase64(std::string* out, std::string_view bytes);

}  // namespace kelto
