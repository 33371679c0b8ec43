// The list file read back: its lines by the line rule, the check that it is
// a list file, the entries of each run of lines that share a name, and the
// count of its groups. The view (front/group_view.cc) and the summary after
// a run read KELTO.LST through these.
#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/host_files.h"
#include "text/list_lines.h"

namespace kelto {

// Splits bytes into whole lines by `rule`, as they arrive in pieces. A last
// line without an end is a line. The caller stops feeding at a 0x1A byte.
class ListLineSplitter {
 public:
  using Emit = std::function<void(std::string_view)>;
  ListLineSplitter(LineRule rule, Emit emit);
  void Feed(std::string_view bytes);
  void Finish();

 private:
  void End();

  LinePieces pieces_;
  Emit emit_;
  // The line in progress: a view into the piece being fed while it lies
  // whole in it, else its bytes so far.
  std::optional<std::string_view> pending_;
  std::string partial_;
};

// What the first read of a list file finds: whether it holds a CR, and
// under the rule that this decides, the first line that no list file holds
// (an empty line, or one with a NUL byte), counted from 1.
struct ListCheck {
  enum class Fault { kNone, kEmptyLine, kNulByte };
  LineRule rule = LineRule::kLineFeed;
  Fault fault = Fault::kNone;
  long long line = 0;
  // Every line begins with the prefix that ExpectPrefix() named.
  bool prefixed = false;
};

// Checks a list file under both line rules at once, without keeping its
// lines; once a CR is seen, only the listing's rule counts.
class ListChecker {
 public:
  // Its counts refer to it: it is neither copied nor moved.
  ListChecker() = default;
  ListChecker(const ListChecker&) = delete;
  ListChecker& operator=(const ListChecker&) = delete;
  // Also checks whether every line begins with `prefix`, letters in either
  // case alike when `fold`; before the first Feed().
  void ExpectPrefix(std::string prefix, bool fold);
  void Feed(std::string_view bytes);
  ListCheck Finish() const;

 private:
  // The lines of one rule so far.
  struct Count {
    long long lines = 0;   // lines ended so far
    long long length = 0;  // bytes of the line in progress
    ListCheck::Fault fault = ListCheck::Fault::kNone;
    long long fault_line = 0;
    const ListChecker* checker;  // whose prefix is looked for
    bool prefixed = true;        // every line so far had it
    bool line_prefixed = true;   // the line in progress has it so far
    // Whether the line in progress begins with the prefix whole.
    bool LinePrefixed() const;
    void Note(ListCheck::Fault what);
    void Text(std::string_view piece);
    void End();
  };
  LinePieces listing_pieces_{LineRule::kListing};
  LinePieces line_feed_pieces_{LineRule::kLineFeed};
  Count listing_{.checker = this};
  Count line_feed_{.checker = this};
  bool holds_cr_ = false;
  std::string prefix_;
  bool fold_ = false;
};

// The distinct paths of one run of lines that share a name, in the order
// the scan sorted them: for a run in the report's pair form (s2, s1, s3, s2,
// ..., sk, s(k-1)) that is s1, s2, ..., sk; for any other run, the order of
// first appearance. They go into `*entries`, whose room is kept from run
// to run.
void GroupEntries(std::span<const std::string> run,
                  std::vector<std::string_view>* entries);

// Collects lines into runs of one name and hands over each run's entries
// when it has two or more.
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
  std::string last_key_;        // under a loosening, the run's key
  std::vector<std::string_view> entries_;
};

// Reads `file` from its start to its end or its first 0x1A, handing each
// piece to `take`. Returns 0, or the host's error code of a failed read.
int ReadListFile(HostFile file,
                 const std::function<void(std::string_view)>& take);

// Reads the groups of `file` by `rule` into `group`, a group's entries at a
// time. Returns 0, or the host's error code of a failed read; *malformed is
// set when a line that no list file holds turns up.
int ReadGroups(HostFile file, LineRule rule, const Grouper::Sink& group,
               bool* malformed);

struct GroupCounts {
  long long names = 0;    // groups
  long long entries = 0;  // their entries
};

// The groups of KELTO.LST in the current directory, all of them counted;
// nothing when it cannot be read.
std::optional<GroupCounts> CountGroupsOfListFile();

}  // namespace kelto
