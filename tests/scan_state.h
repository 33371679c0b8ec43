// A clean slate of the scan's module-level state for in-process tests, the
// benchmark and the fuzzer.
#pragma once

#include <string>
#include <vector>

#include "platform/data_area.h"
#include "platform/failure.h"
#include "platform/text_files.h"
#include "scan/state.h"

namespace kelto::testing {

// Gives back everything the previous test left in the data area, so that
// each test starts from an empty table, empty keys, no open file and the
// fixed data area. True when the whole data area is free again.
inline bool ResetScanState() {
  try {
    CloseAllFiles();
  } catch (const Failure&) {
  }
  MakePathTable(0);
  ReleaseText(PreviousKey);
  ReleaseText(CurrentKey);
  Release(kSlotRoom);  // the one slot MakePathTable(0) took
  PathTable.clear();
  LineCount = 0;
  LastBackslashPos = 0;
  ExchangeFlag = 0;
  BetweenCountAndLoad = nullptr;
  PassInitial.clear();
  KeepingStrays = false;
  LoadingOwnNames = false;
  StrayLines.clear();
  SetDataAreaSize(DataAreaSize::kFixed);
  return FreeRoom() == kDataAreaSize;
}

// Fills the table with `paths` in slots 1 to n, charged as the loader does.
inline void FillTable(const std::vector<std::string>& paths) {
  LineCount = static_cast<int>(paths.size());
  MakePathTable(LineCount);
  for (int slot = 1; slot <= LineCount; ++slot) {
    StoreText(PathTable[slot], paths[slot - 1]);
  }
}

// Everything a sort leaves behind, to hold two sorts against each other.
struct SortOutcome {
  int failure = 0;
  std::vector<std::string> table;
  std::string previous_key;
  std::string current_key;
  int last_backslash = 0;
  int exchange_flag = 0;
  long free_room = 0;
  bool operator==(const SortOutcome&) const = default;
};

// The outcome as the state stands, after a sort that ended with `failure`.
inline SortOutcome SortOutcomeNow(int failure) {
  return {failure,          {PathTable.begin() + 1, PathTable.end()},
          PreviousKey,      CurrentKey,
          LastBackslashPos, ExchangeFlag,
          FreeRoom()};
}

}  // namespace kelto::testing
