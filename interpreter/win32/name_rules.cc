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

}  // namespace kelto
