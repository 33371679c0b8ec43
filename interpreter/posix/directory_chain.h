// The POSIX reading of directories: a chain of descriptors from the top
// down to the innermost directory open, within a budget of descriptors.
// When descriptors run short, the oldest ancestors are let go and found
// again through ".." on the way back up, so that a directory moved during a
// walk is still walked through its descriptor.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "interpreter/directory_reader.h"

namespace kelto {

// What a read leaves out: the entries that the readers' rule prunes
// (EntryPruning), judged within the directory whose path below the top is
// `directory` (looked at only when the rule needs paths); none without a
// rule.
struct ReadPruning {
  const PruneRule* rule = nullptr;
  std::string_view directory;
  std::string* room = nullptr;  // for the rule's paths
};

// Reads the entries of the directory open on `fd` (which stays open) into
// `entries`, those that `pruning` prunes left out: 0, or the host's error. Each host has its own: readdir on
// POSIX (posix/read_entries.cc), getdents64 on Linux
// (linux/read_entries.cc). EMFILE or ENFILE when it needs a descriptor of
// its own and none is to be had.
int ReadEntries(int fd, const ReadPruning& pruning,
                DirectoryEntries& entries);

// Adds the entry `name` of the directory open on `fd`, of the entry type
// `type` and inode `ino` that its read gave, to `entries`; "." and ".." are
// left out, and so is an entry that `pruning` prunes. An entry whose type
// the read did not give is a directory when its status, its last name not
// followed, says so.
void AddEntry(int fd, const char* name, unsigned char type, ino_t ino,
              const ReadPruning& pruning, DirectoryEntries& entries);

// What an open that a signal interrupts does: on the walk's thread it acts
// on an ending signal (so that a signal ends a blocked open), on a reader
// thread, which never acts on one, it tries again.
enum class SignalPolling { kPolls, kRetries };

// Called, when set, with the descriptor of each directory a chain has
// opened, just before it is read, on whichever thread reads it; none in the
// tool. What it returns, when not 0, is the error the read then fails with.
// A test changes the tree there.
inline int (*between_open_and_read)(int fd) = nullptr;

class DirectoryChain final : public DirectoryReader {
 public:
  // Leaves `held` descriptors to others of the run, and holds at most
  // `most` of them.
  explicit DirectoryChain(std::size_t held,
                          std::size_t most = static_cast<std::size_t>(-1),
                          SignalPolling polling = SignalPolling::kPolls);
  // How many directory descriptors a chain may hold when `held` are left to
  // others of the run.
  static std::size_t BudgetLeaving(std::size_t held);
  ~DirectoryChain() override { Clear(); }
  DirectoryChain(const DirectoryChain&) = delete;
  DirectoryChain& operator=(const DirectoryChain&) = delete;

  bool Top(TopPath& top, int& err) override;
  DirectoryOutcome OpenTop() override;
  DirectoryOutcome OpenChild(const DirectoryEntry& entry) override;
  DirectoryOutcome Read(DirectoryEntries& entries) override;
  DirectoryOutcome CloseInnermost() override;

  // What the kept tree needs beyond a plain walk's reading.

  // Opens `name` below the directory open on `dir_fd`, which is not of this
  // chain, as its first directory; `ancestors` are the identities of the
  // directories above it, for the cycle check, and `above` the path below
  // the top of the directory on `dir_fd` (PathBelowTop()), for the rule of
  // what is pruned.
  DirectoryOutcome OpenBelow(int dir_fd, std::string_view name,
                             std::vector<std::pair<dev_t, ino_t>> ancestors,
                             std::string above);
  // The innermost directory's path below the top, each name behind a "/";
  // empty for the top.
  std::string PathBelowTop() const;
  // The identities of the directories of the chain, from the top down.
  std::vector<std::pair<dev_t, ino_t>> Identities() const;

  // Takes the directory `name` below the innermost (the top, when the chain
  // is empty) as the new innermost without opening it: the kept tree serves
  // its entries. `dev` and `ino` are what it was when it was read.
  void PushUnopened(std::string_view name, dev_t dev, ino_t ino);
  // Opens every directory of the chain that is not open, each by name from
  // the one above it: kLost when one of them is no longer the directory it
  // was (the tree changed under the walk), kNoDescriptor when none is left.
  DirectoryOutcome OpenUnopened();
  // The innermost directory's descriptor, -1 when it is not open.
  int InnermostDescriptor() const;
  // Closes every directory.
  void Clear();
  bool empty() const { return levels_.empty(); }

 private:
  struct Level {
    std::string name;  // its name in the directory above; "." for the top
    int fd;            // -1 while not open: unopened, or let go
    bool let_go;       // was open, and is to be found again through ".."
    dev_t dev;
    ino_t ino;
  };

  DirectoryOutcome Open(int dir_fd, const char* name);
  // Makes `fd` the descriptor of `level` when it is open on the level's
  // directory; else closes it, errno kept, and says false.
  bool Adopt(Level& level, int fd);
  // Runs `open` (which gives a descriptor or -1 and errno) until it gives
  // one, letting go of an ancestor's descriptor whenever descriptors run
  // out; -1 and errno for any other fault, or for running out with none left
  // to let go of (`none_left` set).
  template <typename OpenCall>
  int WithinBudget(OpenCall open, int spare, bool& none_left);
  bool LetGoOne(int spare);
  void Close(int& fd);
  bool IsAncestor(dev_t dev, ino_t ino) const;

  std::size_t budget_;
  SignalPolling polling_;
  std::size_t open_ = 0;  // directory descriptors held
  std::vector<Level> levels_;
  std::vector<std::pair<dev_t, ino_t>> outer_;  // above the first level
  // The path below the top of the directory above the first level; none
  // when the first level is the top.
  std::optional<std::string> above_;
  std::string prune_room_;  // for the rule's paths
};

}  // namespace kelto
