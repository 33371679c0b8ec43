// The rules of this run that every reader and walk follows, set once before
// the first walk: what is pruned (directory_reader.h) and how names are
// loosened (name_rules.h).
#include <utility>

#include "interpreter/directory_reader.h"
#include "interpreter/name_rules.h"

namespace kelto {

namespace {

PruneRule& Pruning() {
  static PruneRule rule;
  return rule;
}

Loosening& Loosened() {
  static Loosening loosening;
  return loosening;
}

}  // namespace

void PruneEntries(PruneRule rule) {
  Pruning() = std::move(rule);
}

const PruneRule& EntryPruning() {
  return Pruning();
}

void LoosenNames(const Loosening& loosening) {
  Loosened() = loosening;
}

const Loosening& NameLoosening() {
  return Loosened();
}

}  // namespace kelto
