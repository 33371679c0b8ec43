// The scan driver: the program's entry. Answers the options, prepares the
// run, arms the failure report, and runs the 36 passes, one per initial
// character.
#include <cstdlib>
#include <new>
#include <optional>
#include <string>

#include "platform/command_interpreter.h"
#include "platform/console.h"
#include "platform/data_area.h"
#include "platform/diagnostics.h"
#include "platform/failure.h"
#include "platform/host.h"
#include "platform/host_files.h"
#include "platform/text_files.h"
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
constexpr std::string_view kBusyDirectory =
    "another run of kelto is using this directory; try again when it has "
    "ended";
constexpr int kRefusedSettingStatus = 2;
constexpr std::string_view kRefusedDataArea =
    "KELTO_DATA_AREA takes \"unlimited\" (in any letter case), or no value "
    "for the data area of 57,664 bytes";
constexpr std::string_view kNoRoomPrefix = "the listing of the ";
constexpr std::string_view kNoRoomSuffix =
    " pass does not fit in the data area of 57,664 bytes; "
    "KELTO_DATA_AREA=unlimited lifts the limit";

constexpr std::string_view kHelpOptions[] = {"--help", "-h", "/?"};
constexpr std::string_view kVersionOption = "--version";
constexpr std::string_view kVersionLine = "kelto " KELTO_VERSION "\n";
constexpr std::string_view kUsage =
    R"(Usage: kelto [--help | -h | /? | --version]

kelto lists the entries of a directory tree that bear the same name. It
scans the current directory and every directory below it, one pass for each
initial letter and digit; it takes no directory argument, and arguments
other than these options are ignored. It writes two files into the current
directory:
  KELTO.LST  the full path of every entry whose name occurs more than once
  KELTO.TMP  the listing of the last pass

Exit status:
  0        the run completed
  1        the run completed, but its listings left out what is named on
           standard error
  2        a setting was refused before the start
  5 to 76  the run ended on that failure (never 1, 2 or 128 and above)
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
constexpr std::string_view kIgnoredArguments =
    "arguments are ignored; scanning the current directory";

// Writes `text` to the standard output and ends the program without a scan.
[[noreturn]] void Answer(std::string_view text) {
  (void)WriteAll(StandardOutput(), text);
  std::exit(0);
}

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

// The options are read only as the first argument; any other arguments are
// ignored, and a line on the standard error says so, since a user may have
// meant a directory other than the one scanned.
void ReadArguments(int argc, char** argv) {
  if (argc < 2) return;
  const std::string_view first = argv[1];
  for (std::string_view option : kHelpOptions) {
    if (first == option) Answer(kUsage);
  }
  if (first == kVersionOption) Answer(kVersionLine);
  std::string line(kIgnoredArguments);
  int err;
  if (std::optional<std::string> here = CurrentDirectoryPath(&err)) {
    line += ' ';
    line += Shown(*here);
  }
  Diagnose(line);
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
  } catch (const Failure& failure) {
    if (!FailureReportArmed()) StartFailed(failure);
    if (!failure.detail.empty()) Diagnose(failure.detail);
    if (failure.data_area) {
      // The console's bytes stay those of the failure; the way out goes to
      // the standard error, after the failure line.
      FailureReport(failure.number, std::string(kNoRoomPrefix) + pass_initial +
                                        std::string(kNoRoomSuffix));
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
