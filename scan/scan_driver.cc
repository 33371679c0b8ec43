// The scan driver: the program's entry. Reads the command line, answers the
// options, enters the directory named, shows the groups or prepares the run,
// arms the failure report, and runs the 36 passes, one per initial
// character.
#include <cstdlib>
#include <new>
#include <optional>
#include <string>
#include <vector>

#include "front/answer_output.h"
#include "front/command_line.h"
#include "front/group_view.h"
#include "front/host_rules.h"
#include "interpreter/command_interpreter.h"
#include "platform/console.h"
#include "platform/data_area.h"
#include "platform/diagnostics.h"
#include "platform/failure.h"
#include "platform/host.h"
#include "platform/host_files.h"
#include "platform/text_files.h"
#include "scan/list_file.h"
#include "scan/state.h"

namespace kelto {

namespace {

constexpr std::string_view kInitials = "ABCDEFGHIJKLMNOPQRSTUVWXYZ1234567890";
constexpr std::string_view kProgressPrefix = "SORTING THE ";
constexpr std::string_view kProgressSuffix = "* FILES";
constexpr std::string_view kCommandPrefix = "DIR ";
constexpr std::string_view kCommandSuffix = "* /S /B |SORT > KELTO.TMP";
constexpr std::string_view kClosingLines[] = {
    "DONE! READ THE FILE 'KELTO.LST' TO GET A LIST OF DUPLICATE FILES.",
    "This file will show the path and directory to every duplicated",
    "file it this directory and all subdirectories.",
};
constexpr int kStartTableLast = 20;
constexpr int kRefusedSettingStatus = 2;
constexpr std::string_view kRefusedDataArea =
    "KELTO_DATA_AREA takes \"unlimited\" (in any letter case), or no value "
    "for the data area of 57,664 bytes";
constexpr std::string_view kNoRoomPrefix = "the listing of the ";
constexpr std::string_view kNoRoomSuffix =
    " pass does not fit in the data area of 57,664 bytes; run again as: ";
constexpr std::string_view kTryHelp =
    "Try 'kelto --help' for more information.\n";
constexpr std::string_view kGroupsCommand = "kelto --groups";
constexpr std::string_view kNoSharedNames = "no two entries share a name";

constexpr std::string_view kVersionLine = "kelto " KELTO_VERSION "\n";
constexpr std::string_view kUsage =
    R"(Usage: kelto [DIR]
  or:  kelto --groups [-0 | -m] [--exclude PATTERN]... [DIR]
  or:  kelto --help | -h | /? | --version

kelto lists the entries of a directory tree that bear the same name. It
scans DIR (the current directory when none is named) and every directory
below it, one pass for each initial letter and digit, as a run started in
DIR would. It writes two files into DIR:
  KELTO.LST  the full path of every entry whose name occurs more than once
  KELTO.TMP  the listing of the last pass

A real tree needs more room than the fixed data area has; scan it with
  KELTO_DATA_AREA=unlimited kelto DIR

Options:
  --groups           show the groups of entries that KELTO.LST in DIR
                     records, one path per line and an empty line after
                     each group; scans and writes nothing
  -0, --null         with --groups: end each path with a NUL byte, and each
                     group with one more
  -m, --summary      with --groups: print only "N names stand more than
                     once, M entries"
  --exclude PATTERN  with --groups: leave out the paths that PATTERN matches
                     ("*" any bytes, "/" included; "?" one byte; "[...]" a
                     set); may be given more than once
  -h, --help, /?     print this help and exit
  --version          print the version and exit

Exit status:
  0        the run completed
  1        the run completed, but its listings left out what is named on
           standard error
  2        the command line or a setting was refused, or DIR cannot be
           entered; nothing was touched
  3        --groups: KELTO.LST is missing, no list file, or changed while
           read
  4        the output of --help, --version or --groups could not be written
  5 to 76  the run ended on that failure (never 1 to 4 or 128 and above)
  128 + n  the run was ended by signal n (on Windows, a run ended by a
           console event: STATUS_CONTROL_C_EXIT)

Environment:
  COMSPEC          the command interpreter that makes each pass's listing;
                   when it is unset or empty, the built-in one
  KELTO_DATA_AREA  "unlimited" lifts the fixed data area of 57,664 bytes;
                   unset or empty keeps it; any other value is refused
  TERM             when it is unset, empty or "dumb", the screen is not
                   cleared

The manual page: man kelto (doc/kelto.1 in the source tree).
)";

// Writes `text` to the standard output, checked, and ends the program
// without a scan.
[[noreturn]] void Answer(std::string_view text) {
  WriteAnswer(text);
  FinishAnswer();
  std::exit(0);
}

// The directory that the command line named, if any; the hints name it.
std::optional<std::string> operand;

// The initial of the pass that is running, 0 before the first.
char pass_initial = 0;

// Sets the data area's size from the environment before anything else is
// done; any other value ends the run with status 2, and nothing touched.
void ChooseDataArea() {
  std::optional<DataAreaSize> size = DataAreaSizeFromEnvironment();
  if (!size) {
    Diagnose(kRefusedDataArea);
    EndProgram(kRefusedSettingStatus);
  }
  SetDataAreaSize(*size);
}

// A second run in the same directory would interleave its passes with this
// one's: the directory is locked for the whole run. Where no lock can be
// had, the run goes on without it.
void LockDirectory() {
  DirectoryLock lock = LockCurrentDirectory();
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
  for (std::string_view name : {kListFileName, kListingFileName}) {
    if (ConsoleWritesTo(name)) {
      Diagnose("the standard output or error is " + std::string(name) +
               ", which this run writes; send them elsewhere");
      EndProgram(kPathFileAccessError);
    }
  }
}

// Makes the host ready, refuses a run that cannot go on, clears the screen,
// makes the first table and empties the list file.
void Start() {
  ChooseDataArea();
  PrepareHost();
  LockDirectory();
  RefuseConsoleInFiles();
  ClearScreen();
  MakePathTable(kStartTableLast);
  FileNumber = FreeFileNumber();
  OpenForOutput(kListFileName, FileNumber);
  CloseFile(FileNumber);
}

// Before the failure report is armed, a failure can only be the list file's:
// the run ends with a message that names the file and the cause.
[[noreturn]] void StartFailed(const Failure& failure) {
  std::string cause = failure.host_error != 0
                          ? OpenErrorText(failure.host_error)
                          : std::string(FailureName(failure.number));
  Diagnose("cannot empty " + std::string(kListFileName) + ": " + cause +
           " (failure " + std::to_string(failure.number) + ")");
  EndProgram(failure.number);
}

// Refusals of the command line come first, wherever they stand; then the
// answers; then the directory named is entered, after a relative COMSPEC
// has been anchored where kelto was started. The view of the groups ends
// the program here.
void ReadArguments(int argc, char** argv) {
  const CommandLine line =
      ReadCommandLine(std::vector<std::string>(argv + 1, argv + argc));
  if (!line.refusal.empty()) {
    Diagnose(line.refusal);
    (void)WriteAll(StandardError(), kTryHelp);
    EndProgram(kRefusedSettingStatus);
  }
  if (line.help) Answer(kUsage);
  if (line.version) Answer(kVersionLine);
  if (line.operand) {
    const char* comspec = std::getenv("COMSPEC");
    const bool interpreter = comspec != nullptr && *comspec != '\0';
    if (interpreter && !line.groups) AnchorInterpreter();
    if (std::optional<std::string> reason =
            EnterDirectory(*line.operand, interpreter && !line.groups)) {
      Diagnose("cannot enter '" + Shown(*line.operand) + "': " + *reason);
      EndProgram(kRefusedSettingStatus);
    }
    operand = line.operand;
  }
  if (line.groups) {
    PrepareHost();
    GroupView(line);
  }
}

// After a run that completes, a user at a terminal learns what KELTO.LST
// holds and how to see it; the console's bytes stay as they are.
void SummarizeOnTerminal() {
  if (!IsTerminal(StandardError())) return;
  std::optional<GroupCounts> counts = CountGroupsOfListFile();
  if (!counts) return;
  if (counts->names == 0) {
    Diagnose(kNoSharedNames);
  } else {
    Diagnose(SummaryText(*counts) + "; " +
             CommandWithOperand(kGroupsCommand, operand) + " shows them");
  }
}

void Passes() {
  for (char initial : kInitials) {
    pass_initial = initial;
    PrintLine(std::string(kProgressPrefix) + initial +
              std::string(kProgressSuffix));
    RunCommand(std::string(kCommandPrefix) + initial +
               std::string(kCommandSuffix));
    ListingLoader();
  }
  for (std::string_view line : kClosingLines) PrintLine(line);
}

}  // namespace

[[noreturn]] void ScanDriver() {
  try {
    Start();
    ArmFailureReport();
    Passes();
    SummarizeOnTerminal();
  } catch (const Failure& failure) {
    if (!FailureReportArmed()) StartFailed(failure);
    if (!failure.detail.empty()) Diagnose(failure.detail);
    if (failure.data_area) {
      // The console's bytes stay those of the failure; the way out goes to
      // the standard error, after the failure line.
      FailureReport(failure.number, std::string(kNoRoomPrefix) + pass_initial +
                                        std::string(kNoRoomSuffix) +
                                        UnlimitedRunCommand(operand));
    }
    FailureReport(failure.number);
  } catch (const Interrupted& interrupted) {
    EndOnSignal(interrupted.signal);
  } catch (const std::bad_alloc&) {
    // The host's own memory, not the data area, is exhausted: beyond
    // handling, so the failure report is not entered.
    EndBeyondHandling("Out of memory: the host has no memory left (failure 7)",
                      kOutOfMemory);
  }
  EndProgram(ListingsLeftOutEntries() ? kIncompleteStatus : 0);
}

}  // namespace kelto

int main(int argc, char** argv) {
  kelto::ReadArguments(argc, argv);
  kelto::ScanDriver();
}
