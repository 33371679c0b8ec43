// What one run keeps of the tree from walk to walk, shared by the kept
// tree's own files alone (kept_tree.cc, kept_traversal.cc): the tree, its
// change notes, the note of the whole tree and its index.
#pragma once

#include <cstddef>
#include <memory>

#include "interpreter/linux/change_notes.h"
#include "interpreter/linux/kept_index.h"
#include "interpreter/linux/kept_look.h"
#include "interpreter/linux/kept_node.h"
#include "interpreter/listing_ahead.h"
#include "interpreter/traversal.h"

namespace kelto {

struct KeptTree {
  // At the end of the run a listing made ahead ends first, the tree is left
  // to the host, then the instances of change notification close side by
  // side.
  ~KeptTree() {
    DropListingAhead();
    LeaveToHost(std::move(top));
    notes.CloseInstances();
  }

  HostStatusReads host;
  std::unique_ptr<KeptNode> top = std::make_unique<KeptNode>();
  bool disabled = false;  // past the budget: the run walks afresh
  // The instances of change notification, the walk's own made when keeping
  // starts, the others by the first walk that may read on threads; and the
  // mount table.
  ChangeNotes notes;
  std::size_t directories_read = 0;
  unsigned restarts = 0;  // the knobs' restarts that keeping has seen
  // The top's subtree as the walk that left it last found it, and, while it
  // is sealed and no event touches it, the index that walks of one initial
  // list from, made by the first of them.
  KeptNode::Below whole;
  WholeIndex index;
};

// The run's kept tree (kept_tree.cc); the walk's thread alone uses it.
extern KeptTree kept;

// Drops the index of the whole tree: the tree is about to change, or to be
// walked directory by directory. The listings made ahead from it go first,
// with their thread.
inline void DropIndex() {
  DropListingAhead();
  kept.whole = {};
  kept.index.Drop();
}

// Drops the kept tree, and with it its index: the next walk reads every
// directory.
inline void ForgetTree() {
  DropIndex();
  kept.top = std::make_unique<KeptNode>();
}

// The walk of the kept tree, for the walk that StartTraversal begins once
// the change notes have been taken in.
std::unique_ptr<Traversal> KeptTraversalOfRun();

}  // namespace kelto
