// The module-level state that the driver, the loader, the sort and the report
// share, and the routines of the scan.
#pragma once

#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace kelto {

inline constexpr std::string_view kListFileName = "KELTO.LST";
inline constexpr std::string_view kListingFileName = "KELTO.TMP";

// What a run or a view is told when another run holds the directory.
inline constexpr std::string_view kBusyDirectory =
    "another run of kelto is using this directory; try again when it has "
    "ended";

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

// The initial of the pass in progress; empty before the first.
inline std::string PassInitial;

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

// The exit status besides the failure numbers of a run that completed but
// whose listings left out what they named on the standard error; a run ended
// by a signal exits with the host's status for it (EndingStatus, host.h).
inline constexpr int kIncompleteStatus = 1;

// The status of a run refused before anything was touched: its command
// line, the directory it names, or a setting.
inline constexpr int kRefusedStatus = 2;

// How a scan ended, handed to the program's front with the run's files
// still open: the front says what a user needs to hear, then ends it.
struct ScanEnding {
  int status;        // what the program exits with
  std::string pass;  // the initial of the pass it ended in; empty when
                     // complete
  bool data_area;    // a failure of the fixed data area's size ended it
  bool completed;    // every pass ran
  bool not_started = false;  // the list file could not be emptied
};

// What a scan is asked for besides the 36 passes.
struct ScanOptions {
  bool all_names = false;  // the passes of every further initial (-a)
  bool unlimited = false;  // the data area without a limit (-u)
  // The absolute path of the directory that takes the run's files, its
  // lock and the listing commands' output (-o); empty for the current
  // directory.
  std::string output_dir;
};

// The scan: prepares the run, arms the failure report, runs the 36 passes
// (and the passes of every further initial when asked), and hands back how
// it ended. A refusal at the start, an ending signal and a failure beyond
// handling end the program here.
ScanEnding ScanDriver(const ScanOptions& options);

// Ends the run on an ending signal: every file open for writing keeps whole
// lines only, then the ending as below, with the host's status for the
// signal (128 + `signal` on POSIX).
[[noreturn]] void EndOnSignal(int signal);

// The ending: closes every open file, writing out what it holds, and exits
// with `status`. A failure on the way is beyond handling: its own diagnostic
// and its number as the status.
[[noreturn]] void EndProgram(int status);

// Ends the program on a failure beyond handling: writes `diagnostic` as one
// line on the standard error, closes every open file, waits for a key when a
// user can press one, and exits with `status` (the host's status for an ending
// signal that cut the wait short).
[[noreturn]] void EndBeyondHandling(const std::string& diagnostic, int status);

}  // namespace kelto
