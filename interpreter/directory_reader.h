// The host's reading of directories, under every walk: open the top, open a
// subdirectory of the innermost open directory, read it, close it. Each
// host has its own (posix/directory_chain.cc, win32/directory_reader.cc).
// Nothing here knows what a listing is: each step returns what became of
// it with the host's error, never a failure.
#pragma once

#include <cstddef>
#include <memory>
#include <string>

#include "interpreter/directory_entries.h"
#include "text/prune_rule.h"

namespace kelto {

enum class DirectoryStep : unsigned char {
  kDone,          // the step succeeded
  kOpenFailed,    // the directory could not be opened
  kReadFailed,    // it opened, but could not be read whole
  kCycle,         // it is one of the directories above it: not opened
  kNoDescriptor,  // no descriptor was left to open it, and none to let go
  kLost,  // a directory above it, let go to spare descriptors, is no longer
          // where it was
};

struct DirectoryOutcome {
  DirectoryStep step = DirectoryStep::kDone;
  int err = 0;  // the host's error code behind a step that failed
};

// The current directory's path as the host writes it.
struct TopPath {
  std::string path;   // its bytes, or its form for matching (uncarriable)
  std::string shown;  // for an uncarriable path, how a message shows it
  bool uncarriable = false;
  char separator;  // what separates its names: '/' or '\\'
};

class DirectoryReader {
 public:
  virtual ~DirectoryReader() = default;

  // The current directory's path; false with `err` set when the host has
  // none for it.
  virtual bool Top(TopPath& top, int& err) = 0;

  // Opens the current directory as the innermost open directory.
  virtual DirectoryOutcome OpenTop() = 0;

  // Opens `entry`, a directory entry of the innermost open directory as its
  // read gave it, as the new innermost. kCycle, kNoDescriptor and
  // kOpenFailed leave nothing open.
  virtual DirectoryOutcome OpenChild(const DirectoryEntry& entry) = 0;

  // Reads the innermost open directory's entries into `entries` (cleared
  // first), "." and ".." left out, in the order the host gives them. After
  // kReadFailed, `entries` holds what was read before the failure, as far as
  // a message of the walk names it (the POSIX reader gives nothing).
  virtual DirectoryOutcome Read(DirectoryEntries& entries) = 0;

  // Closes the innermost open directory. When the one above it was let go to
  // spare descriptors, it is found again: kLost when that is no longer the
  // directory it was (it stays closed, and so does everything above it).
  virtual DirectoryOutcome CloseInnermost() = 0;
};

// The host's reader, which leaves `held` descriptors to others of the run.
std::unique_ptr<DirectoryReader> NewDirectoryReader(std::size_t held);

// From now on every reader takes a subdirectory that lies on another
// device than the current directory (a mount point, as its status taken
// without following a link or mounting shows) for an entry that is no
// directory: it is listed, and never opened (-x). False when the current
// directory's device cannot be had. On Windows, whose walk never follows a
// mounted folder, nothing changes.
bool StayOnCurrentDevice();

// From now on every reader leaves out the entries that `rule` prunes
// (--prune): they are never handed to a walk, so none lists, enters,
// counts or names them. Set before any walk, never while one reads.
void PruneEntries(PruneRule rule);
// The rule that the readers follow; empty when none was set.
const PruneRule& EntryPruning();

}  // namespace kelto
