// The listing loader: the pass routine's first stage. Counts the lines of
// KELTO.TMP, makes the PathTable with one slot per line, loads the lines, and
// applies the first-line guard before the sort and the report.
#include <climits>
#include <new>

#include "interpreter/name_rules.h"
#include "platform/data_area.h"
#include "platform/failure.h"
#include "platform/host_files.h"
#include "platform/text_files.h"
#include "scan/state.h"
#include "text/list_lines.h"

namespace kelto {

namespace {

// In the fixed area a line longer than kMaxTextLength never finds room;
// reading keeps one byte more so that the store can tell. Positions in a path
// and slots are counted in int, so in the unlimited area a line or a count
// that reaches INT_MAX is more than this host can hold: its memory ends.
constexpr std::size_t kLineLimit = kMaxTextLength + 1;
constexpr std::size_t kUnlimitedLineLimit = INT_MAX;

// Whether the name part of `line` begins with `initial`, both folded as
// file names fold.
bool NameBegins(std::string_view line, std::string_view initial) {
  const std::string_view name = NameOfPath(line);
  return FoldedAsFileNames(name.substr(0, initial.size())) ==
         FoldedAsFileNames(initial);
}

// Whether the listing line `line` names an entry that the --prune rule
// prunes (ListingPruning): a line below the top by its path below it, each
// directory on the way judged too; any other by its names. A line without a
// backslash names no path, and is never dropped.
bool Pruned(std::string_view line) {
  if (line.find('\\') == std::string_view::npos) return false;
  const PruneRule& rule = *ListingPruning;
  const std::string_view top = ListingTop;
  const bool below = line.size() > top.size() && line[top.size()] == '\\' &&
                     FoldedAsFileNames(line.substr(0, top.size())) ==
                         FoldedListingTop;
  // The path with the rule's separator, and where the host finds it.
  std::string path(below ? line.substr(top.size()) : line);
  for (char& c : path) c = c == '\\' ? rule.separator() : c;
  switch (rule.JudgePath(path, !below)) {
    case PruneRule::Verdict::kKept:
      return false;
    case PruneRule::Verdict::kPruned:
      return true;
    case PruneRule::Verdict::kPrunedIfDirectory:
      break;
  }
  std::string host(below ? "." : "");
  host += path;
  int err = 0;
  return KindOfPath(host, &err) == FileKind::kDirectory;
}

// Whether the loader reads every line whole to judge it (Loads).
bool Judging() {
  return LoadingOwnNames || ListingPruning != nullptr;
}

// Whether this pass loads `line`: every line, but where a pass loads only
// its own names (LoadingOwnNames), those alone, and none that the --prune
// rule drops.
bool Loads(const std::string& line) {
  if (ListingPruning != nullptr && Pruned(line)) return false;
  return !LoadingOwnNames ||
         (NameBegins(line, PassInitial) && StrayLines.count(line) == 0);
}

void CountLines() {
  FileNumber = FreeFileNumber();
  OpenForReading(ListingFilePath, FileNumber);
  LineCount = 0;
  std::string line;
  while (!AtEnd(FileNumber)) {
    if (Judging()) {
      ReadLine(FileNumber, &line, kUnlimitedLineLimit);
      if (!Loads(line)) continue;
    } else {
      ReadLine(FileNumber, nullptr, 0);
    }
    // In the fixed area any count above the largest table is failure 9
    // alike; stopping there keeps the counter from overflowing.
    if (DataAreaUnlimited()) {
      if (LineCount == INT_MAX) throw std::bad_alloc();
      ++LineCount;
    } else if (LineCount <= kMaxLineCount) {
      ++LineCount;
    }
  }
  CloseFile(FileNumber);
}

void LoadLines() {
  FileNumber = FreeFileNumber();
  OpenForReading(ListingFilePath, FileNumber);
  MakePathTable(LineCount);
  std::string line;
  const bool unlimited = DataAreaUnlimited();
  const std::size_t limit = unlimited ? kUnlimitedLineLimit : kLineLimit;
  for (int slot = 1; slot <= LineCount; ++slot) {
    // No at-end test: the count found LineCount lines, and a listing that
    // has shrunk since ends in failure 62.
    if (Judging()) {
      do {
        ReadLine(FileNumber, &line, kUnlimitedLineLimit);
      } while (!Loads(line));
      if (!unlimited && line.size() >= limit) line.resize(limit);
    } else {
      ReadLine(FileNumber, &line, limit);
    }
    if (unlimited && line.size() == limit) throw std::bad_alloc();
    if (KeepingStrays && !NameBegins(line, PassInitial))
      StrayLines.insert(line);
    StoreText(PathTable[slot], line);
  }
  CloseFile(FileNumber);
}

}  // namespace

void MakePathTable(int last) {
  for (std::string& text : PathTable) ReleaseText(text);
  Release(kSlotRoom * static_cast<long>(PathTable.size()));
  PathTable.clear();
  if (last > kMaxLineCount && !DataAreaUnlimited()) {
    FailForLackOfRoom(kSubscriptOutOfRange);
  }
  Charge(kSlotRoom * (last + 1), kOutOfMemory);
  PathTable.resize(static_cast<std::size_t>(last) + 1);
}

bool EveryPathHoldsABackslash() {
  for (int slot = 1; slot <= LineCount; ++slot) {
    if (PathTable[slot].find('\\') == std::string::npos) return false;
  }
  return true;
}

void ListingLoader() {
  CountLines();
  if (BetweenCountAndLoad != nullptr) BetweenCountAndLoad();
  LoadLines();
  ExchangeFlag = 0;
  if (LineCount == 0 || PathTable[1].find('\\') == std::string::npos) {
    return;  // a listing without paths: nothing to sort or report
  }
  NameKeySort();
  DuplicateReport();
}

}  // namespace kelto
