// The kept tree, Linux's own: the tree of directories that one walk read,
// kept for the next, which reads again only what changed. Here a run's
// walks begin: each learns what changed since the last (change_notes.h)
// and is driven by the kept walk (kept_traversal.cc), or by the plain one
// where nothing can be kept.
#include "interpreter/linux/kept_tree.h"

#include <memory>
#include <utility>

#include "interpreter/linux/kept_run.h"
#include "interpreter/traversal.h"

namespace kelto {

KeptTree kept;

namespace {

// The kept tree as the run left it at its end (LeaveToHost).
KeptNode* volatile left_to_host = nullptr;

void StopKeeping() {
  kept.notes.Stop();
  kept.disabled = false;
  ForgetTree();
}

// Opens what tells of changes, once per run; false when the tree cannot be
// kept, since a mount would pass unseen.
bool StartKeeping() {
  return kept.notes.Start(kept_tree_knobs.source == nullptr,
                          !kept_tree_knobs.refuse_filesystem_marks) &&
         !kept.disabled;
}

}  // namespace

void LeaveToHost(std::unique_ptr<KeptNode> root) {
  left_to_host = root.release();
}

StatusSource& KeptStatus() {
  return kept_tree_knobs.source != nullptr ? *kept_tree_knobs.source
                                           : kept.host;
}

void NoMoreWalks() {
  DropListingAhead();
  kept.notes.CloseInstancesBehind();
}

std::unique_ptr<Traversal> StartTraversal(bool subdirectories) {
  // A walk after the last one (none in a run) keeps anew: the changes since
  // the instances began to close are not known.
  if (kept.notes.ClosingBehind()) StopKeeping();
  if (kept_tree_knobs.restarts != kept.restarts) {
    StopKeeping();  // keeping begins anew, watches and all
    kept.restarts = kept_tree_knobs.restarts;
  }
  if (kept_tree_knobs.forget) {
    ForgetTree();
    kept_tree_knobs.forget = false;
  }
  if (!subdirectories || !StartKeeping()) {
    return PlainTraversal(NewDirectoryReader(kept.notes.Held()));
  }
  kept.notes.Collect();
  if (kept.notes.AllChanged()) ForgetTree();
  kept.directories_read = 0;
  return KeptTraversalOfRun();
}

}  // namespace kelto
