// Preparing the Windows process: console control events as the ending
// signals, no error dialogs, and the directory lock as a named mutex.
#include "platform/host.h"

#include <windows.h>

#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "platform/command_host.h"
#include "platform/diagnostics.h"
#include "platform/directories.h"
#include "platform/directory_lock.h"
#include "platform/ending.h"
#include "platform/settings.h"
#include "platform/win32/host_win32.h"

namespace kelto {

namespace {

// The mutex that keeps one run per directory: this prefix and the
// directory's identity, its volume's serial number and its file id, so that
// its path in another letter case, its short form or another mapping of it
// name the same lock. Global, so that runs of other sessions see it too.
constexpr const wchar_t* kLockPrefix = L"Global\\kelto-directory-";

// How long a run tries again for a lock that a view may hold for a moment,
// and how long it waits between tries.
constexpr int kLockTries = 50;
constexpr DWORD kLockPauseMilliseconds = 20;

// What cmd.exe says when it is asked to work in a UNC directory, in kelto's
// words.
constexpr std::string_view kUncRefused =
    "the command interpreter cannot work in a UNC directory; map a drive "
    "letter";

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

// The identity of the directory `dir`: its volume and file id; nothing
// with `err` set when it cannot be had.
std::optional<BY_HANDLE_FILE_INFORMATION> DirectoryIdentity(
    const std::wstring& dir, int* err) {
  HANDLE directory = ::CreateFileW(
      dir.c_str(), FILE_READ_ATTRIBUTES,
      FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
      OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (directory == INVALID_HANDLE_VALUE) {
    *err = static_cast<int>(::GetLastError());
    return std::nullopt;
  }
  BY_HANDLE_FILE_INFORMATION info;
  const bool known = ::GetFileInformationByHandle(directory, &info);
  if (!known) *err = static_cast<int>(::GetLastError());
  ::CloseHandle(directory);
  if (!known) return std::nullopt;
  return info;
}

// The name of the mutex of the directory `dir`, or nothing with *err set
// when the directory cannot be opened to learn its identity.
std::optional<std::wstring> LockName(int* err, const std::wstring& dir = L".") {
  const std::optional<BY_HANDLE_FILE_INFORMATION> info =
      DirectoryIdentity(dir, err);
  if (!info) return std::nullopt;
  wchar_t identity[32];
  std::swprintf(identity, 32, L"%08lx-%08lx%08lx",
                static_cast<unsigned long>(info->dwVolumeSerialNumber),
                static_cast<unsigned long>(info->nFileIndexHigh),
                static_cast<unsigned long>(info->nFileIndexLow));
  return std::wstring(kLockPrefix) + identity;
}

// Whether `path` is a UNC path (\\server\share, or \\?\UNC\...).
bool IsUncPath(std::string_view path) {
  if (path.rfind("\\\\?\\", 0) == 0 || path.rfind("\\\\.\\", 0) == 0) {
    return path.size() >= 8 &&
           (path.substr(4, 4) == "UNC\\" || path.substr(4, 4) == "unc\\");
  }
  return path.size() >= 2 && (path[0] == '\\' || path[0] == '/') &&
         (path[1] == '\\' || path[1] == '/');
}

// Whether `path` is absolute: a drive letter and a root, or a UNC path.
bool IsAbsolutePath(std::string_view path) {
  if (IsUncPath(path)) return true;
  return path.size() >= 3 && path[1] == ':' &&
         (path[2] == '\\' || path[2] == '/');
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

// A standard output that was closed has no handle, or one that takes no
// write (wine hands one of the disk's type that refuses even a write of no
// bytes): an answer that writes nothing would not notice otherwise.
int ClosedStandardOutputError() {
  const HANDLE output = ::GetStdHandle(STD_OUTPUT_HANDLE);
  if (output == nullptr || output == INVALID_HANDLE_VALUE) {
    return static_cast<int>(ERROR_INVALID_HANDLE);
  }
  DWORD written = 0;
  if (!::WriteFile(output, "", 0, &written, nullptr)) {
    return static_cast<int>(::GetLastError());
  }
  return 0;
}

int EndingStatus(int) {
  return static_cast<int>(STATUS_CONTROL_C_EXIT);
}

DirectoryLock LockCurrentDirectory() {
  return LockDirectory(".");
}

DirectoryLock LockDirectory(const std::string& dir) {
  int err = 0;
  std::optional<std::wstring> name = LockName(&err, FromListingBytes(dir));
  if (!name) return {LockState::kUnavailable, err};
  for (int k = 0; k < kLockTries; ++k) {
    // Not inherited: no interpreter holds the lock after the run.
    HANDLE mutex = ::CreateMutexW(nullptr, TRUE, name->c_str());
    if (mutex == nullptr) {
      return {LockState::kUnavailable, static_cast<int>(::GetLastError())};
    }
    if (::GetLastError() != ERROR_ALREADY_EXISTS) {
      return {LockState::kHeld, 0};  // held open until the process ends
    }
    ::CloseHandle(mutex);
    ::Sleep(kLockPauseMilliseconds);
  }
  return {LockState::kBusy, static_cast<int>(ERROR_ALREADY_EXISTS)};
}

DirectoryLock TestCurrentDirectoryLock() {
  int err = 0;
  std::optional<std::wstring> name = LockName(&err);
  if (!name) return {LockState::kUnavailable, err};
  HANDLE mutex = ::OpenMutexW(SYNCHRONIZE, FALSE, name->c_str());
  if (mutex != nullptr) {
    ::CloseHandle(mutex);
    return {LockState::kBusy, static_cast<int>(ERROR_ALREADY_EXISTS)};
  }
  DWORD error = ::GetLastError();
  if (error == ERROR_FILE_NOT_FOUND) return {LockState::kHeld, 0};
  return {LockState::kUnavailable, static_cast<int>(error)};
}

void AnchorInterpreter() {
  const std::optional<std::string> comspec = NamedInterpreter();
  if (!comspec || IsAbsolutePath(*comspec)) return;
  const std::wstring relative = FromListingBytes(*comspec);
  DWORD size = ::GetFullPathNameW(relative.c_str(), 0, nullptr, nullptr);
  if (size == 0) return;
  std::vector<wchar_t> full(size + 1);
  DWORD length = ::GetFullPathNameW(
      relative.c_str(), static_cast<DWORD>(full.size()), full.data(), nullptr);
  if (length == 0 || length >= full.size()) return;
  ::SetEnvironmentVariableW(L"COMSPEC", full.data());
  if (std::optional<std::string> bytes =
          ToListingBytes(std::wstring_view(full.data(), length))) {
    ::_putenv_s("COMSPEC", bytes->c_str());
  }
}

std::optional<std::string> EnterDirectory(const std::string& dir,
                                          bool interpreter) {
  if (dir.empty()) return ErrorText(ERROR_PATH_NOT_FOUND);
  if (interpreter && IsUncPath(dir)) return std::string(kUncRefused);
  const std::wstring path = FromListingBytes(dir);
  if (!::SetCurrentDirectoryW(path.c_str())) {
    return ErrorText(static_cast<int>(::GetLastError()));
  }
  return std::nullopt;
}

std::optional<std::string> AbsolutePath(const std::string& path) {
  const std::wstring relative = FromListingBytes(path);
  const DWORD size = ::GetFullPathNameW(relative.c_str(), 0, nullptr, nullptr);
  if (size == 0) return std::nullopt;
  std::vector<wchar_t> full(size + 1);
  const DWORD length = ::GetFullPathNameW(
      relative.c_str(), static_cast<DWORD>(full.size()), full.data(), nullptr);
  if (length == 0 || length >= full.size()) return std::nullopt;
  return ToListingBytes(std::wstring_view(full.data(), length));
}

std::optional<std::string> CannotWriteInto(const std::string& dir) {
  const std::wstring wide = FromListingBytes(dir);
  const DWORD attributes = ::GetFileAttributesW(wide.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) {
    return ErrorText(static_cast<int>(::GetLastError()));
  }
  if ((attributes & FILE_ATTRIBUTE_DIRECTORY) == 0) {
    return ErrorText(ERROR_DIRECTORY);
  }
  // Whether a file may be made there is known only by making one.
  const std::wstring probe = wide + L"\\kelto-probe.tmp";
  HANDLE file = ::CreateFileW(
      probe.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
      FILE_ATTRIBUTE_TEMPORARY | FILE_FLAG_DELETE_ON_CLOSE, nullptr);
  if (file == INVALID_HANDLE_VALUE) {
    const DWORD err = ::GetLastError();
    if (err != ERROR_FILE_EXISTS) return ErrorText(static_cast<int>(err));
    return std::nullopt;
  }
  ::CloseHandle(file);
  return std::nullopt;
}

bool SameDirectory(const std::string& a, const std::string& b) {
  int err = 0;
  const auto x = DirectoryIdentity(FromListingBytes(a), &err);
  const auto y = DirectoryIdentity(FromListingBytes(b), &err);
  return x && y && x->dwVolumeSerialNumber == y->dwVolumeSerialNumber &&
         x->nFileIndexHigh == y->nFileIndexHigh &&
         x->nFileIndexLow == y->nFileIndexLow;
}

char PathSeparator() {
  return '\\';
}

std::size_t LongestCommand() {
  return 8191;
}

bool IsClosedPipeError(int err) {
  return err == ERROR_NO_DATA || err == ERROR_BROKEN_PIPE;
}

void EndOnClosedPipe() {
  ::ExitProcess(141);
}

}  // namespace kelto
