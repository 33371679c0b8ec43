// What the Windows host's files share among themselves: the code page that
// names become bytes in, the wide paths of the host calls, and the event
// that an ending console control event sets.
#pragma once

#include <windows.h>

#include <optional>
#include <string>
#include <string_view>

namespace kelto {

// ERROR_STOPPED_ON_SYMLINK: what an open of the run's own files gives for a
// reparse point (a symbolic link, a junction) that it will not go through.
inline constexpr DWORD kStoppedOnReparsePoint = 681;

// The code page that names are written in as bytes: the one that cmd.exe
// uses for a redirected DIR listing (the ANSI code page under wine).
UINT ListingCodePage();

// `name` in the listing's code page, or nothing when it holds a character
// that the code page cannot carry (no best-fit substitute, no default).
std::optional<std::string> ToListingBytes(std::wstring_view name);

// Bytes of the listing's code page as a wide string.
std::wstring FromListingBytes(std::string_view bytes);

// A wide name for a message: what the code page carries as bytes, every
// other character as U+XXXX.
std::string ShownWide(std::wstring_view name);

// A path for the host's calls: "\\?\" before a full path, so that no length
// limit and no trailing-dot rule applies; other paths unchanged.
std::wstring HostPath(std::wstring_view path);

// The current directory's path; false with `err` set when the host has
// none for it.
bool CurrentDirectoryWide(std::wstring& path, DWORD& err);

// Set by the console control handler on an ending event; null until
// PrepareHost has run.
HANDLE EndingEvent();

}  // namespace kelto
