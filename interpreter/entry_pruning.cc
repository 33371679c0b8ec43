// The rule of what every reader leaves out (directory_reader.h).
#include <utility>

#include "interpreter/directory_reader.h"

namespace kelto {

namespace {

PruneRule& Rule() {
  static PruneRule rule;
  return rule;
}

}  // namespace

void PruneEntries(PruneRule rule) {
  Rule() = std::move(rule);
}

const PruneRule& EntryPruning() {
  return Rule();
}

}  // namespace kelto
