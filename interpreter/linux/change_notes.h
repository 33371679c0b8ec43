// The kept tree's notes of what changed: the instances of change
// notification (inotify) that a run's watches are set in, the key of each
// watch, the events learnt since the last walk, and the mount table, whose
// changes raise no event in the tree. The traversal asks them questions;
// their sets are their own.
#pragma once

#include <sys/types.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <set>
#include <string>
#include <thread>

namespace kelto {

// The instances of change notification that a run's watches are set in:
// the walk's own, 0, and, where the walk may read on threads, three more,
// so that the threads do not queue on one instance's lock for every watch.
// A directory is watched in the instance that its inode number picks, so
// that reading it again, on any thread, gives back its one watch. Every
// instance counts against the user's limit of them (128 by default), which
// all of the user's processes share.
inline constexpr std::size_t kNotifiers = 4;
using NotifyDescriptors = std::array<int, kNotifiers>;
inline constexpr NotifyDescriptors kNoNotifiers = {-1, -1, -1, -1};

// A directory's change notification: the instance it was set in and its
// watch descriptor there, which names a watch only within its instance, in
// one number. It orders by descriptor, then by instance: each instance
// numbers its watches from 1 in the order they are set, so the watches of
// directories read side by side lie near one another whichever instance
// holds them, and the range of a subtree's watches stays about as narrow as
// it would be in one instance.
using WatchKey = std::int64_t;
inline constexpr WatchKey kNoWatch = -1;
inline constexpr int kWatchInstanceBits = 8;

inline WatchKey KeyOfWatch(std::size_t instance, int descriptor) {
  return (static_cast<WatchKey>(descriptor) << kWatchInstanceBits) |
         static_cast<WatchKey>(instance);
}

// Sets a watch on the directory open on `fd`, whose device is `dev` and
// inode `ino`, in the instance of `fds` that its inode picks (the walk's
// own where that one was not made), before it is read, so that no later
// change passes unseen; where the walk's own is the run's group of file
// system marks (filesystem_marks.h), marks its file system instead, once,
// and knows the directory by its handle. kNoWatch when none can be set (no
// instance at 0, the watch limit, no /proc, a file system that cannot be
// marked): the status rule judges the directory instead. Safe on any
// thread.
WatchKey WatchDirectory(const NotifyDescriptors& fds, int fd, dev_t dev,
                        ino_t ino);

// Closes every instance of change notification in `fds` and sets it to -1.
// Closing one takes the kernel time for each of its watches, so they are
// closed side by side.
void CloseNotifiers(NotifyDescriptors& fds);

// What tells the walk's thread of changes in the kept tree, kept for the
// run.
class ChangeNotes {
 public:
  // Opens the mount table and, with `notify`, the walk's own instance, once
  // until Stop(): with `marks` the run's group of file system marks where
  // the host grants it (as root), else an instance of watches. False when
  // the mount table cannot be read: a mount would pass unseen, and nothing
  // can be kept.
  bool Start(bool notify, bool marks);
  // Closes the instances and the mount table: keeping begins anew.
  void Stop();

  // The instances, the walk's own first; -1 for one not made.
  const NotifyDescriptors& Instances() const { return fds_; }
  // The descriptors held: the mount table and the instances.
  std::size_t Held() const;
  // How many instances a walk with `readers` reader threads adds to those
  // held: the others, when they are not made yet and the walk watches at
  // all.
  std::size_t InstancesToMake(std::size_t readers) const;
  // Makes those instances; Held() counts them from then on. With `refused`,
  // or where the host refuses one, it is left out: its directories are
  // watched in the walk's own.
  void MakeInstances(std::size_t readers, bool refused);
  // Closes every instance, with its watches and queued events; the next
  // walks watch nothing.
  void CloseInstances();
  // Begins closing every instance on a thread of its own, for no walk of
  // the run follows: the run ends meanwhile. Whatever comes next waits for
  // it: CloseInstances(), Stop(), and a walk that starts keeping anew.
  void CloseInstancesBehind();
  // Whether CloseInstancesBehind() was called since keeping started.
  bool ClosingBehind() const { return closing_.joinable(); }

  // Takes in what happened since the last walk: the events of every
  // instance and a change of the mounts below the current directory.
  void Collect();
  // An event was lost, or the mounts changed: anything may have.
  bool AllChanged() const { return all_changed_; }
  // Whether an entry of the directory of `watch` was made, removed or
  // renamed.
  bool Changed(WatchKey watch) const { return changed_.count(watch) != 0; }
  // Whether the status of the directory of `watch` itself changed.
  bool StatusChanged(WatchKey watch) const {
    return attributes_.count(watch) != 0;
  }
  // Whether any event touched a watch from `lowest` to `highest`.
  bool Touched(WatchKey lowest, WatchKey highest) const;
  // The events learnt have had their effect.
  void Forget();

 private:
  std::string MountsBelowCurrentDirectory() const;
  void CollectEvents(std::size_t instance);

  bool started_ = false;
  std::thread closing_;  // CloseInstancesBehind()'s
  NotifyDescriptors fds_ = kNoNotifiers;
  bool others_made_ = false;
  int mounts_fd_ = -1;
  std::string mounts_below_;  // the mount table's lines below the top
  bool all_changed_ = false;
  std::set<WatchKey> changed_;     // watches with an event in their directory
  std::set<WatchKey> attributes_;  // watches whose directory's status changed
};

}  // namespace kelto
