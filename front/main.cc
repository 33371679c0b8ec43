// The program's entry: reads the command line, answers the options, enters
// the directory named, shows the groups or has the scan run, and after the
// scan writes what a user needs to hear of it (the way out of a data area
// that is too small, the summary on a terminal) before the one ending.
#include <optional>
#include <string>
#include <vector>

#include "front/answer_output.h"
#include "front/command_line.h"
#include "front/group_view.h"
#include "front/host_rules.h"
#include "platform/diagnostics.h"
#include "platform/host.h"
#include "platform/host_files.h"
#include "platform/settings.h"
#include "scan/list_file.h"
#include "scan/state.h"

namespace kelto {

namespace {

constexpr std::string_view kTryHelp =
    "Try 'kelto --help' for more information.\n";
constexpr std::string_view kGroupsCommand = "kelto --groups";
constexpr std::string_view kNoSharedNames = "no two entries share a name";
constexpr std::string_view kNoRoomPrefix = "the listing of the ";
constexpr std::string_view kNoRoomSuffix =
    " pass does not fit in the data area of 57,664 bytes; run again as: ";

constexpr std::string_view kVersionLine = "kelto " KELTO_VERSION "\n";
constexpr std::string_view kUsage =
    R"(Usage: kelto [-a] [DIR]
  or:  kelto --groups [-0 | -m] [--exclude PATTERN]... [DIR]
  or:  kelto --help | -h | /? | --version

kelto lists the entries of a directory tree that bear the same name. It
scans DIR (the current directory when none is named) and every directory
below it, one pass for each initial letter and digit (and with -a one for
each further initial), as a run started in DIR would. It writes two files
into DIR:
  KELTO.LST  the full path of every entry whose name occurs more than once
  KELTO.TMP  the listing of the last pass

A real tree needs more room than the fixed data area has; scan it with
  KELTO_DATA_AREA=unlimited kelto DIR

Options:
  -a, --all-names    after the passes of letters and digits, one pass for
                     each further initial that begins a name below DIR
                     ("_", ".", "é", ...), learnt when those passes end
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
  EndProgram(0);
}

// The directory that the command line named, if any, and whether the scan
// takes names of every initial; the hints repeat them.
std::optional<std::string> operand;
bool all_names = false;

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
    EndProgram(kRefusedStatus);
  }
  if (line.help) Answer(kUsage);
  if (line.version) Answer(kVersionLine);
  if (line.operand) {
    const bool interpreter = NamedInterpreter().has_value();
    if (interpreter && !line.groups) AnchorInterpreter();
    if (std::optional<std::string> reason =
            EnterDirectory(*line.operand, interpreter && !line.groups)) {
      Diagnose("cannot enter '" + Shown(*line.operand) + "': " + *reason);
      EndProgram(kRefusedStatus);
    }
    operand = line.operand;
  }
  all_names = line.all_names;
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

// What a user learns of the scan's ending, before the ending itself: the
// way out of a data area too small for a pass goes to the standard error,
// after the failure line and before the files are closed.
[[noreturn]] void EndScan(const ScanEnding& ending) {
  if (ending.data_area) {
    Diagnose(std::string(kNoRoomPrefix) + ending.pass +
             std::string(kNoRoomSuffix) +
             CommandWithOperand(
                 std::string(UnlimitedRunWords()) + (all_names ? " -a" : ""),
                 operand));
  } else if (ending.completed) {
    try {
      SummarizeOnTerminal();
    } catch (const Interrupted& interrupted) {
      EndOnSignal(interrupted.signal);
    }
  }
  EndProgram(ending.status);
}

}  // namespace

}  // namespace kelto

int main(int argc, char** argv) {
  kelto::ReadArguments(argc, argv);
  kelto::EndScan(kelto::ScanDriver(kelto::all_names));
}
