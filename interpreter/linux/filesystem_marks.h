// Change notification by one mark for each file system (fanotify), which
// only root may set: a watch of its own in every directory costs the
// kernel time as it is set and again as the run ends, for each of them. A
// directory is then known by its file handle, and every event names the
// directory it happened in by the same handle: events of directories that
// no walk read (outside the tree) are passed over.
#pragma once

#include <sys/types.h>

#include <mutex>
#include <set>
#include <string>
#include <unordered_map>

#include "interpreter/linux/change_notes.h"

namespace kelto {

class FilesystemMarks {
 public:
  // Opens the group of marks, its queue without a limit; false where the
  // host refuses it (a user without the power, an old kernel), or where
  // KELTO_FILESYSTEM_MARKS is 0: the run watches each directory instead.
  bool Open();
  bool IsOpen() const { return fd_ >= 0; }
  int Descriptor() const { return fd_; }

  // The key of the directory open on `fd`, whose device is `dev`, its file
  // system marked first: the same key for the same directory, whichever
  // thread asks. kNoWatch when its file system cannot be marked or the
  // directory has no handle: the status rule judges it then.
  WatchKey Watch(int fd, dev_t dev);

  // Takes in the queued events: the keys of the directories in which an
  // entry was made, removed or renamed, or which were themselves removed
  // or moved, into `changed`; those whose own status changed into
  // `attributes`. `all` is set when an event was lost.
  void Collect(std::set<WatchKey>& changed, std::set<WatchKey>& attributes,
               bool& all);

  // Closes the group: its marks go with it, one for each file system.
  void Close();

 private:
  int fd_ = -1;
  std::mutex mutex_;  // the maps, from the threads that read
  std::unordered_map<dev_t, std::string> fsids_;  // marked; empty: refused
  std::unordered_map<std::string, WatchKey> keys_;  // by file system, handle
  int next_ = 0;
};

// The run's one group of marks. Never destroyed: the kept tree, whose end
// closes it, may end after every other object of the process.
inline FilesystemMarks& filesystem_marks = *new FilesystemMarks;

}  // namespace kelto
