// Preparing the Windows process: console control events as the ending
// signals, no error dialogs, and the directory lock as a named mutex.
#include "platform/host.h"

#include <windows.h>

#include <csignal>
#include <cstdint>
#include <cstdio>
#include <vector>

#include "platform/win32/host_win32.h"

namespace kelto {

namespace {

// The mutex that keeps one run per directory: this prefix and a hash of
// the directory's full path in capitals. Global, so that runs of other
// sessions see it too.
constexpr const wchar_t* kLockPrefix = L"Global\\kelto-directory-";

// After a close, logoff or shutdown event Windows ends the process as soon
// as the handler returns: the handler gives the run this long to end.
constexpr DWORD kCloseGraceMilliseconds = 4000;

HANDLE ending_event = nullptr;

// The signal number that the run records for a console control event.
int SignalFor(DWORD event) {
  switch (event) {
    case CTRL_C_EVENT:
      return SIGINT;
    case CTRL_BREAK_EVENT:
      return SIGBREAK;
    default:
      return SIGTERM;
  }
}

BOOL WINAPI OnControlEvent(DWORD event) {
  RecordEndingSignal(SignalFor(event));
  if (ending_event != nullptr) ::SetEvent(ending_event);
  if (event != CTRL_C_EVENT && event != CTRL_BREAK_EVENT) {
    ::Sleep(kCloseGraceMilliseconds);
  }
  return TRUE;
}

// FNV-1a over the path's UTF-16 units.
std::uint64_t HashOf(const std::wstring& text) {
  std::uint64_t hash = 14695981039346656037ull;
  for (wchar_t c : text) {
    hash ^= static_cast<std::uint16_t>(c);
    hash *= 1099511628211ull;
  }
  return hash;
}

}  // namespace

HANDLE EndingEvent() {
  return ending_event;
}

void PrepareHost() {
  // A drive that is not ready fails the call instead of asking the user.
  ::SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOOPENFILEERRORBOX);
  if (ending_event == nullptr) {
    ending_event = ::CreateEventW(nullptr, TRUE, FALSE, nullptr);
  }
  // A Ctrl-C ignored at start (the process attribute that a parent's
  // SetConsoleCtrlHandler(NULL, TRUE) hands down) never reaches a handler,
  // and stays ignored for the interpreter, which inherits the attribute.
  ::SetConsoleCtrlHandler(OnControlEvent, TRUE);
}

int EndingStatus(int) {
  return static_cast<int>(STATUS_CONTROL_C_EXIT);
}

DirectoryLock LockCurrentDirectory() {
  std::wstring path;
  DWORD err = 0;
  if (!CurrentDirectoryWide(path, err)) {
    return {LockState::kUnavailable, static_cast<int>(err)};
  }
  DWORD full = ::GetFullPathNameW(path.c_str(), 0, nullptr, nullptr);
  if (full > 0) {
    std::vector<wchar_t> whole(full + 1);
    DWORD length = ::GetFullPathNameW(
        path.c_str(), static_cast<DWORD>(whole.size()), whole.data(), nullptr);
    if (length > 0 && length < whole.size()) path.assign(whole.data(), length);
  }
  while (path.size() > 3 && path.back() == L'\\') path.pop_back();
  ::CharUpperBuffW(path.data(), static_cast<DWORD>(path.size()));
  wchar_t digits[17];
  std::swprintf(digits, 17, L"%016llx",
                static_cast<unsigned long long>(HashOf(path)));
  std::wstring name = std::wstring(kLockPrefix) + digits;
  // Not inherited: no interpreter holds the lock after the run.
  HANDLE mutex = ::CreateMutexW(nullptr, TRUE, name.c_str());
  if (mutex == nullptr) {
    return {LockState::kUnavailable, static_cast<int>(::GetLastError())};
  }
  if (::GetLastError() == ERROR_ALREADY_EXISTS) {
    ::CloseHandle(mutex);
    return {LockState::kBusy, static_cast<int>(ERROR_ALREADY_EXISTS)};
  }
  return {LockState::kHeld, 0};  // held open until the process ends
}

}  // namespace kelto
