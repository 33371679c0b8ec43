// The index of the whole kept tree: what a walk that lists names of one
// initial lists from, while nothing in the kept tree changes, instead of
// going directory by directory.
#pragma once

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "interpreter/directory_entries.h"
#include "interpreter/linux/kept_node.h"
#include "interpreter/traversal.h"

namespace kelto {

// Each directory's node and the place of its parent, in walk order, and for
// each initial the directories that hold a name of it. A directory's path
// below the top is built from its parents' names as it is listed, not kept:
// kept whole, the paths of a deep tree would grow with the square of its
// depth. It refers to the
// nodes of the tree as the last walk that went directory by directory left
// them: it is made once such a walk left the tree sealed, and dropped before
// anything can change a node.
class WholeIndex {
 public:
  // Whether MakeOnce() was called since the last Drop().
  bool Tried() const { return tried_; }

  // Makes the index of the tree of `top`, sealed as the last walk left it,
  // in walk order: each directory before those below it, and these in the
  // order of its subdirectories. None when the tree's `tree_cost` with it
  // would pass `budget`, or when the host has no memory for it: walks then
  // go directory by directory, as without it.
  void MakeOnce(const KeptNode& top, std::size_t tree_cost, std::size_t budget);

  // Hands `list` each directory that holds a name whose first byte folds to
  // `initial`, in walk order, and true; false, with nothing handed over,
  // when there is no index or, unless `naming` says that `list` names them
  // as the walk would, a walk of that initial would name one of its names
  // rather than list it.
  bool List(unsigned char initial, const Traversal::ServedDirectory& list,
            bool naming = false) const;

  // Makes the indexes of the entries of every `parts`-th directory, from
  // the `part`-th on (DirectoryEntries::MakeIndexes), so
  // that `parts` threads may list from the index side by side once each has
  // done its part. False when `stop` was set on the way.
  bool IndexEntries(std::size_t part, std::size_t parts,
                    const std::atomic<bool>& stop) const;

  void Drop() { *this = WholeIndex(); }

  // The number of this index, never the same for two indexes of a run; 0
  // when there is none.
  std::uint64_t Made() const { return made_; }

  // The host memory it holds, counted against the kept tree's budget.
  std::size_t Cost() const;

 private:
  struct Directory {
    const KeptNode* node;
    std::uint32_t parent;  // its place in `directories_`; the top's is 0
  };

  void Make(const KeptNode& top);

  bool tried_ = false;  // made, or found too large to make
  std::uint64_t made_ = 0;
  // None until made: once made it always holds the top.
  std::vector<Directory> directories_;
  // For each fold of a first byte, the directories (places in
  // `directories_`) that hold a name beginning with it, in walk order.
  std::array<std::vector<std::uint32_t>, 256> of_initial_;
  // The folds of the first bytes of names that a walk names instead of
  // listing them: a walk of such an initial goes directory by directory.
  DirectoryEntries::Initials unlisted_;
};

}  // namespace kelto
