// The duplicate report: appends the paths of neighbouring slots with equal
// name keys to the list file.
#include "platform/data_area.h"
#include "platform/host.h"
#include "platform/text_files.h"
#include "scan/state.h"

namespace kelto {

void DuplicateReport() {
  FileNumber = FreeFileNumber();
  OpenForAppending(kListFileName, FileNumber);
  // No reset of LastBackslashPos: slot 1 is cut where the sort's last
  // extraction left it when its path holds no backslash.
  ExtractNameKey(1, PreviousKey);
  for (int slot = 2; slot <= LineCount; ++slot) {
    if (slot % kPollInterval == 0) PollSignal();
    ExtractNameKey(slot, CurrentKey);
    if (PreviousKey == CurrentKey) {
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
