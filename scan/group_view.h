// The view of the list file by name: its lines split by the listing's line
// rule, the groups of entries that share a name, the exclusion patterns,
// and the view itself, which reads KELTO.LST and writes nothing but its
// standard output.
#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "front/command_line.h"
#include "front/host_rules.h"

namespace kelto {

// How a list file's lines end: by the loader's rule (a CR, with an LF
// behind it taken along; a CR that follows an LF of the same line and a
// lone LF are part of the line), or, for a file that holds no CR, at LF.
enum class LineRule { kListing, kLineFeed };

// Splits bytes into lines by `rule`, as they arrive in pieces. A last line
// without an end is a line. The caller stops feeding at a 0x1A byte.
class ListLineSplitter {
 public:
  using Emit = std::function<void(std::string_view)>;
  ListLineSplitter(LineRule rule, Emit emit);
  void Feed(std::string_view bytes);
  void Finish();

 private:
  void End(std::string_view piece);

  LineRule rule_;
  Emit emit_;
  std::string partial_;   // the beginning of a line that the last piece cut
  bool skip_lf_ = false;  // a CR ended the last piece: an LF behind it goes
};

// What the first read of a list file finds: whether it holds a CR, and
// under the rule that this decides, the first line that no list file holds
// (an empty line, or one with a NUL byte), counted from 1.
struct ListCheck {
  enum class Fault { kNone, kEmptyLine, kNulByte };
  LineRule rule = LineRule::kLineFeed;
  Fault fault = Fault::kNone;
  long long line = 0;
};

// Checks a list file under both line rules at once, byte by byte, without
// keeping its lines.
class ListChecker {
 public:
  void Feed(std::string_view bytes);
  ListCheck Finish() const;

 private:
  void FeedListingOnly(std::string_view bytes);
  void ListingByte(char c);
  void LineFeedByte(char c);

  struct Count {
    long long lines = 0;   // lines ended so far
    long long length = 0;  // bytes of the line in progress
    int before = -1;       // its last byte, -1 at its start
    ListCheck::Fault fault = ListCheck::Fault::kNone;
    long long fault_line = 0;
    void Note(ListCheck::Fault what) {
      if (fault == ListCheck::Fault::kNone) {
        fault = what;
        fault_line = lines + 1;
      }
    }
    void EndLine() {
      if (length == 0) Note(ListCheck::Fault::kEmptyLine);
      ++lines;
      length = 0;
      before = -1;
    }
  };
  Count listing_;
  Count line_feed_;
  bool skip_lf_ = false;
  bool holds_cr_ = false;
};

// The distinct paths of one run of lines that share a name, in the order
// the scan sorted them: for a run in the report's pair form (s2, s1, s3, s2,
// ..., sk, s(k-1)) that is s1, s2, ..., sk; for any other run, the order of
// first appearance.
std::vector<std::string_view> GroupEntries(std::span<const std::string> run);
// The same into `*entries`, whose room is kept from run to run.
void GroupEntries(std::span<const std::string> run,
                  std::vector<std::string_view>* entries);

// The name of a list file's path: the part behind its last backslash, the
// whole path where there is none.
std::string_view NameOfPath(std::string_view path);

// Collects lines into runs of one name and hands over each run's entries.
class Grouper {
 public:
  using Sink = std::function<void(const std::vector<std::string_view>&)>;
  explicit Grouper(Sink sink) : sink_(std::move(sink)) {}
  void Add(std::string_view line);
  void Finish();

 private:
  Sink sink_;
  std::vector<std::string> run_;
  std::size_t used_ = 0;  // lines of run_ in use; the rest keep their room
  std::string_view last_name_;  // the name of the run, in its last line
  std::vector<std::string_view> entries_;
};

struct GroupCounts {
  long long names = 0;    // groups shown
  long long entries = 0;  // their entries
};

// The text of the summary: "N names stand more than once, M entries".
std::string SummaryText(const GroupCounts& counts);

// The groups of KELTO.LST in the current directory, counted as the view
// would show them without patterns; nothing when it cannot be read.
std::optional<GroupCounts> CountGroupsOfListFile();

// The view: reads KELTO.LST in the current directory and prints its groups
// in the format that `line` asks for. Ends the program.
[[noreturn]] void GroupView(const CommandLine& line);

}  // namespace kelto
