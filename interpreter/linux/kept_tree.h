// What the files of the kept tree share: a directory's node as a walk read
// it, the clock and status reads behind the status rule, and the one way a
// directory of the kept tree is opened, looked at and read.
#pragma once

#include <sys/types.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <ctime>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "interpreter/directory_entries.h"
#include "interpreter/directory_reader.h"
#include "interpreter/posix/directory_chain.h"

namespace kelto {

// What the kept tree knows of a directory's status.
struct DirectoryStatus {
  dev_t dev = 0;
  ino_t ino = 0;
  timespec mtime{};
  timespec ctime{};
  mode_t mode = 0;
  uid_t uid = 0;
  gid_t gid = 0;
};

// The clock and the status reads behind the status rule: a kept directory
// counts as unchanged when its status taken by name is as it was when read,
// and its modification and change times were both more than 2 seconds older
// than Now() just before it was opened.
class StatusSource {
 public:
  virtual ~StatusSource() = default;
  virtual timespec Now() = 0;
  // The status of directory `fd`, open for reading; false and errno set
  // when it cannot be had.
  virtual bool StatusOfOpen(int fd, DirectoryStatus& status) = 0;
  // The status of `path` below `dir_fd`, its last name not followed.
  virtual bool StatusOf(int dir_fd, const char* path,
                        DirectoryStatus& status) = 0;
};

// The most memory the kept tree may take unless set otherwise: a million
// entries in 100,000 directories take about 40 MB.
inline constexpr std::size_t kKeptTreeBudget = std::size_t{256} << 20;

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

// What a directory's opening told: taken after its open and before its
// read, so that no later change passes unseen.
struct DirectoryLook {
  DirectoryStatus status;     // as it was opened
  timespec opened_at{};       // the clock just before it was opened
  bool keep = false;          // on a file system where it may be used again
  WatchKey watch = kNoWatch;  // its change notification
};

// What a directory's look needs of the directory it is opened in: its
// device and whether it is kept. `any` is false for the top.
struct AboveLook {
  bool any = false;
  dev_t dev = 0;
  bool keep = false;
};

// How directories are looked at in one walk: the clock and status reads,
// the instances of change notification that watches are set in (-1 for one
// not made; none at 0: the walk watches nothing), and whether the walk
// keeps what it reads. Copied to whoever reads, on any thread.
struct Looking {
  StatusSource* source = nullptr;
  NotifyDescriptors notify_fds = kNoNotifiers;
  bool keeping = false;
};

// One directory as the walk last read it. A node in the tree is the walk's
// alone: only the walk's thread links, reads, changes or frees it.
struct KeptNode {
  KeptNode() = default;
  KeptNode(std::string_view own_name, ino_t ino)
      : name(own_name), entry_ino(ino) {}
  // Frees the subtree without a call per level: trees of any depth. Its
  // stack of nodes to free may find no memory, in the middle of a failure
  // that ran out of it: the rest is then freed leaf by leaf, with none.
  ~KeptNode() {
    std::vector<std::unique_ptr<KeptNode>> pending = std::move(children);
    while (!pending.empty()) {
      std::unique_ptr<KeptNode> last = std::move(pending.back());
      pending.pop_back();
      if (!last) continue;
      try {
        for (auto& child : last->children) {
          if (child) pending.push_back(std::move(child));
        }
      } catch (...) {
        FreeWithoutMemory(std::move(last));
        for (auto& rest : pending) FreeWithoutMemory(std::move(rest));
        return;
      }
      last->children.clear();
    }
  }
  KeptNode(const KeptNode&) = delete;
  KeptNode& operator=(const KeptNode&) = delete;

  // Frees the subtree of `root` taking no memory: a node without children
  // at a time, found by a walk down from the root.
  static void FreeWithoutMemory(std::unique_ptr<KeptNode> root) {
    while (root) {
      KeptNode* parent = nullptr;
      KeptNode* node = root.get();
      for (;;) {
        while (!node->children.empty() && !node->children.back()) {
          node->children.pop_back();
        }
        if (node->children.empty()) break;
        parent = node;
        node = node->children.back().get();
      }
      if (parent == nullptr) {
        root.reset();
      } else {
        parent->children.pop_back();
      }
    }
  }

