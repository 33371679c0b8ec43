// The kept tree, Linux's own traversal driver (linux/kept_tree.cc): what
// the walks of a run share of it, the knobs that tests set between two
// walks, and the clock and status reads of the run.
#pragma once

#include <cstddef>

#include "interpreter/linux/kept_look.h"

namespace kelto {

// The most memory the kept tree may take unless set otherwise: a million
// entries in 100,000 directories take about 40 MB.
inline constexpr std::size_t kKeptTreeBudget = std::size_t{256} << 20;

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
  // Set to refuse the group of file system marks, as a user without the
  // power is refused it: every directory then has a watch of its own.
  bool refuse_filesystem_marks = false;
};
inline KeptTreeKnobs kept_tree_knobs;

// The clock and status reads of the run: the host's, or a test's.
StatusSource& KeptStatus();

}  // namespace kelto
