// A directory of the kept tree as the walk last read it: its name, its
// look, its entries, the nodes of its subdirectories and what a walk needs
// to pass over each of their subtrees whole; and how the tree is freed.
#pragma once

#include <sys/types.h>

#include <algorithm>
#include <cstddef>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "interpreter/directory_entries.h"
#include "interpreter/linux/change_notes.h"
#include "interpreter/linux/kept_look.h"

namespace kelto {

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
    std::size_t cost = 0;        // what its nodes take of the budget
    DirectoryEntries::Initials initials;  // those of every name in it
  };
  // That of each subdirectory, in the order of `children`, beside one
  // another so that a walk passes over them without touching their nodes.
  std::vector<Below> children_below;

  // What the walk, leaving this directory with everything below it walked
  // or passed over, needs to pass over its subtree whole next time.
  Below Seal() const {
    Below below;
    below.sealed = read && look.watch != kNoWatch &&
                   children.size() == entries.Directories();
    if (!below.sealed) return below;
    below.lowest_watch = below.highest_watch = look.watch;
    below.cost = Cost();
    below.initials = entries.InitialsOfNames();
    for (const Below& under : children_below) {
      if (!under.sealed) {
        below.sealed = false;
        break;
      }
      below.lowest_watch = std::min(below.lowest_watch, under.lowest_watch);
      below.highest_watch = std::max(below.highest_watch, under.highest_watch);
      below.cost += under.cost;
      below.initials |= under.initials;
    }
    return below;
  }
};

// Leaves the tree of `root` to the host at the end of the run, which takes
// its memory back at once: freeing it a node at a time would cost the run's
// end as much as a pass does. The tree stays reachable from a global that a
// leak check scans, through a volatile pointer, so that no optimiser drops
// a store that nothing reads.
void LeaveToHost(std::unique_ptr<KeptNode> root);

}  // namespace kelto
