// The test seams of the kept tree (interpreter/linux/kept_tree_testing.h):
// each sets a knob that the next walk reads.
#include "interpreter/linux/kept_readers.h"
#include "interpreter/linux/kept_tree.h"
#include "interpreter/linux/kept_tree_testing.h"

namespace kelto {

StatusSource& HostStatusSource() {
  static HostStatusReads host;
  return host;
}

void UseStatusSource(StatusSource* source) {
  kept_tree_knobs.source = source;
  ++kept_tree_knobs.restarts;
}

void SetWalkThreads(std::size_t count) {
  reader_knobs.threads = count;
}

void SetReadAheadEverywhere(bool on) {
  reader_knobs.everywhere = on;
}

void RefuseReaderNotifiers(bool on) {
  kept_tree_knobs.refuse_reader_notifiers = on;
  ++kept_tree_knobs.restarts;
}

void RefuseFilesystemMarks(bool on) {
  kept_tree_knobs.refuse_filesystem_marks = on;
  ++kept_tree_knobs.restarts;
}

void ForgetKeptTree() {
  kept_tree_knobs.forget = true;
}

void LimitKeptTree(std::size_t bytes) {
  kept_tree_knobs.budget = bytes;
  ++kept_tree_knobs.restarts;
}

}  // namespace kelto
