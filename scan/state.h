// The module-level state that the driver, the loader, the sort and the report
// share, and the routines of the scan: the Parts' own, included only inside
// scan/ and by the tests that drive the Parts. The front sees the scan
// through scan.h.
#pragma once

#include <set>
#include <string>

#include "text/prune_rule.h"
#include <string_view>
#include <vector>

#include "scan/scan.h"

namespace kelto {

// In the fixed data area a table of 16,383 slots is the largest that can be
// made: slot 0 and at most 16,382 lines.
inline constexpr int kMaxLineCount = 16382;

// The long loops of a pass look for an ending signal once in this many
// slots: often enough that a run ends well within a tenth of a second of
// one, rarely enough to cost nothing.
inline constexpr int kPollInterval = 1024;

// The number under which the file of the current step is open.
inline int FileNumber = 0;

// Lines of the current pass's listing; the last slot of the PathTable.
inline int LineCount = 0;

// Slots 0 to LineCount; slot 0 stays empty. Every text here is charged to
// the data area.
inline std::vector<std::string> PathTable;

// Position, counted from 1, of the last backslash that a name-key extraction
// met. Never reset: not between extractions, stages or passes.
inline int LastBackslashPos = 0;

inline int ExchangeFlag = 0;

// The two key strings into which name keys are extracted; charged to the
// data area, and kept from one pass to the next.
inline std::string PreviousKey;
inline std::string CurrentKey;

// Where the run's two files are, as the current directory names them: in
// it, or with -o in another directory (then by absolute paths).
inline std::string ListFilePath(kListFileName);
inline std::string ListingFilePath(kListingFileName);

// The initial of the pass in progress, or of the last one run; empty before
// the first.
inline std::string PassInitial;

// Whether the pass of PassInitial is in progress, and whether its report
// has begun to append pairs to the list file.
inline bool PassRunning = false;
inline bool ReportBegun = false;

// With -a under an interpreter whose DIR also lists a name that its short
// (8.3) name matches (cmd on Windows), the loader keeps a pass to its own
// names, a stated difference of that option: the 36 passes keep the lines
// they load whose names begin otherwise (KeepingStrays, into StrayLines),
// and each pass behind them (LoadingOwnNames) counts and loads only the
// lines whose names begin with its initial, folded as file names fold, and
// none that a pass of letters and digits loaded. The other lines are not
// charged to the data area.
inline bool KeepingStrays = false;
inline bool LoadingOwnNames = false;
inline std::set<std::string> StrayLines;

// With --prune under an interpreter named by COMSPEC, whose DIR lists what
// the patterns prune: the rule by which the loader drops those lines before
// it counts or loads any, and the top's path as the listing writes it
// (ListingTop, without a backslash at its end, and folded as file names
// fold, to compare the start of each line with). None otherwise.
inline const PruneRule* ListingPruning = nullptr;
inline std::string ListingTop;
inline std::string FoldedListingTop;

// Called, when set, between the count of a pass's listing and its load;
// none in the tool. A test shrinks the listing there.
inline void (*BetweenCountAndLoad)() = nullptr;

// Releases every slot and text of the PathTable and makes it anew with
// slots 0 to `last`, all empty. Failure 7 when the slots find no room, 9
// for more than kMaxLineCount lines in the fixed data area.
void MakePathTable(int last);

// True when every path in slots 1 to LineCount holds a backslash.
bool EveryPathHoldsABackslash();

// The pass routine: loads KELTO.TMP, and unless its first line holds no
// backslash, sorts the table and appends the duplicates to KELTO.LST.
void ListingLoader();

// Stores the NameKey of the path in `slot` into `key`, updating
// LastBackslashPos. Failure 5 on a negative count, 14 when there is no room.
void ExtractNameKey(int slot, std::string& key);

// Orders PathTable slots 1 to LineCount by NameKey: by StableKeySort where
// that is provably the exchange sort's outcome, else by SpanExchangeSort in
// the unlimited area and by ExchangeSort in the fixed one.
void NameKeySort();

// The exchange sort of neighbouring slots, for at most LineCount sweeps.
// Like every long loop of a pass it acts on an ending signal (Interrupted).
void ExchangeSort();

// The exchange sort in the unlimited area, where no extraction can fail for
// lack of room: the same sweeps, exchanges, keys, position and failure 5,
// but on spans of the paths, without storing a key until it ends.
void SpanExchangeSort();

// True when every path in slots 1 to LineCount holds a backslash and no
// extraction of the exchange sort can fail for lack of room: always in the
// unlimited area, else when FreeRoom is at least 3 times the room of the
// longest key.
bool StableKeySortIsExact();

// A stable sort by NameKey in n log n that leaves the table, both keys,
// LastBackslashPos, ExchangeFlag and the data area as ExchangeSort leaves
// them. Only where StableKeySortIsExact holds.
void StableKeySort();

// Appends the paths of neighbouring slots with equal keys to KELTO.LST: in
// the host's large blocks where only the writes can fail (the unlimited
// area, every path with a backslash), else in pieces of 512 bytes.
void DuplicateReport();

// Switches the failure report on; from then on every failure goes to it.
void ArmFailureReport();

// Whether failures go to the failure report: armed, and not running yet.
bool FailureReportArmed();

// Prints the failure line for `number`; from then on no signal interrupts
// the run, whose ending is near.
void FailureReport(int number);

// Writes the failure line for `number` to the console.
void PrintFailureLine(int number);

}  // namespace kelto
