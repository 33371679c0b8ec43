// The duplicate report: appends the paths of neighbouring slots with equal
// name keys to the list file.
#include "platform/data_area.h"
#include "platform/ending.h"
#include "platform/text_files.h"
#include "scan/run_record.h"
#include "scan/state.h"

namespace kelto {

void DuplicateReport() {
  FileNumber = FreeFileNumber();
  OpenForAppending(ListFilePath, FileNumber);
  // A list file made anew (an interpreter removed the run's) is under way.
  ListFileReopened();
  // With every path holding a backslash no extraction can fail 5, and the
  // unlimited area fails no 7 or 14 of its own: the list file's writes are
  // all that can fail here, so they may go out in large blocks. In any other
  // pass the 512-byte write-out points decide which failure comes first.
  if (DataAreaUnlimited() && EveryPathHoldsABackslash()) {
    WriteInLargeBlocks(FileNumber);
  }
  // No reset of LastBackslashPos: slot 1 is cut where the sort's last
  // extraction left it when its path holds no backslash.
  ExtractNameKey(1, PreviousKey);
  for (int slot = 2; slot <= LineCount; ++slot) {
    if (slot % kPollInterval == 0) PollSignal();
    ExtractNameKey(slot, CurrentKey);
    if (PreviousKey == CurrentKey) {
      ReportBegun = true;  // a pair of this pass is on its way to the file
      WriteLine(FileNumber, PathTable[slot]);
      if (PathTable[slot] != PathTable[slot - 1]) {
        WriteLine(FileNumber, PathTable[slot - 1]);
      }
    }
    StoreText(PreviousKey, CurrentKey);
  }
  CloseFile(FileNumber);
}

}  // namespace kelto
