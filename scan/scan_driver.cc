// The scan driver: prepares the run (the data area, the host, the lock, the
// screen, the path table and the list file), arms the failure report, runs
// the 36 passes, one per initial character, and hands back how the run
// ended, its files still open.
#include <new>
#include <string>
#include <string_view>
#include <vector>

#include "interpreter/command_interpreter.h"
#include "interpreter/directory_reader.h"
#include "interpreter/directory_walk.h"
#include "interpreter/initials.h"
#include "interpreter/listing_command.h"
#include "interpreter/name_rules.h"
#include "platform/command_host.h"
#include "platform/console.h"
#include "platform/data_area.h"
#include "platform/diagnostics.h"
#include "platform/directories.h"
#include "platform/directory_lock.h"
#include "platform/ending.h"
#include "platform/failure.h"
#include "platform/host.h"
#include "platform/settings.h"
#include "platform/text_files.h"
#include "platform/record_host.h"
#include "scan/run_record.h"
#include "scan/state.h"

namespace kelto {

namespace {

constexpr std::string_view kInitials = "ABCDEFGHIJKLMNOPQRSTUVWXYZ1234567890";
constexpr std::string_view kProgressPrefix = "SORTING THE ";
constexpr std::string_view kProgressSuffix = "* FILES";
constexpr std::string_view kClosingLines[] = {
    "DONE! READ THE FILE 'KELTO.LST' TO GET A LIST OF DUPLICATE FILES.",
    "This file will show the path and directory to every duplicated",
    "file it this directory and all subdirectories.",
};
constexpr int kStartTableLast = 20;
constexpr std::string_view kRefusedDataArea =
    "KELTO_DATA_AREA takes \"unlimited\" (in any letter case), or no value "
    "for the data area of 57,664 bytes";
static_assert(kDataAreaSize == 57'664, "kRefusedDataArea spells the size");

// Whether the passes of all names left out an initial that no listing
// command can carry.
bool initials_left_out = false;

// Whether every pass has run.
bool passes_run = false;

// Whether the console shows the run's progress and its closing lines: not
// with -q.
bool chatty = true;

// Sets the data area's size from the environment (or -u) before anything
// else is done; a value the variable does not take ends the run with status
// 2, and nothing touched, with or without -u.
void ChooseDataArea(bool unlimited) {
  std::optional<DataAreaSize> size = DataAreaSizeFromEnvironment();
  if (!size) {
    Diagnose(kRefusedDataArea);
    EndProgram(kRefusedStatus);
  }
  SetDataAreaSize(unlimited ? DataAreaSize::kUnlimited : *size);
}

// A second run in the same directory would interleave its passes with this
// one's: the directory is locked for the whole run. Where no lock can be
// had, the run goes on without it.
void LockRunDirectory(const std::string& output_dir) {
  DirectoryLock lock =
      output_dir.empty() ? LockCurrentDirectory() : LockDirectory(output_dir);
  if (lock.state == LockState::kBusy) {
    Diagnose(kBusyDirectory);
    EndProgram(kPermissionDenied);
  }
  if (lock.state == LockState::kUnavailable) {
    Diagnose("cannot lock this directory against a second run (" +
             ErrorText(lock.err) + "); going on without the lock");
  }
}

// The console must not write into one of the run's own files: it would mix
// with the result, or be read as a listing.
void RefuseConsoleInFiles() {
  for (const auto& [name, path] :
       {std::pair{kListFileName, ListFilePath},
        std::pair{kListingFileName, ListingFilePath}}) {
    if (ConsoleWritesTo(path)) {
      Diagnose("the standard output or error is " + std::string(name) +
               ", which this run writes; send them elsewhere");
      EndProgram(kPathFileAccessError);
    }
  }
}

// A run without -o must not wipe the result that a run with -o of another
// top left here: KELTO.LST's record says whose it is (by the top's device
// and inode, or its path where those are not recorded).
void RefuseOtherResult(const ScanOptions& options) {
  if (!options.output_dir.empty() || options.other_result_line == nullptr) {
    return;
  }
  const std::optional<RunRecord> found = RecordOfListFileAt(ListFilePath);
  if (!found || !found->elsewhere) return;
  const std::optional<FileIdentity> here = IdentityOfPath(".");
  bool same = false;
  if (found->top_identity && here) {
    same = found->top_device == here->device && found->top_inode == here->inode;
  } else {
    int err = 0;
    const std::optional<std::string> path = CurrentDirectoryPath(&err);
    same = found->TopWhole() && path && *path == found->top;
  }
  if (same) return;
  Diagnose(options.other_result_line(found->top, found->TopWhole()));
  EndProgram(kRefusedStatus);
}

// Has every walk leave out what `rule` prunes; under an interpreter named
// by COMSPEC, whose DIR lists it, the loader drops its lines.
void Prune(const PruneRule& rule) {
  if (rule.empty()) return;
  if (!NamedInterpreter()) return PruneEntries(rule);
  static PruneRule kept;
  kept = rule;
  int err = 0;
  const std::optional<std::string> top = CurrentDirectoryPath(&err);
  if (!top) {
    Diagnose("cannot find the path of this directory, below which --prune "
             "matches: " +
             ErrorText(err));
    EndProgram(kRefusedStatus);
  }
  ListingTop = *top;
  for (char& c : ListingTop) c = c == PathSeparator() ? '\\' : c;
  if (!ListingTop.empty() && ListingTop.back() == '\\') ListingTop.pop_back();
  FoldedListingTop = FoldedAsFileNames(ListingTop);
  ListingPruning = &kept;
}

// Makes the host ready, refuses a run that cannot go on, clears the screen,
// makes the first table and empties the list file, whose record then says
// that the run is under way.
void Start(const ScanOptions& options) {
  ChooseDataArea(options.unlimited);
  PrepareHost();
  if (options.one_file_system && !StayOnCurrentDevice()) {
    Diagnose("cannot find the device of this directory, which -x stays on");
    EndProgram(kRefusedStatus);
  }
  Prune(options.prune_rule);
  LoosenNames(options.loosening);
  LockRunDirectory(options.output_dir);
  RefuseConsoleInFiles();
  RefuseOtherResult(options);
  if (chatty) ClearScreen();
  MakePathTable(kStartTableLast);
  PrepareRunRecord(options);
  FileNumber = FreeFileNumber();
  OpenForOutput(ListFilePath, FileNumber, &ListCutWatcher());
  CloseFile(FileNumber);
}

// The path of the file `name` in the directory `dir`.
std::string PathIn(const std::string& dir, std::string_view name) {
  return dir + PathSeparator() + std::string(name);
}

// With -o the run's files, the listing commands' output and their length
// limit are another directory's.
void PlaceRunFiles(const std::string& output_dir) {
  if (output_dir.empty()) return;
  ListFilePath = PathIn(output_dir, kListFileName);
  ListingFilePath = PathIn(output_dir, kListingFileName);
  SetLongestCommand(LongestCommand());
}

// Before the failure report is armed, a failure can only be the list file's:
// the run ends with a message that names the file and the cause.
ScanEnding StartFailed(const Failure& failure) {
  std::string cause = failure.host_error != 0
                          ? OpenErrorText(failure.host_error)
                          : std::string(FailureName(failure.number));
  Diagnose("cannot empty " + std::string(kListFileName) + ": " + cause +
           " (failure " + std::to_string(failure.number) + ")");
  return {failure.number, {}, false, false, true};
}

// The listing command of the pass of `initial`.
std::string CommandOfPass(std::string_view initial, bool further) {
  // With -o the listing is another directory's, named by its path.
  return ListingCommand(initial, further, ListingFilePath,
                        ListingFilePath != kListingFileName);
}

// One pass: its progress line, its listing command (`further` for a pass
// behind the 36), and the pass routine. `next` holds the commands of the
// passes after it, which the interpreter may begin to list while this
// pass's listing is loaded, sorted and reported; with `last`, no command
// of the run lists the tree after this one.
void Pass(std::string_view initial, bool further,
          const std::vector<std::string>& next, bool last) {
  PassInitial = initial;
  PassRunning = true;
  ReportBegun = false;
  if (chatty) {
    PrintLine(std::string(kProgressPrefix) + std::string(initial) +
              std::string(kProgressSuffix));
  }
  RunCommand(CommandOfPass(initial, further));
  if (!next.empty()) PrepareCommands(next);
  if (last) NoMoreCommands();
  ListingLoader();
  PassRunning = false;
  NotePassRun();
}

// The passes of `initials` in this order (`further` ones behind the 36),
// each told the commands of those after it; with `last`, no command of the
// run lists the tree after the last of them.
void PassesOf(const std::vector<std::string_view>& initials, bool further,
              bool last) {
  std::vector<std::string> commands;
  for (std::string_view initial : initials) {
    commands.push_back(CommandOfPass(initial, further));
  }
  for (std::size_t k = 0; k < initials.size(); ++k) {
    const auto after = commands.begin() + static_cast<std::ptrdiff_t>(k) + 1;
    Pass(initials[k], further, {after, commands.end()},
         last && after == commands.end());
  }
}

// Whatever ends the passes, a listing begun ahead ends before the failure
// is reported or the run ends.
struct PreparedDropped {
  PreparedDropped() = default;
  PreparedDropped(const PreparedDropped&) = delete;
  PreparedDropped& operator=(const PreparedDropped&) = delete;
  ~PreparedDropped() { DropPreparedCommands(); }
};

// The passes of all names, behind the 36: one for each further initial that
// begins a name below the top, learnt at this moment, in the order of its
// bytes. An initial that no listing command can carry has no pass: its
// names are left out, and named.
void PassesOfAllNames() {
  const std::vector<TreeInitial> initials = InitialsBelow();
  for (const TreeInitial& initial : initials) {
    if (initial.carried) continue;
    initials_left_out = true;
    NoteInitialsLeftOut(initial.entries);
    const bool one = initial.entries == 1;
    Diagnose("left out " + std::to_string(initial.entries) +
             (one ? " entry whose name begins" : " entries whose names begin") +
             " with '" + Shown(initial.initial) + "' (" + initial.first +
             (one ? "" : ", ...") +
             "): no listing command can carry that initial");
  }
  std::vector<std::string_view> carried;
  for (const TreeInitial& initial : initials) {
    if (initial.carried) carried.push_back(initial.initial);
  }
  // Where DIR lists names by their short names too, these passes load only
  // their own names.
  LoadingOwnNames = CommandsFoldAndListShortNames();
  PassesOf(carried, true, true);
}

void Passes(bool all_names) {
  // Where DIR lists names by their short names too, the names that the 36
  // passes load beside their own are kept, so that no extra pass loads one
  // again.
  KeepingStrays = all_names && CommandsFoldAndListShortNames();
  // Without -a, the A pass's walk counts what no pass will look at.
  if (!all_names && !NamedInterpreter()) CountOtherInitialsInNextWalk();
  const PreparedDropped dropped;
  std::vector<std::string_view> initials;
  for (std::size_t k = 0; k < kInitials.size(); ++k) {
    initials.push_back(kInitials.substr(k, 1));
  }
  // With -a the walk of every name and the passes of all names follow.
  PassesOf(initials, false, !all_names);
  KeepingStrays = false;
  if (all_names) PassesOfAllNames();
  passes_run = true;
  if (!chatty) return;
  for (std::string_view line : kClosingLines) PrintLine(line);
}

// The entries of other initials that the A pass's walk saw, into `ending`,
// and whether the run replaced the result of a run with -a.
ScanEnding WithWhatTheRunSaw(ScanEnding ending, bool all_names) {
  if (const std::optional<OtherInitials>& seen = OtherInitialsSeen()) {
    ending.other_entries = seen->entries;
    ending.other_first = seen->first;
  }
  const std::optional<RunRecord>& before = RecordBefore();
  ending.replaced_all_names = !all_names && before && before->all_names;
  return ending;
}

}  // namespace

std::size_t LongestCommandOfRun(const std::string& output_dir) {
  if (output_dir.empty()) return LongestListingCommand(kListingFileName, false);
  return LongestListingCommand(PathIn(output_dir, kListingFileName), true);
}

ScanEnding ScanDriver(const ScanOptions& options) {
  try {
    chatty = !options.quiet;
    PlaceRunFiles(options.output_dir);
    Start(options);
    ArmFailureReport();
    Passes(options.all_names);
  } catch (const Failure& failure) {
    if (!FailureReportArmed()) return StartFailed(failure);
    NoteRunEnded(RunOutcome::kFailure, failure.number);
    if (!failure.detail.empty()) Diagnose(failure.detail);
    FailureReport(failure.number);
    return WithWhatTheRunSaw(
        {failure.number, PassInitial, failure.data_area, false},
        options.all_names);
  } catch (const Interrupted& interrupted) {
    // Before the list file was emptied there is nothing to say of it.
    if (!FailureReportArmed()) EndOnSignal(interrupted.signal);
    // A signal after the last pass leaves a complete result.
    if (passes_run) {
      NoteRunEnded(RunOutcome::kComplete, 0);
    } else {
      NoteRunEnded(RunOutcome::kSignal, interrupted.signal);
    }
    ScanEnding ending{EndingStatus(interrupted.signal), PassInitial, false,
                      passes_run};
    ending.signal = interrupted.signal;
    ending.in_pass = PassRunning;
    ending.report_begun = PassRunning && ReportBegun;
    return WithWhatTheRunSaw(std::move(ending), options.all_names);
  } catch (const std::bad_alloc&) {
    // The host's own memory, not the data area, is exhausted: beyond
    // handling, so the failure report is not entered.
    NoteRunEnded(RunOutcome::kOutOfMemory, kOutOfMemory);
    EndBeyondHandling("Out of memory: the host has no memory left (failure 7)",
                      kOutOfMemory);
  }
  NoteRunEnded(RunOutcome::kComplete, 0);
  const bool left_out = ListingsLeftOutEntries() || initials_left_out;
  return WithWhatTheRunSaw({left_out ? kIncompleteStatus : 0, {}, false, true},
                           options.all_names);
}

}  // namespace kelto
