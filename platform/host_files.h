// The host's files, as the rest of the platform layer uses them: one small
// set of calls, implemented once per host (posix/files.cc, win32/files.cc).
// Every call reports a fault as the host's own error code (errno on POSIX,
// GetLastError on Windows); failure.h maps those codes to failure numbers.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace kelto {

// An open file of the host: a descriptor on POSIX, a handle on Windows.
using HostFile = std::intptr_t;
inline constexpr HostFile kNoFile = -1;

HostFile StandardInput();
HostFile StandardOutput();
HostFile StandardError();

enum class OpenMode {
  kRead,      // from the start
  kAppend,    // writing at the end, created when absent
  kTruncate,  // writing, created when absent, cut to zero length
  kCreate     // writing, created when absent, left as it is
};

enum class FileKind {
  kRegular,
  kDirectory,
  kFifo,
  kSocket,
  kDevice,
  kLink,  // a symbolic link (a reparse point on Windows), as KindOfPath sees
  kOther
};

struct Opened {
  HostFile file;   // kNoFile when the open failed
  int err;         // the host's error code when it failed, else 0
  FileKind kind;   // what the open file is
  long long size;  // its size, for a regular file
};

// Told of the cut of a regular file that OpenHostFile opens to cut
// (kTruncate): just before the cut, with the open file, and when the cut
// then did not happen (an error, an ending signal), before it is closed.
class CutWatcher {
 public:
  virtual void BeforeCut(HostFile file) = 0;
  virtual void NotCut(HostFile file) = 0;

 protected:
  ~CutWatcher() = default;
};

// Opens `name` as `mode` asks. A symbolic link (a reparse point on Windows)
// is never followed: the open fails with an error that IsLinkError knows;
// for writing, a regular file with another name fails with one that
// IsSecondNameError knows, left as it was.
// A FIFO with nobody at its other end neither holds the open nor a read: for
// writing the open fails, for reading the file is at its end.
Opened OpenHostFile(std::string_view name, OpenMode mode,
                    CutWatcher* watcher = nullptr);

struct ReadResult {
  std::size_t got;  // bytes read; 0 at the end
  int err;          // 0, or the host's error code
};

// Reads up to `size` bytes. An ending signal that cuts a blocked read short
// throws Interrupted (host.h); so does one that cuts a blocked open short.
ReadResult ReadHostFile(HostFile file, void* buffer, std::size_t size);

struct WriteResult {
  std::size_t done;  // bytes written
  int err;           // 0 when all were written, else the host's error code
  bool interrupted;  // an ending signal cut a blocked write short
};

// Writes all of `bytes`, retrying after interrupted calls and partial
// writes, so that no caller loops on its own. Stops early when an ending
// signal asks the run to end, so that a write blocked on a pipe cannot hold
// the run. A write that takes nothing counts as a full disk.
WriteResult WriteAll(HostFile file, std::string_view bytes);

// Closes `file`; 0, or the host's error code of a fault that the close
// reports (a delayed write).
int CloseHostFile(HostFile file);

// The size and the modification time of an open file, to tell whether it
// changed while it was read.
struct FileStamp {
  long long size;
  long long modified;  // in the host's finest unit
  bool operator==(const FileStamp&) const = default;
};
std::optional<FileStamp> StampOfHostFile(HostFile file, int* err);

// Moves the reading position of `file` back to its start; 0, or the host's
// error code.
int RewindHostFile(HostFile file);

// Cuts the open file to `length` bytes; 0, or the host's error code.
int CutHostFile(HostFile file, long long length);

// Whether the open file is a terminal (a console on Windows).
bool IsTerminal(HostFile file);

// Whether the screen behind `file` can be cleared: on POSIX a terminal
// whose TERM is set and not "dumb", on Windows a real console.
bool CanClearScreen(HostFile file);

// Clears that screen and homes the cursor; true when an ending signal cut
// it short.
bool ClearTerminalScreen(HostFile file);

// What ends a line on a terminal: LF on POSIX (the terminal adds the CR),
// CR LF on Windows.
std::string_view TerminalLineEnd();

// Reads one key from the terminal on the standard input, switched to single
// keys without echo for the read and restored after it. Returns the ending
// signal that cut the wait short, or 0.
int ReadOneKey();

// Whether the open file is the file that `name` names (a link there is not
// followed); false when `name` does not exist.
bool IsSameFile(HostFile file, std::string_view name);

// What `path` names now, looked at without following a symbolic link (a
// reparse point on Windows), which is kLink itself; nothing, with *err set,
// when it cannot be looked at.
std::optional<FileKind> KindOfPath(std::string_view path, int* err);

// Whether `err` says that a path names nothing (any more): the entry or a
// directory on its way is missing, or what stands there is no directory.
bool IsMissingError(int err);

// Whether `err` is what an open gives for a symbolic link it will not follow.
bool IsLinkError(int err);

// True when `err` is what an open for writing gives for a regular file
// with more than one name (a hard link): it is refused as a link is, before
// anything is cut or written.
bool IsSecondNameError(int err);

// The current directory's path as the host writes it, or nothing with *err
// set.
std::optional<std::string> CurrentDirectoryPath(int* err);

// What a name is made of on this host, as a message says it: "byte" on
// POSIX, "character" on Windows.
std::string_view NameUnit();

}  // namespace kelto
