// What the files of the kept tree share: a directory's node as a walk read
// it, the clock and status reads behind the status rule, and what a
// directory just opened is.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <ctime>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/directory_entries.h"
#include "platform/directory_reader.h"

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

struct Subtree;  // kept_readers.h

// One directory as the walk last read it.
struct KeptNode {
  KeptNode() = default;
  KeptNode(std::string_view own_name, ino_t ino)
      : name(own_name), entry_ino(ino) {}
  // Frees the subtree without a call per level: trees of any depth.
  ~KeptNode() {
    std::vector<std::unique_ptr<KeptNode>> pending = std::move(children);
    while (!pending.empty()) {
      std::unique_ptr<KeptNode> last = std::move(pending.back());
      pending.pop_back();
      for (auto& child : last->children) pending.push_back(std::move(child));
      last->children.clear();
    }
  }
  KeptNode(const KeptNode&) = delete;
  KeptNode& operator=(const KeptNode&) = delete;

  void Forget() {
    read = false;
    entries = DirectoryEntries();
    std::vector<std::unique_ptr<KeptNode>> gone = std::move(children);
    children.clear();
  }
  std::size_t Cost() const {
    return sizeof(KeptNode) + name.capacity() + entries.Capacity() +
           children.capacity() * sizeof(children[0]);
  }

  std::string name;        // its name in its parent; empty for the top
  ino_t entry_ino = 0;     // the inode that its parent's entry names
  bool read = false;       // entries and children hold what was read
  bool keep = false;       // on a file system where it may be used again
  DirectoryStatus status;  // as it was opened
  timespec opened_at{};    // the clock just before it was opened
  const KeptNode* above = nullptr;  // what it was last opened in
  int watch = -1;                   // its change notification, or -1
  // Read by a reader thread ahead of the walk, which has not taken it yet:
  // `ahead_outcome` says what its open and read gave, and on kDone its
  // entries and the nodes of all its subdirectories hold what was read.
  bool ahead = false;
  DirectoryOutcome ahead_outcome;
  Subtree* subtree = nullptr;  // its read ahead, until the walk waits
  DirectoryEntries entries;    // in the order read
  // One per subdirectory that the walk enters, in the order read.
  std::vector<std::unique_ptr<KeptNode>> children;
};

// The clock and status reads of the run: the host's, or a test's.
StatusSource& KeptStatus();

// What `node`, just opened on `fd`, is: its status, whether it may be kept,
// and its watch, set before it is read so that no later change passes
// unseen. 0, or the error that fails its open. Safe on any thread.
int BeforeRead(int fd, KeptNode& node, bool keeping);

}  // namespace kelto
