// The duplicate report: appends the paths of neighbouring slots with equal
// name keys to the list file.
#include <string_view>

#include "interpreter/name_rules.h"
#include "platform/data_area.h"
#include "platform/ending.h"
#include "platform/text_files.h"
#include "scan/run_record.h"
#include "scan/state.h"

namespace kelto {

namespace {

// Appends the paths of a slot and of the one before it, which hold equal
// keys: the one before only when it is another path.
void ReportPair(int slot) {
  ReportBegun = true;  // a pair of this pass is on its way to the file
  WriteLine(FileNumber, PathTable[slot]);
  if (PathTable[slot] != PathTable[slot - 1]) {
    WriteLine(FileNumber, PathTable[slot - 1]);
  }
}

// The emission rule, each key extracted into the two key strings in turn.
void ReportByExtractions() {
  // No reset of LastBackslashPos: slot 1 is cut where the sort's last
  // extraction left it when its path holds no backslash.
  ExtractNameKey(1, PreviousKey);
  for (int slot = 2; slot <= LineCount; ++slot) {
    if (slot % kPollInterval == 0) PollSignal();
    ExtractNameKey(slot, CurrentKey);
    if (PreviousKey == CurrentKey) ReportPair(slot);
    StoreText(PreviousKey, CurrentKey);
  }
}

// The same where every path holds a backslash, no loosening makes keys and
// the area is unlimited: each key is the name behind its own path's last
// backslash and no charge can fail, so the keys are compared where they
// stand. The two key strings and the position are then left as the
// extractions would have left them: both hold the last slot's key.
void ReportByNames() {
  auto key = [](int slot) {
    const std::string_view path = PathTable[slot];
    return path.substr(path.rfind('\\') + 1);
  };
  std::string_view previous = key(1);
  for (int slot = 2; slot <= LineCount; ++slot) {
    if (slot % kPollInterval == 0) PollSignal();
    const std::string_view current = key(slot);
    if (previous == current) ReportPair(slot);
    previous = current;
  }
  if (LineCount >= 2) ExtractNameKey(LineCount, CurrentKey);
  ExtractNameKey(LineCount, PreviousKey);
}

}  // namespace

void DuplicateReport() {
  FileNumber = FreeFileNumber();
  OpenForAppending(ListFilePath, FileNumber);
  // A list file made anew (an interpreter removed the run's) is under way.
  ListFileReopened();
  // With every path holding a backslash no extraction can fail 5, and the
  // unlimited area fails no 7 or 14 of its own: the list file's writes are
  // all that can fail here, so they may go out in large blocks. In any other
  // pass the 512-byte write-out points decide which failure comes first.
  const bool unfailing = DataAreaUnlimited() && EveryPathHoldsABackslash();
  if (unfailing) WriteInLargeBlocks(FileNumber);
  if (unfailing && !NameLoosening().any()) {
    ReportByNames();
  } else {
    ReportByExtractions();
  }
  CloseFile(FileNumber);
}

}  // namespace kelto
