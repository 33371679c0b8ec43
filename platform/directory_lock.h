// The lock that keeps one run per directory, and the test of it that a view
// makes.
#pragma once

#include <string>

namespace kelto {

enum class LockState {
  kHeld,        // this run holds the lock until it ends
  kBusy,        // another run holds it
  kUnavailable  // it cannot be taken; the run goes on without it
};

struct DirectoryLock {
  LockState state;
  int err;  // the host's error code behind kUnavailable
};

// Takes an exclusive lock on the current directory itself for the rest of
// the run. A lock found busy is tried again for up to a second, so that a
// view that only tests it never turns a run away. It creates no file and
// takes no file number, and no interpreter inherits it (on POSIX a flock of
// the directory, closed on exec; on Windows a named mutex derived from the
// directory's identity, its volume and file id, so that every spelling of
// its path names one lock).
DirectoryLock LockCurrentDirectory();

// The same lock, on the directory `dir` (where a run's files go), as it is
// named from the current directory.
DirectoryLock LockDirectory(const std::string& dir);

// Tests whether a run holds the current directory's lock, and holds
// nothing after it: kHeld means that no run holds it. On POSIX a shared
// flock taken without waiting and released at once; on Windows the run's
// mutex opened, never created.
DirectoryLock TestCurrentDirectoryLock();

}  // namespace kelto
