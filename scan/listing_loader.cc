// The listing loader: the pass routine's first stage. Counts the lines of
// KELTO.TMP, makes the PathTable with one slot per line, loads the lines, and
// applies the first-line guard before the sort and the report.
#include "platform/data_area.h"
#include "platform/failure.h"
#include "platform/text_files.h"
#include "scan/state.h"

namespace kelto {

namespace {

// A line longer than this never finds room; reading keeps one byte more so
// that the store can tell.
constexpr std::size_t kLineLimit = kMaxTextLength + 1;

void CountLines() {
  FileNumber = FreeFileNumber();
  OpenForReading(kListingFileName, FileNumber);
  LineCount = 0;
  while (!AtEnd(FileNumber)) {
    // Any count above the largest table is failure 9 alike; stopping here
    // keeps the counter from overflowing on a listing of any size.
    if (LineCount <= kMaxLineCount) ++LineCount;
    ReadLine(FileNumber, nullptr, 0);
  }
  CloseFile(FileNumber);
}

void LoadLines() {
  FileNumber = FreeFileNumber();
  OpenForReading(kListingFileName, FileNumber);
  MakePathTable(LineCount);
  std::string line;
  for (int slot = 1; slot <= LineCount; ++slot) {
    // No at-end test: the count found LineCount lines, and a listing that
    // has shrunk since ends in failure 62.
    ReadLine(FileNumber, &line, kLineLimit);
    StoreText(PathTable[slot], line);
  }
  CloseFile(FileNumber);
}

}  // namespace

void MakePathTable(int last) {
  for (std::string& text : PathTable) ReleaseText(text);
  Release(kSlotRoom * static_cast<long>(PathTable.size()));
  PathTable.clear();
  if (last > kMaxLineCount) Fail(kSubscriptOutOfRange);
  Charge(kSlotRoom * (last + 1), kOutOfMemory);
  PathTable.resize(static_cast<std::size_t>(last) + 1);
}

void ListingLoader() {
  CountLines();
  LoadLines();
  ExchangeFlag = 0;
  if (LineCount == 0 || PathTable[1].find('\\') == std::string::npos) {
    return;  // a listing without paths: nothing to sort or report
  }
  NameKeySort();
  DuplicateReport();
}

}  // namespace kelto
