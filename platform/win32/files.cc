// The host's files on Windows: handles, GetLastError, the code page of names,
// and the open rules that keep a reparse point from being gone through.
#include <windows.h>

#include <algorithm>
#include <cstdio>
#include <vector>

#include "platform/diagnostics.h"
#include "platform/ending.h"
#include "platform/host_files.h"
#include "platform/win32/host_win32.h"

namespace kelto {

namespace {

// Every open shares reading, writing and deletion, as a POSIX open does;
// another process that holds the file without sharing makes the open fail
// (ERROR_SHARING_VIOLATION).
constexpr DWORD kShareAll =
    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

// Writes go out in pieces no larger than this, so that an ending event is
// seen between them.
constexpr std::size_t kWritePiece = 64 * 1024;

// Only the type changes here and in AsFile: no handle is duplicated, so both forms mean the same
// open handle and it must be closed just once.
HANDLE AsHandle(HostFile file) {
  return reinterpret_cast<HANDLE>(file);
}

HostFile AsFile(HANDLE handle) {
  return reinterpret_cast<HostFile>(handle);
}

// kTruncate and kCreate ask for the same access. They part only in OpenHostFile, which cuts the
// file for kTruncate and leaves its contents for kCreate.
DWORD AccessFor(OpenMode mode) {
  switch (mode) {
    case OpenMode::kRead:
      return GENERIC_READ;
    case OpenMode::kAppend:
      // Appending only: every write lands at the end, whoever else writes.
      return FILE_APPEND_DATA | FILE_READ_ATTRIBUTES | SYNCHRONIZE;
    case OpenMode::kTruncate:
    case OpenMode::kCreate:
      return GENERIC_WRITE | FILE_READ_ATTRIBUTES;
  }
  return GENERIC_READ;
}

// Whether `path` names a reparse point itself (not followed).
bool IsReparsePoint(const std::wstring& path) {
  // GetFileAttributesW reports on the link itself and not on its target, which is what makes this
  // test possible without opening anything.
  DWORD attributes = ::GetFileAttributesW(path.c_str());
  return attributes != INVALID_FILE_ATTRIBUTES &&
         (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
}

// `info` may be null. A disk handle without it is kOther, so a result of kRegular or kDirectory
// implies that `info` was filled in, and OpenHostFile relies on that.
FileKind KindOf(HANDLE handle, const BY_HANDLE_FILE_INFORMATION* info) {
  switch (::GetFileType(handle)) {
    case FILE_TYPE_CHAR:
      return FileKind::kDevice;
    case FILE_TYPE_PIPE:
      return FileKind::kFifo;
    case FILE_TYPE_DISK:
      if (info == nullptr) return FileKind::kOther;
      return (info->dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0
                 ? FileKind::kDirectory
                 : FileKind::kRegular;
    default:
      return FileKind::kOther;
  }
}

}  // namespace

UINT ListingCodePage() {
  return ::GetACP();
}

// Converts all of `name` or nothing: a character that the code page cannot carry gives nullopt,
// never a lossy name. The first call measures, the second fills a string of exactly that size.
std::optional<std::string> ToListingBytes(std::wstring_view name) {
  // WideCharToMultiByte returns 0 for a length of 0, which would look like a failure below.
  if (name.empty()) return std::string();
  const UINT page = ListingCodePage();
  const int length = static_cast<int>(name.size());
  // UTF-8 carries every character but knows no default character; every
  // other code page is asked for no best-fit substitute and says when it
  // had to put its default character in.
  const bool utf8 = page == CP_UTF8;
  DWORD flags = utf8 ? WC_ERR_INVALID_CHARS : WC_NO_BEST_FIT_CHARS;
  BOOL used_default = FALSE;
  // For UTF-8 the call rejects a pointer here, so it gets null and an unpaired surrogate shows as
  // a size of 0 instead. For other code pages the size is positive even when a character was
  // replaced, and only this flag tells.
  BOOL* used = utf8 ? nullptr : &used_default;
  int size = ::WideCharToMultiByte(page, flags, name.data(), length, nullptr, 0,
                                   nullptr, used);
  if (size <= 0 || used_default) return std::nullopt;
  std::string bytes(static_cast<std::size_t>(size), '\0');
  ::WideCharToMultiByte(page, flags, name.data(), length, bytes.data(), size,
                        nullptr, used);
  if (used_default) return std::nullopt;
  return bytes;
}

// The way back from ToListingBytes. With flags of 0, malformed bytes are converted to something
// instead of failing the call. A conversion that does fail gives an empty string, the same as
// empty input.
std::wstring FromListingBytes(std::string_view bytes) {
  if (bytes.empty()) return std::wstring();
  const int length = static_cast<int>(bytes.size());
  int size = ::MultiByteToWideChar(ListingCodePage(), 0, bytes.data(), length,
                                   nullptr, 0);
  if (size <= 0) return std::wstring();
  std::wstring wide(static_cast<std::size_t>(size), L'\0');
  ::MultiByteToWideChar(ListingCodePage(), 0, bytes.data(), length, wide.data(),
                        size);
  return wide;
}

// Converts one unit at a time, so that one uncarriable character does not cost the rest of the
// name: on code page 1252, "a" followed by the character 4E2D comes out as "aU+4E2D".
std::string ShownWide(std::wstring_view name) {
  std::string shown;
  for (wchar_t c : name) {
    if (std::optional<std::string> bytes = ToListingBytes({&c, 1})) {
      shown += ShownName(*bytes);
    } else {
      // wchar_t has 16 bits on Windows, so the text is at most "U+", four digits and the
      // terminator: 7 of the 8 bytes.
      char code[8];
      std::snprintf(code, sizeof code, "U+%04X", static_cast<unsigned>(c));
      shown += code;
    }
  }
  return shown;
}

// Adds the prefix that lifts the usual path length limit: C:\work becomes \\?\C:\work. Windows
// does not normalize a prefixed path, so "." or "/" within it would be taken literally. A relative
// path, or one with the prefix already, comes back unchanged.
std::wstring HostPath(std::wstring_view path) {
  constexpr std::wstring_view kLong = L"\\\\?\\";
  constexpr std::wstring_view kUnc = L"\\\\?\\UNC\\";
  if (path.size() >= 3 && path[1] == L':' && path[2] == L'\\') {
    return std::wstring(kLong) + std::wstring(path);
  }
  if (path.size() >= 2 && path[0] == L'\\' && path[1] == L'\\' &&
      path.substr(0, kLong.size()) != kLong) {
    // kUnc ends in its own backslash, so the two leading ones are dropped: \\server\share becomes
    // \\?\UNC\server\share.
    return std::wstring(kUnc) + std::wstring(path.substr(2));
  }
  return std::wstring(path);
}

// GetStdHandle makes no copy: closing this handle closes the stream for the whole process. The
// same holds for the two below.
HostFile StandardInput() {
  return AsFile(::GetStdHandle(STD_INPUT_HANDLE));
}

HostFile StandardOutput() {
  return AsFile(::GetStdHandle(STD_OUTPUT_HANDLE));
}

HostFile StandardError() {
  return AsFile(::GetStdHandle(STD_ERROR_HANDLE));
}

// The order protects existing contents: open without emptying, refuse a link, refuse a second
// name, and only then cut. On success the caller owns the handle; each failure after the open
// closes it here and returns kNoFile with the code.
Opened OpenHostFile(std::string_view name, OpenMode mode,
                    CutWatcher* watcher) {
  const std::wstring path = FromListingBytes(name);
  // kTruncate also uses OPEN_ALWAYS, because a disposition that empties the file would do so
  // before the checks below and before the watcher is told.
  const DWORD disposition =
      mode == OpenMode::kRead ? OPEN_EXISTING : OPEN_ALWAYS;
  // FILE_FLAG_OPEN_REPARSE_POINT opens a reparse point itself, which is then
  // refused: its target may lie anywhere.
  HANDLE handle = ::CreateFileW(
      path.c_str(), AccessFor(mode), kShareAll, nullptr, disposition,
      FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (handle == INVALID_HANDLE_VALUE) {
    // Fetched first, since the call in IsReparsePoint can overwrite the thread's last error. The
    // CloseHandle calls further down are ordered after GetLastError for the same reason.
    DWORD err = ::GetLastError();
    // A directory link is a directory entry, which a plain open refuses.
    if (err == ERROR_ACCESS_DENIED && IsReparsePoint(path)) {
      err = kStoppedOnReparsePoint;
    }
    return {kNoFile, static_cast<int>(err), FileKind::kOther, 0};
  }
  // Filled in for disk handles only. Each later use is guarded by `disk` or by kRegular, which a
  // pipe or device never gets.
  BY_HANDLE_FILE_INFORMATION info;
  const bool disk = ::GetFileType(handle) == FILE_TYPE_DISK;
  if (disk && !::GetFileInformationByHandle(handle, &info)) {
    DWORD err = ::GetLastError();
    ::CloseHandle(handle);
    return {kNoFile, static_cast<int>(err), FileKind::kOther, 0};
  }
  if (disk && (info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
    ::CloseHandle(handle);
    return {kNoFile, static_cast<int>(kStoppedOnReparsePoint), FileKind::kOther,
            0};
  }
  FileKind kind = KindOf(handle, disk ? &info : nullptr);
  // Only writing is refused; a file with several names may still be read.
  if (kind == FileKind::kRegular && mode != OpenMode::kRead &&
      info.nNumberOfLinks > 1) {
    // Another name of the same file may lie anywhere, as a link's target.
    ::CloseHandle(handle);
    return {kNoFile, static_cast<int>(ERROR_TOO_MANY_LINKS), FileKind::kOther,
            0};
  }
  long long size = 0;
  if (kind == FileKind::kRegular) {
    // The high half is widened before the shift, as shifting a 32-bit value by 32 is undefined.
    // High 1 and low 5 give 4294967301.
    size = static_cast<long long>(
        (static_cast<unsigned long long>(info.nFileSizeHigh) << 32) |
        info.nFileSizeLow);
    // The watcher is told even when the file is already empty and no cut follows; NotCut is called
    // only when a cut was tried and failed.
    if (mode == OpenMode::kTruncate && watcher != nullptr) {
      watcher->BeforeCut(AsFile(handle));
    }
    if (mode == OpenMode::kTruncate && size != 0) {
      if (int err = CutHostFile(AsFile(handle), 0); err != 0) {
        if (watcher != nullptr) watcher->NotCut(AsFile(handle));
        ::CloseHandle(handle);
        return {kNoFile, err, FileKind::kOther, 0};
      }
      size = 0;
    }
  }
  return {AsFile(handle), 0, kind, size};
}

// Makes a single read, which may return fewer bytes than asked for. A count of 0 with error 0
// means the end.
ReadResult ReadHostFile(HostFile file, void* buffer, std::size_t size) {
  PollSignal();
  DWORD got = 0;
  // ReadFile takes a 32-bit count. A plain cast would turn 4 GiB into 0, and the empty read would
  // pass for the end of the file.
  DWORD want = size > MAXDWORD ? MAXDWORD : static_cast<DWORD>(size);
  if (!::ReadFile(AsHandle(file), buffer, want, &got, nullptr)) {
    DWORD err = ::GetLastError();
    // A pipe whose writer has gone is at its end.
    if (err == ERROR_BROKEN_PIPE || err == ERROR_HANDLE_EOF) return {0, 0};
    return {0, static_cast<int>(err)};
  }
  return {got, 0};
}

// `done` is returned on failure too, so the caller knows how much went out. 150000 bytes go as
// 65536, 65536 and 18928 when each write is complete.
WriteResult WriteAll(HostFile file, std::string_view bytes) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    // Checked before the first piece as well, so a signal already pending writes nothing. The
    // `true` sets this ending apart from a failed write.
    if (PendingSignal() != 0) {
      return {done, static_cast<int>(ERROR_OPERATION_ABORTED), true};
    }
    DWORD piece =
        static_cast<DWORD>(std::min(bytes.size() - done, kWritePiece));
    DWORD put = 0;
    if (!::WriteFile(AsHandle(file), bytes.data() + done, piece, &put,
                     nullptr)) {
      return {done, static_cast<int>(::GetLastError()), false};
    }
    // A write that succeeds with no bytes would repeat this loop forever, so it is reported as a
    // full disk.
    if (put == 0) return {done, static_cast<int>(ERROR_DISK_FULL), false};
    done += put;
  }
  return {done, 0, false};
}

int CloseHostFile(HostFile file) {
  return ::CloseHandle(AsHandle(file)) ? 0 : static_cast<int>(::GetLastError());
}

// The stamp is the size and the last write time, the latter as the raw 64-bit FILETIME count. *err
// is set only when nothing is returned.
std::optional<FileStamp> StampOfHostFile(HostFile file, int* err) {
  BY_HANDLE_FILE_INFORMATION info;
  if (!::GetFileInformationByHandle(AsHandle(file), &info)) {
    *err = static_cast<int>(::GetLastError());
    return std::nullopt;
  }
  auto join = [](DWORD high, DWORD low) {
    return static_cast<long long>(
        (static_cast<unsigned long long>(high) << 32) | low);
  };
  return FileStamp{join(info.nFileSizeHigh, info.nFileSizeLow),
                   join(info.ftLastWriteTime.dwHighDateTime,
                        info.ftLastWriteTime.dwLowDateTime)};
}

int RewindHostFile(HostFile file) {
  LARGE_INTEGER start;
  start.QuadPart = 0;
  return ::SetFilePointerEx(AsHandle(file), start, nullptr, FILE_BEGIN)
             ? 0
             : static_cast<int>(::GetLastError());
}

// ReOpenFile works from the handle and not from a name, so the cut reaches the same file even if
// it was renamed meanwhile. The position of `file` does not move.
int CutHostFile(HostFile file, long long length) {
  // A handle that only appends may not set the file's end: a second handle
  // with write access is opened on the same file for the cut.
  HANDLE writer = ::ReOpenFile(AsHandle(file), GENERIC_WRITE, kShareAll,
                               FILE_FLAG_OPEN_REPARSE_POINT);
  if (writer == INVALID_HANDLE_VALUE) return static_cast<int>(::GetLastError());
  FILE_END_OF_FILE_INFO end;
  end.EndOfFile.QuadPart = length;
  int err = 0;
  if (!::SetFileInformationByHandle(writer, FileEndOfFileInfo, &end,
                                    sizeof end)) {
    err = static_cast<int>(::GetLastError());
  }
  ::CloseHandle(writer);
  return err;
}

// Character devices include NUL and serial ports; GetConsoleMode succeeds only for a console.
bool IsTerminal(HostFile file) {
  DWORD mode;
  return ::GetFileType(AsHandle(file)) == FILE_TYPE_CHAR &&
         ::GetConsoleMode(AsHandle(file), &mode);
}

// Compares volume serial number and file index, so different spellings of a path match. `name` is
// opened without following a link, so a link to the file does not count as the file. What cannot
// be opened or queried is not the same.
bool IsSameFile(HostFile file, std::string_view name) {
  const std::wstring path = FromListingBytes(name);
  HANDLE named = ::CreateFileW(
      path.c_str(), FILE_READ_ATTRIBUTES, kShareAll, nullptr, OPEN_EXISTING,
      FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (named == INVALID_HANDLE_VALUE) return false;
  // The && chain reads these only after both queries have succeeded. `named` stays open until the
  // comparison is done, which keeps its index from being reused.
  BY_HANDLE_FILE_INFORMATION a, b;
  bool same = ::GetFileInformationByHandle(named, &a) &&
              ::GetFileInformationByHandle(AsHandle(file), &b) &&
              a.dwVolumeSerialNumber == b.dwVolumeSerialNumber &&
              a.nFileIndexHigh == b.nFileIndexHigh &&
              a.nFileIndexLow == b.nFileIndexLow;
  ::CloseHandle(named);
  return same;
}

std::string ErrorText(int err) {
  // FormatMessageA allocates this buffer itself, so it must go back through LocalFree.
  char* text = nullptr;
  DWORD length = ::FormatMessageA(FORMAT_MESSAGE_ALLOCATE_BUFFER |
                                      FORMAT_MESSAGE_FROM_SYSTEM |
                                      FORMAT_MESSAGE_IGNORE_INSERTS,
                                  nullptr, static_cast<DWORD>(err), 0,
                                  reinterpret_cast<char*>(&text), 0, nullptr);
  std::string shown;
  if (length > 0 && text != nullptr) shown.assign(text, length);
  if (text != nullptr) ::LocalFree(text);
  // System texts end in a period and a line break: "Access is denied.\r\n" becomes "Access is
  // denied", which callers can continue within a sentence.
  while (!shown.empty() && (shown.back() == '\n' || shown.back() == '\r' ||
                            shown.back() == ' ' || shown.back() == '.')) {
    shown.pop_back();
  }
  if (shown.empty()) shown = "error " + std::to_string(err);
  return shown;
}

std::optional<FileKind> KindOfPath(std::string_view path, int* err) {
  const DWORD attributes =
      ::GetFileAttributesW(HostPath(FromListingBytes(path)).c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) {
    *err = static_cast<int>(::GetLastError());
    return std::nullopt;
  }
  // Tested before the directory bit, because a junction or directory link carries both and would
  // otherwise count as a plain directory.
  if ((attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) return FileKind::kLink;
  if ((attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
    return FileKind::kDirectory;
  }
  if ((attributes & FILE_ATTRIBUTE_DEVICE) != 0) return FileKind::kDevice;
  return FileKind::kRegular;
}

// ERROR_DIRECTORY and ERROR_INVALID_NAME count as missing too: nothing can exist under such a
// path.
bool IsMissingError(int err) {
  return err == ERROR_FILE_NOT_FOUND || err == ERROR_PATH_NOT_FOUND ||
         err == ERROR_DIRECTORY || err == ERROR_INVALID_NAME;
}

// This code and the one in IsSecondNameError are what OpenHostFile puts in when it refuses a file
// that the system was able to open.
bool IsLinkError(int err) {
  return err == static_cast<int>(kStoppedOnReparsePoint);
}

bool IsSecondNameError(int err) {
  return err == static_cast<int>(ERROR_TOO_MANY_LINKS);
}

bool CurrentDirectoryWide(std::wstring& path, DWORD& err) {
  DWORD size = ::GetCurrentDirectoryW(0, nullptr);
  std::vector<wchar_t> buffer(size + 1);
  DWORD got =
      ::GetCurrentDirectoryW(static_cast<DWORD>(buffer.size()), buffer.data());
  // On success `got` excludes the terminator; when the buffer is too small it is the size needed.
  // The second test therefore catches a directory that grew longer between the two calls.
  if (got == 0 || got >= buffer.size()) {
    err = ::GetLastError();
    return false;
  }
  path.assign(buffer.data(), got);
  return true;
}

std::optional<std::string> CurrentDirectoryPath(int* err) {
  std::wstring wide;
  DWORD host_err = 0;
  if (!CurrentDirectoryWide(wide, host_err)) {
    *err = static_cast<int>(host_err);
    return std::nullopt;
  }
  std::optional<std::string> path = ToListingBytes(wide);
  // ToListingBytes gives no reason for its failure, so a code is supplied here and *err is set on
  // both failing paths.
  if (!path) *err = static_cast<int>(ERROR_NO_UNICODE_TRANSLATION);
  return path;
}

std::string_view NameUnit() {
  return "character";
}

}  // namespace kelto
