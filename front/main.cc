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
#include "front/run_judgement.h"
#include "interpreter/name_rules.h"
#include "platform/command_host.h"
#include "platform/data_area.h"
#include "platform/diagnostics.h"
#include "platform/directories.h"
#include "platform/ending.h"
#include "platform/host.h"
#include "platform/host_files.h"
#include "platform/settings.h"
#include "scan/list_file.h"
#include "scan/scan.h"
#include "text/ascii.h"

namespace kelto {

namespace {

constexpr std::string_view kTryHelp =
    "Try 'kelto --help' for more information.\n";
constexpr std::string_view kGroupsCommand = "kelto --groups";
constexpr std::string_view kNoSharedNames = "no two entries share a name";
constexpr std::string_view kNoRoomPrefix = "the listing of the ";
constexpr std::string_view kNoRoomSuffix =
    " pass does not fit in the data area of 57,664 bytes; run again as: ";
static_assert(kDataAreaSize == 57'664, "kNoRoomSuffix spells the size");

// The version, then the copyright and the licence as doc/copyright states
// them, and the warranty.
constexpr std::string_view kVersion =
    "kelto " KELTO_VERSION
    "\n"
    "Copyright 2026 kelto developers. All rights reserved.\n"
    "No licence to copy, modify or distribute kelto has been published yet;\n"
    "until one is, every right is reserved to its developers.\n"
    "There is NO WARRANTY, to the extent permitted by law.\n";
constexpr std::string_view kUsage =
    R"(Usage: kelto [-u] [-a] [-q] [-x] [-i] [--normalize] [--ignore-extension]
              [--prune PATTERN]... [-o OUT] [DIR]
  or:  kelto --groups [-0 | -m | -c [-0] | --json] [--exclude PATTERN]...
                      [--name PATTERN]... [--min=N] [--type=KINDS]
                      [--sort=count|name] [-i] [--normalize]
                      [--ignore-extension] [DIR]
  or:  kelto --help | -h | /? | --version

kelto lists the entries of a directory tree that bear the same name. It
scans DIR (the current directory when none is named) and every directory
below it, one pass for each initial letter and digit (and with -a one for
each further initial), as a run started in DIR would. It writes two files
into DIR, or with -o into OUT:
  KELTO.LST  the full path of every entry whose name occurs more than once
  KELTO.TMP  the listing of the last pass
Each scan records on KELTO.LST itself (on Linux as the extended attribute
user.kelto.run) how its run went; --groups says when that was not whole.

A real tree needs more room than the fixed data area has; scan it with
  kelto -u DIR
and a tree kelto may not write into with
  kelto -u -o OUT DIR

Options:
  -u, --unlimited    lift the fixed data area of 57,664 bytes (as
                     KELTO_DATA_AREA=unlimited does)
  -a, --all-names    after the passes of letters and digits, one pass for
                     each further initial that begins a name below DIR
                     ("_", ".", "é", ...), learnt when those passes end
  -q, --quiet        no clearing of the screen, no progress lines and no
                     closing lines; a failure line still goes to the
                     standard output
  -x, --one-file-system  enter no directory on another file system than
                     DIR's (a mount point is listed, not entered); not
                     with an interpreter named by COMSPEC
  --prune PATTERN    no walk lists an entry whose path below DIR PATTERN
                     matches, or enters such a directory; matched as
                     --exclude matches, but "/vendor" is DIR's own vendor
                     alone, and a PATTERN that ends with "/" matches
                     directories alone (kelto -u --prune .git --prune
                     node_modules/ ~); may be given more than once
  -i, --ignore-case  compare names by their full Unicode case fold (on
                     Windows, as the host compares file names): README and
                     readme, Photo.JPG and photo.jpg are one name
  --normalize        compare names by their Unicode NFC form: an e and a
                     combining accent (as a disk of HFS+ stores names) is
                     the one character
  --ignore-extension compare names without their last extension:
                     report.pdf and report.docx are one name
                     (these three need the built-in interpreter, and
                     --groups takes them too: see the manual)
  -o, --output-dir=OUT  write KELTO.LST and KELTO.TMP into the existing
                     directory OUT (named from where kelto starts), and
                     nothing into DIR
  --groups           show the groups of entries that KELTO.LST in DIR
                     records, one path per line and an empty line after
                     each group; scans and writes nothing
  -0, --null         with --groups: end each path with a NUL byte, and each
                     group with one more
  -m, --summary      with --groups: print only "N names stand more than
                     once, M entries"
  -c, --count        with --groups: one line per group, its number of
                     paths, a tab and its name (kelto --groups -c
                     --sort=count DIR | head: the names that stand most
                     often); with -0 each line ends with a NUL byte
  --json             with --groups: one JSON object per group and line,
                     {"name", "count", "entries": [{"path", "kind"}]}, with
                     "name_bytes" and "path_bytes" (base64) beside a string
                     that is no valid UTF-8
  --exclude PATTERN  with --groups: leave out the paths that PATTERN
                     matches below the top (the one KELTO.LST's record
                     names, or DIR when every path lies below it): without
                     a "/", a path with an entry or a directory of that
                     name; with one, the whole path below the top, "/"
                     before it (when PATTERN begins with "/" or "*"), or
                     any tail of it that begins at a name; "*" any bytes,
                     "?" one byte, "[...]" a set; may be given more than
                     once
  --name PATTERN     with --groups: keep only the groups whose name PATTERN
                     matches (--name '*.py'); may be given more than once
  --min=N            with --groups: only the groups of at least N paths
  --type=KINDS       with --groups: keep only the paths of those kinds of
                     entry: f files, d directories, l symbolic links, o
                     anything else (a comma list)
  --sort=count|name  with --groups: the groups with the most paths first,
                     or by name
  -h, --help, /?     print this help and exit
  --version          print the version and exit

Exit status:
  0        the run completed
  1        the run completed, but its listings left out what is named on
           standard error; --groups: KELTO.LST is not the whole answer (its
           run ended early, did not end, left entries out, or the file
           changed since), as standard error says
  2        the command line or a setting was refused, DIR cannot be
           entered, or a scan without -o would wipe the result of a scan
           with -o of another tree; nothing was touched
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
static_assert(kDataAreaSize == 57'664, "kUsage spells the size twice");

// Writes `text` to the standard output, checked, and ends the program
// without a scan.
[[noreturn]] void Answer(std::string_view text) {
  WriteAnswer(text);
  FinishAnswer();
  EndProgram(0);
}

// The directory that the command line named, if any, the directory that
// -o named as it was given, and what the scan is asked for; the hints
// repeat them.
std::optional<std::string> operand;
std::optional<std::string> output_given;
ScanOptions scan;

// The scan's options as a command repeats them, in one order: kelto, -u
// (when `unlimited`), -a (when `all_names`), -q, -x, -i, --normalize,
// --ignore-extension, each --prune and its pattern, then -o and `out` (a
// shell word) when given, then DIR.
std::string ScanCommand(bool unlimited, const std::optional<std::string>& out,
                        bool all_names = scan.all_names) {
  std::string command = "kelto";
  if (unlimited) command += " -u";
  if (all_names) command += " -a";
  if (scan.quiet) command += " -q";
  if (scan.one_file_system) command += " -x";
  command += LooseningWords(scan.loosening);
  command += PruneWords(scan.prune, 0);
  if (out) command += " -o " + *out;
  return CommandWithOperand(command, operand);
}

// The OUT of -o as a hint repeats it, when one was given.
std::optional<std::string> OutWord() {
  if (!output_given) return std::nullopt;
  return ShellWord(*output_given);
}

// Refuses the run, before anything is touched, with `text`.
[[noreturn]] void RefuseRun(const std::string& text) {
  Diagnose(text);
  EndProgram(kRefusedStatus);
}

// The directory that -o names, made absolute where kelto started, before DIR
// is entered: it must be one that files can be made in, and its path one
// that a listing command can carry in double quotes, within the host's
// length of a command for the longest pass a run may make.
void JudgeOutputDirectory(const std::string& given) {
  const std::string shown = "cannot write into '" + Shown(given) + "': ";
  const std::optional<std::string> absolute = AbsolutePath(given);
  if (!absolute) {
    RefuseRun(shown + "its path cannot be had in this host's characters");
  }
  if (std::optional<std::string> reason = CannotWriteInto(*absolute)) {
    RefuseRun(shown + *reason);
  }
  if (absolute->find('"') != std::string::npos) {
    RefuseRun(shown +
              "a listing command cannot carry its path, which holds a "
              "double quote");
  }
  if (CommandsExpandPercent() && absolute->find('%') != std::string::npos) {
    RefuseRun(shown + "cmd would read the % in its path as its own");
  }
  const std::size_t longest = LongestCommandOfRun(*absolute);
  if (longest > LongestCommand()) {
    RefuseRun(shown + "a listing command into it would be " +
              std::to_string(longest) + " characters long, more than the " +
              std::to_string(LongestCommand()) + " that this host takes");
  }
  scan.output_dir = *absolute;
  output_given = given;
}

// The directory that the view's operand names: the operand, or when it
// names a list file (its last name is KELTO.LST, in the host's letter case,
// and it is no directory) the directory that holds it.
std::string ViewDirectory(const std::string& given) {
  const std::string_view name = kListFileName;
  if (given.size() < name.size()) return given;
  const std::size_t at = given.size() - name.size();
  for (std::size_t k = 0; k < name.size(); ++k) {
    const char c = given[at + k];
    if ((FileNamesFoldCase() ? AsciiUpper(c) : c) != name[k]) return given;
  }
  if (at > 0 && PathSeparators().find(given[at - 1]) == std::string::npos) {
    return given;
  }
  int err = 0;
  const std::optional<FileKind> kind = KindOfPath(given, &err);
  if (kind == FileKind::kDirectory || kind == FileKind::kLink) return given;
  if (at == 0) return ".";
  // Less the separator before the name, but a root's own ("/", "C:\").
  const bool root = at == 1 || given[at - 2] == ':';
  return given.substr(0, root ? at : at - 1);
}

// The line that refuses a scan of DIR without -o when its KELTO.LST holds
// the result of a scan of `top` with -o.
std::string OtherResultLine(const std::string& top, bool whole) {
  // DIR as the line names it, and as its commands take it.
  std::string dir = "this directory";
  std::string list(kListFileName);
  std::string word = dir;
  if (operand) {
    dir = "'";
    dir += Shown(*operand);
    dir += '\'';
    list = ShellWord(*operand + "/" + list);
    word = ShellWord(*operand);
  }
  std::string line = dir;
  line += " holds the result of a scan of '";
  if (!whole) line += "...";
  line += Shown(top);
  line += "'; show it with ";
  line += CommandWithOperand(kGroupsCommand, operand);
  line += ", or remove " + list + " to scan " + word + " itself";
  return line;
}

// Refusals of the command line come first, wherever they stand; then the
// answers; then the directory that -o names is judged and the directory
// named is entered, after a relative COMSPEC has been anchored where kelto
// was started. The view of the groups ends the program here.
void ReadArguments(int argc, char** argv) {
  CommandLine line =
      ReadCommandLine(std::vector<std::string>(argv + 1, argv + argc));
  if (!line.refusal.empty()) {
    Diagnose(line.refusal);
    (void)WriteAll(StandardError(), kTryHelp);
    EndProgram(kRefusedStatus);
  }
  if (line.help) Answer(kUsage);
  if (line.version) Answer(kVersion);
  if ((line.ignore_case || line.normalize || line.ignore_extension) &&
      !line.groups && NamedInterpreter()) {
    RefuseRun(
        "options '-i', '--normalize' and '--ignore-extension' compare the "
        "names that the built-in interpreter lists, each line of which names "
        "one; unset COMSPEC for the built-in one");
  }
  if (line.one_file_system && NamedInterpreter()) {
    RefuseRun(
        "option '-x' does not go with the interpreter that COMSPEC names, "
        "whose DIR walks the tree itself; unset COMSPEC for the built-in one");
  }
  if (line.output_dir) JudgeOutputDirectory(*line.output_dir);
  if (line.operand) {
    if (line.groups) line.operand = ViewDirectory(*line.operand);
    const bool interpreter = NamedInterpreter().has_value();
    if (interpreter && !line.groups) AnchorInterpreter();
    if (std::optional<std::string> reason =
            EnterDirectory(*line.operand, interpreter && !line.groups)) {
      RefuseRun("cannot enter '" + Shown(*line.operand) + "': " + *reason);
    }
    operand = line.operand;
  }
  // Another name of DIR itself is no other directory.
  if (!scan.output_dir.empty() && SameDirectory(scan.output_dir, ".")) {
    scan.output_dir.clear();
    output_given.reset();
  }
  scan.all_names = line.all_names;
  scan.unlimited = line.unlimited;
  scan.quiet = line.quiet;
  scan.one_file_system = line.one_file_system;
  scan.loosening = {line.ignore_case, line.normalize, line.ignore_extension};
  scan.prune = line.prunes;
  scan.prune_rule = PruneRule(line.prunes, HostPatternRules(), PathSeparators());
  scan.version = KELTO_VERSION;
  scan.other_result_line = &OtherResultLine;
  if (line.groups) {
    PrepareHost();
    GroupView(line);
  }
}

// The names that a run without -a looked at none of, and the scan that
// looks at them.
std::string OtherInitialsLine(const ScanEnding& ending) {
  return OtherInitialsText(ending.other_entries, ShownName(ending.other_first),
                           ScanCommand(scan.unlimited, OutWord(), true));
}

// After a run that completes, a user at a terminal learns what KELTO.LST
// holds and how to see it, and what a run without -a did not look at; the
// console's bytes stay as they are.
void SummarizeOnTerminal(const ScanEnding& ending) {
  if (!IsTerminal(StandardError())) return;
  std::optional<GroupCounts> counts = CountGroupsOfListFile();
  if (!counts) return;
  if (counts->names == 0) {
    Diagnose(kNoSharedNames);
  } else {
    Diagnose(SummaryText(*counts) + "; " +
             CommandWithOperand(kGroupsCommand,
                                output_given ? output_given : operand) +
             " shows them");
  }
  if (ending.other_entries > 0) Diagnose(OtherInitialsLine(ending));
}

// What KELTO.LST holds after an ending signal cut the scan short: the pairs
// of the passes before the one it arrived in (and some of that pass's when
// its report had begun), of the passes up to the last one run when it
// arrived between two, or of every pass.
std::string InterruptedLine(const ScanEnding& ending) {
  const std::string list =
      std::string(kListFileName) +
      (output_given ? " in '" + Shown(*output_given) + "'" : "");
  if (ending.completed) {
    return "interrupted after the last pass; " + list +
           " holds the pairs of every pass";
  }
  const std::string pass = "the " + Shown(ending.pass) + " pass";
  if (!ending.in_pass) {
    return "interrupted after " + pass + "; " + list +
           " holds the pairs of the passes up to it";
  }
  return "interrupted in " + pass + "; " + list +
         " holds the pairs of the passes before it" +
         (ending.report_begun ? ", and some of " + pass + "'s" : "");
}

// A run without -a that emptied the result of a run with -a says so.
void SayReplacedAllNames(const ScanEnding& ending) {
  if (!ending.replaced_all_names) return;
  Diagnose("this run replaced the result of kelto -a; " +
           ScanCommand(scan.unlimited, OutWord(), true) +
           " looks at every name");
}

// Says what the list file holds, then ends the run on `signal`.
[[noreturn]] void EndInterrupted(const ScanEnding& ending, int signal) {
  Diagnose(InterruptedLine(ending));
  SayReplacedAllNames(ending);
  EndOnSignal(signal);
}

// What a user learns of the scan's ending, before the ending itself: the
// way out of a data area too small for a pass goes to the standard error,
// after the failure line and before the files are closed; a directory that
// could not take KELTO.LST is named when it may not be written.
[[noreturn]] void EndScan(const ScanEnding& ending) {
  if (ending.signal != 0) EndInterrupted(ending, ending.signal);
  if (ending.data_area) {
    Diagnose(std::string(kNoRoomPrefix) + ending.pass +
             std::string(kNoRoomSuffix) +
             ScanCommand(true, OutWord(),
                         scan.all_names || ending.other_entries > 0));
  } else if (ending.not_started && !output_given && CannotWriteInto(".")) {
    Diagnose("'" + Shown(operand.value_or(".")) +
             "' is not writable; scan it with: " +
             ScanCommand(scan.unlimited, "SOMEWHERE") + (operand ? "" : " ."));
  }
  SayReplacedAllNames(ending);
  if (ending.completed) {
    try {
      SummarizeOnTerminal(ending);
    } catch (const Interrupted& interrupted) {
      EndInterrupted(ending, interrupted.signal);
    }
  }
  EndProgram(ending.status);
}

}  // namespace

}  // namespace kelto

int main(int argc, char** argv) {
  kelto::ReadArguments(argc, argv);
  kelto::EndScan(kelto::ScanDriver(kelto::scan));
}
