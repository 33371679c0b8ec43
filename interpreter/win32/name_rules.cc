// How Windows sees names (name_rules.h): characters of the ANSI code page,
// and under cmd, letters of every script folded and short names listed.
#include "interpreter/name_rules.h"

#include <windows.h>

#include "platform/settings.h"
#include "platform/win32/host_win32.h"
#include "text/initials.h"

namespace kelto {

std::size_t FirstCharacter(std::string_view name) {
  if (name.empty()) return 0;
  const UINT page = ListingCodePage();
  if (page == CP_UTF8) return Utf8SequenceAt(name);
  if (::IsDBCSLeadByteEx(page, static_cast<BYTE>(name[0]))) {
    return name.size() >= 2 ? 2 : 0;
  }
  return 1;
}

bool CommandsFoldAndListShortNames() {
  return NamedInterpreter().has_value();
}

bool CommandsExpandPercent() {
  return NamedInterpreter().has_value();
}

std::string FoldedAsFileNames(std::string_view text) {
  std::wstring wide = FromListingBytes(text);
  if (!wide.empty()) {
    ::CharUpperBuffW(wide.data(), static_cast<DWORD>(wide.size()));
  }
  return ToListingBytes(wide).value_or(std::string(text));
}

namespace {

// `wide` in the normalization `form`; as it is when the host refuses it.
// The host's first answer is an estimate of the room: a call that finds it
// short says how much more to try with.
std::wstring Normalized(NORM_FORM form, const std::wstring& wide) {
  const int length = static_cast<int>(wide.size());
  int size = ::NormalizeString(form, wide.data(), length, nullptr, 0);
  for (int tries = 0; size > 0 && tries < 4; ++tries) {
    std::wstring normal(static_cast<std::size_t>(size), L'\0');
    const int made =
        ::NormalizeString(form, wide.data(), length, normal.data(), size);
    if (made > 0) {
      normal.resize(static_cast<std::size_t>(made));
      return normal;
    }
    if (::GetLastError() != ERROR_INSUFFICIENT_BUFFER) break;
    size = -made;
  }
  return wide;
}

// One run of characters that the code page carries, loosened: under a UTF-8
// code page the canonical steps around the host's upper-casing; the bytes
// as they are when the result is one the code page cannot carry.
void LoosenRun(std::string_view run, const Loosening& loosening,
               std::string& key) {
  std::wstring wide = FromListingBytes(run);
  const bool normal = loosening.normalize && ListingCodePage() == CP_UTF8;
  if (normal && loosening.ignore_case) wide = Normalized(NormalizationD, wide);
  if (loosening.ignore_case && !wide.empty()) {
    ::CharUpperBuffW(wide.data(), static_cast<DWORD>(wide.size()));
  }
  if (normal) wide = Normalized(NormalizationC, wide);
  key += ToListingBytes(wide).value_or(std::string(run));
}

}  // namespace

std::string LoosenedName(std::string_view name, const Loosening& loosening) {
  const std::string_view kept =
      loosening.ignore_extension ? WithoutExtension(name) : name;
  if (!loosening.ignore_case && !loosening.normalize) return std::string(kept);
  std::string key;
  const auto loosen = [&](std::string_view run, std::string& into) {
    LoosenRun(run, loosening, into);
  };
  // Under a UTF-8 code page a byte of no character stays as it is; every
  // byte of any other code page is a character.
  if (ListingCodePage() == CP_UTF8) {
    LoosenValidRuns(kept, key, loosen);
  } else {
    loosen(kept, key);
  }
  return key;
}

std::string_view LooseningRule() {
  return "host";
}

}  // namespace kelto
