// How a POSIX host sees names (name_rules.h): UTF-8, letters folded by
// nothing but DIR's ASCII rule, and no short names; loosened names by
// utf8proc.
#include "interpreter/name_rules.h"

#include <utf8proc.h>

#include <algorithm>
#include <cstdlib>
#include <memory>

#include "text/ascii.h"
#include "text/initials.h"

namespace kelto {

std::size_t FirstCharacter(std::string_view name) {
  return Utf8SequenceAt(name);
}

bool CommandsFoldAndListShortNames() {
  return false;
}

bool CommandsExpandPercent() {
  return false;
}

std::string FoldedAsFileNames(std::string_view text) {
  std::string folded(text);
  for (char& c : folded) c = AsciiUpper(c);
  return folded;
}

namespace {

// `text`, valid UTF-8, mapped by utf8proc with `options`; its bytes as they
// are when the library refuses it or has no memory for it.
std::string Mapped(std::string_view text, int options) {
  utf8proc_uint8_t* mapped = nullptr;
  const utf8proc_ssize_t length = utf8proc_map(
      reinterpret_cast<const utf8proc_uint8_t*>(text.data()),
      static_cast<utf8proc_ssize_t>(text.size()), &mapped,
      static_cast<utf8proc_option_t>(options));
  const std::unique_ptr<utf8proc_uint8_t, decltype(&std::free)> owned(
      mapped, &std::free);
  if (length < 0) return std::string(text);
  return std::string(reinterpret_cast<const char*>(mapped),
                     static_cast<std::size_t>(length));
}

constexpr int kNfc = UTF8PROC_STABLE | UTF8PROC_COMPOSE;
constexpr int kNfd = UTF8PROC_STABLE | UTF8PROC_DECOMPOSE;
constexpr int kFold = UTF8PROC_CASEFOLD;

// One run of valid characters, loosened: each step a call of its own. A
// run of ASCII alone, most names' whole, is its own NFC and NFD form, and
// its full case fold maps A to Z onto a to z (CaseFolding.txt has nothing
// else below U+0080): the library is not needed for it.
void LoosenRun(std::string_view run, const Loosening& loosening,
               std::string& key) {
  if (std::all_of(run.begin(), run.end(),
                  [](char c) { return static_cast<unsigned char>(c) < 0x80; })) {
    for (char c : run) key += loosening.ignore_case ? AsciiLower(c) : c;
    return;
  }
  if (loosening.ignore_case && loosening.normalize) {
    key += Mapped(Mapped(Mapped(run, kNfd), kFold), kNfc);
  } else if (loosening.ignore_case) {
    key += Mapped(run, kFold);
  } else if (loosening.normalize) {
    key += Mapped(run, kNfc);
  } else {
    key += run;
  }
}

}  // namespace

std::string LoosenedName(std::string_view name, const Loosening& loosening) {
  const std::string_view kept =
      loosening.ignore_extension ? WithoutExtension(name) : name;
  if (!loosening.ignore_case && !loosening.normalize) return std::string(kept);
  std::string key;
  key.reserve(kept.size());
  LoosenValidRuns(kept, key, [&](std::string_view run, std::string& into) {
    LoosenRun(run, loosening, into);
  });
  return key;
}

std::string_view LooseningRule() {
  return utf8proc_unicode_version();
}

}  // namespace kelto
