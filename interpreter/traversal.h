// The traversal drivers: they take the tree below the current directory
// through the host's reader (directory_reader.h) one directory at a time, in
// the listing's order, and hand each to the walk that lists it. A plain
// driver reads every directory on every walk (plain_traversal.cc); on
// Linux the kept-tree driver serves unchanged directories from what it read
// before (linux/kept_tree.cc). The walk cannot tell the two apart.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string_view>

#include "interpreter/directory_entries.h"
#include "interpreter/directory_reader.h"

namespace kelto {

// One directory of the walk.
struct Visit {
  std::size_t depth = 0;  // 0 for the top
  std::string_view name;  // its name in the directory above; empty for the top
  // Its entries, when `outcome` is kDone, or what was read of them before a
  // failed read (kReadFailed); valid until the next Next().
  const DirectoryEntries* entries = nullptr;
  // What became of it.
  DirectoryOutcome outcome;
  // The outcome is of finding the directory at `depth`, above the one
  // visited last, again on the way back up (kLost, kNoDescriptor).
  bool again = false;
  // The tree changed under the walk: what was listed so far is dropped, and
  // the next visit is the top again.
  bool restart = false;
  // The entries were kept from an earlier walk, and serve later ones: an
  // index of them pays.
  bool kept = false;
};

class Traversal {
 public:
  virtual ~Traversal() = default;

  // The current directory's path as the host writes it; false with `err`
  // set when the host has none.
  virtual bool Top(TopPath& top, int& err) = 0;

  // The next directory: first the top, then each subdirectory that Enter
  // named, depth first, each before what lies below it. False at the end.
  virtual bool Next(Visit& visit) = 0;

  // Walks `entry` of the directory that the last Next() handed over with its
  // entries, after the ones entered before it; called in entry order.
  virtual void Enter(const DirectoryEntry& entry) = 0;

  // Before the first Next(): the walk lists only names whose first byte
  // folds (ASCII letters in either case) to the fold of `initial`. A driver
  // may then pass over a subtree that it knows holds no such name, where
  // nothing would be read again, left out or named.
  virtual void ListOnly(char initial) { static_cast<void>(initial); }

  // What ServeWhole() hands over for each directory it lists: its path
  // below the top as a listing writes it (empty for the top, else
  // "\name\name"), and its entries.
  using ServedDirectory =
      std::function<void(std::string_view below, const DirectoryEntries&)>;

  // After ListOnly(), before the first Next(): when this walk would serve
  // every directory as kept and name nothing, hands over, in walk order,
  // each directory that holds a name of the initial, and true; the walk is
  // then over, and lists from these alone. False when the walk must go
  // directory by directory; nothing is handed over then.
  virtual bool ServeWhole(const ServedDirectory& list) {
    static_cast<void>(list);
    return false;
  }

  // After ListOnly(), before the first Next(): whether this walk would be
  // served whole from the index numbered `made`, unchanged since it was
  // made (a listing made ahead from it lists what ServeWhole would). When
  // it would, the walk is then over, and lists what was made ahead.
  virtual bool ServesAsIndexed(std::uint64_t made) {
    static_cast<void>(made);
    return false;
  }

  // How many directories this walk has opened and read.
  virtual std::size_t DirectoriesRead() const = 0;
};

// No walk of this run follows the last one: what tells of changes between
// walks may go, while the run ends.
void NoMoreWalks();

// The driver for one walk: of the tree below the current directory, or with
// `subdirectories` false of the current directory alone.
std::unique_ptr<Traversal> StartTraversal(bool subdirectories);

// The plain driver, which reads every directory through `reader`.
std::unique_ptr<Traversal> PlainTraversal(
    std::unique_ptr<DirectoryReader> reader);

}  // namespace kelto