  void Forget() {
    read = false;
    children_below.clear();
    entries = DirectoryEntries();
    std::vector<std::unique_ptr<KeptNode>> gone = std::move(children);
    children.clear();
  }
  std::size_t Cost() const {
    return sizeof(KeptNode) + name.capacity() + entries.Capacity() +
           children.capacity() * sizeof(children[0]) +
           children_below.capacity() * sizeof(children_below[0]);
  }
  AboveLook AsAbove() const { return {true, look.status.dev, look.keep}; }

  std::string name;          // its name in its parent; empty for the top
  ino_t entry_ino = 0;       // the inode that its parent's entry names
  bool read = false;         // entries and children hold what was read
  DirectoryLook look;        // what its last opening told
  DirectoryEntries entries;  // in the order read
  // One per subdirectory that the walk enters, in the order read; never a
  // null one.
  std::vector<std::unique_ptr<KeptNode>> children;

  // What a walk needs to pass over a subdirectory's subtree whole, as the
  // walk that last left it found it.
  struct Below {
    // Every directory of the subtree was read whole, is kept and watched,
    // and has a node for each subdirectory it holds (none is a cycle, none
    // has a name that a line cannot carry): a walk whose events touch none
    // of its watches serves all of it as kept and names nothing in it.
    bool sealed = false;
    WatchKey lowest_watch = 0;   // the watches of its directories lie in
    WatchKey highest_watch = 0;  // lowest_watch..highest_watch
    std::size_t cost = 0;   // what its nodes take of the budget
    DirectoryEntries::Initials initials;  // those of every name in it
  };
  // That of each subdirectory, in the order of `children`, beside one
  // another so that a walk passes over them without touching their nodes.
  std::vector<Below> children_below;
};

// How walks of the kept tree run: as a run's do, unless test seams set
// them otherwise between two walks.
struct KeptTreeKnobs {
  // The clock and status reads; none for the host's, with change
  // notification (a test's source goes by the status rule alone).
  StatusSource* source = nullptr;
  std::size_t budget = kKeptTreeBudget;  // the most memory the tree may take
  // Raised to have the next walk begin keeping anew (after a change of the
  // source or the budget); set to have it read every directory.
  unsigned restarts = 0;
  bool forget = false;
  // Set to refuse every instance of change notification but the walk's
  // own, as the user's limit of instances would: every watch then goes to
  // the walk's own.
  bool refuse_reader_notifiers = false;
  // How many walks were listed whole from the index of the kept tree; told
  // to tests.
  std::size_t walks_served_whole = 0;
};
inline KeptTreeKnobs kept_tree_knobs;

// The host's clock and status reads: the real-time clock that file times
// come from, fstat and fstatat.
StatusSource& HostStatus();

// The clock and status reads of the run: the host's, or a test's.
StatusSource& KeptStatus();

// What the directory just opened on `fd`, below `above`, is: its status,
// whether it may be kept, and its watch. 0, or the error that fails its
// open. Safe on any thread.
int BeforeRead(int fd, const AboveLook& above, const Looking& looking,
               DirectoryLook& look);

// What became of a kept directory's reading, and whether it was left open
// as the chain's innermost (it must then be closed as one that was walked).
struct KeptRead {
  DirectoryOutcome outcome;
  bool open = false;
};

// The one way a directory of the kept tree is read, whoever reads it: the
// clock, then `open` (a call of `chain` that makes the directory its
// innermost), its look, and its read into `entries`.
template <typename Open>
KeptRead ReadKept(DirectoryChain& chain, Open open, const AboveLook& above,
                  const Looking& looking, DirectoryLook& look,
                  DirectoryEntries& entries) {
  look.opened_at = looking.source->Now();
  KeptRead result{open(), false};
  if (result.outcome.step != DirectoryStep::kDone) return result;
  result.open = true;
  if (const int err =
          BeforeRead(chain.InnermostDescriptor(), above, looking, look);
      err != 0) {
    result.outcome = {DirectoryStep::kOpenFailed, err};
    return result;
  }
  result.outcome = chain.Read(entries);
  return result;
}

}  // namespace kelto
