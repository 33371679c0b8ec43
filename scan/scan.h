// The scan as the program's front sees it: the names of the run's files,
// the statuses a scan ends with besides the failure numbers, what a scan is
// asked for, how it ended, and the longest command it may make.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/host_files.h"
#include "text/loosening.h"
#include "text/prune_rule.h"
#include "text/run_record.h"

namespace kelto {

inline constexpr std::string_view kListFileName = "KELTO.LST";
inline constexpr std::string_view kListingFileName = "KELTO.TMP";

// What a run or a view is told when another run holds the directory.
inline constexpr std::string_view kBusyDirectory =
    "another run of kelto is using this directory; try again when it has "
    "ended";

// The exit status besides the failure numbers of a run that completed but
// whose listings left out what they named on the standard error; a run ended
// by a signal exits with the host's status for it (EndingStatus,
// platform/ending.h).
inline constexpr int kIncompleteStatus = 1;

// The status of a run refused before anything was touched: its command
// line, the directory it names, or a setting.
inline constexpr int kRefusedStatus = 2;

// How a scan ended, handed to the program's front with the run's files
// still open: the front says what a user needs to hear, then ends it.
struct ScanEnding {
  int status;                // what the program exits with
  std::string pass;          // the initial of the pass it ended in; empty when
                             // complete
  bool data_area;            // a failure of the fixed data area's size ended it
  bool completed;            // every pass ran
  bool not_started = false;  // the list file could not be emptied
  // The ending signal that ended it, after the list file was emptied: the
  // front says what the list file holds, then ends on it (EndOnSignal).
  int signal = 0;
  bool in_pass = false;       // it arrived in the pass of `pass`
  bool report_begun = false;  // and that pass's report had begun
  // Without -a, under the built-in interpreter: the entries of initials
  // that no pass covers which the A pass's walk saw, and the first of them
  // (its name as a message shows it); 0 when not known.
  std::size_t other_entries = 0;
  std::string other_first = {};  // its bytes
  // The list file this run emptied carried the record of a run with -a,
  // and this one ran without it.
  bool replaced_all_names = false;
};

// What a scan is asked for besides the 36 passes.
struct ScanOptions {
  bool all_names = false;  // the passes of every further initial (-a)
  bool unlimited = false;  // the data area without a limit (-u)
  // No clearing of the screen, no progress and no closing lines (-q); the
  // failure line and the key prompt stay.
  bool quiet = false;
  // No walk enters a directory on another device than the top's (-x).
  bool one_file_system = false;
  // The --prune patterns as given, and the rule that they make: what no
  // walk lists or enters.
  std::vector<std::string> prune;
  PruneRule prune_rule;
  // How names are compared (-i, --normalize, --ignore-extension).
  Loosening loosening;
  // The absolute path of the directory that takes the run's files, its
  // lock and the listing commands' output (-o); empty for the current
  // directory.
  std::string output_dir;
  // kelto's version, for the run's record.
  std::string_view version;
  // The line that refuses a run without -o whose KELTO.LST holds the result
  // of a run with -o of another top (`top`, as its record holds it; `whole`
  // when that is its whole path); the run then ends with status 2, nothing
  // touched.
  std::string (*other_result_line)(const std::string& top,
                                   bool whole) = nullptr;
};

// The scan: prepares the run, arms the failure report, runs the 36 passes
// (and the passes of every further initial when asked), and hands back how
// it ended. A refusal at the start, an ending signal before the list file
// is emptied and a failure beyond handling end the program here.
ScanEnding ScanDriver(const ScanOptions& options);

// The length of the longest listing command that a run whose files go into
// `output_dir` (an absolute path; empty for the current directory) may
// make, on this host, under the interpreter of the environment: the host's
// limit of a command's length must take it. Asked before the directory to
// scan is entered.
std::size_t LongestCommandOfRun(const std::string& output_dir);

// The record of how its run went that the list file open as `file`
// carries; nothing when it carries none that parses, or is no regular file
// of one name.
std::optional<RunRecord> RecordOfListFile(HostFile file);

// The same for the list file at `path`, opened for that alone: creating
// nothing, never through a symbolic link.
std::optional<RunRecord> RecordOfListFileAt(const std::string& path);

}  // namespace kelto
