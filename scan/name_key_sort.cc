// The name-key sort: the extraction of a path's NameKey with the remembered
// backslash position, and the exchange sort of neighbouring slots.
#include "platform/data_area.h"
#include "platform/failure.h"
#include "scan/state.h"

namespace kelto {

void ExtractNameKey(int slot, std::string& key) {
  const std::string& path = PathTable[slot];
  const int length = static_cast<int>(path.size());
  // Only the last backslash counts, so the scan runs from the end; a path
  // without one leaves LastBackslashPos as the extraction before it left it.
  for (int position = length; position >= 1; --position) {
    if (path[position - 1] == '\\') {
      LastBackslashPos = position;
      break;
    }
  }
  const int count = length - LastBackslashPos;
  if (count < 0) Fail(kIllegalFunctionCall);
  StoreText(key, std::string_view(path).substr(length - count));
}

void NameKeySort() {
  // Paths without a backslash take their keys from their neighbours, and the
  // sweeps may then swap the same slots back and forth for ever; n sweeps
  // are always enough when every path holds a backslash.
  for (int sweep = 1;; ++sweep) {
    ExtractNameKey(1, PreviousKey);
    for (int slot = 2; slot <= LineCount; ++slot) {
      ExtractNameKey(slot, CurrentKey);
      if (CurrentKey < PreviousKey) {
        PathTable[slot - 1].swap(PathTable[slot]);
        ExchangeFlag = 1;
      }
      ExtractNameKey(slot, PreviousKey);
    }
    if (ExchangeFlag == 0) return;
    ExchangeFlag = 0;
    if (sweep >= LineCount) return;
  }
}

}  // namespace kelto
