// The view of KELTO.LST by name: two reads through one descriptor, the
// first to check that the file is a list file and which line rule it
// follows, the second to print its groups as they stream past; a file that
// changed between the two is refused.
#include "scan/group_view.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <span>
#include <unordered_set>

#include "front/answer_output.h"
#include "platform/diagnostics.h"
#include "platform/failure.h"
#include "platform/host.h"
#include "platform/host_files.h"
#include "scan/state.h"
#include "text/ascii.h"

namespace kelto {

namespace {

constexpr char kCr = '\r';
constexpr char kLf = '\n';
constexpr char kCtrlZ = 0x1A;
constexpr std::size_t kReadSize = 256 * 1024;

// The status of a view that refuses the list file.
constexpr int kListFileRefused = 3;

[[noreturn]] void Refuse(const std::string& reason) {
  Diagnose("cannot show the groups of " + std::string(kListFileName) + ": " +
           reason);
  std::exit(kListFileRefused);
}

// Reads `file` from its start to its end or its first 0x1A, handing each
// piece to `take`. Returns 0, or the host's error code of a failed read.
int ReadThrough(HostFile file,
                const std::function<void(std::string_view)>& take) {
  static std::string buffer(kReadSize, '\0');
  for (;;) {
    ReadResult read = ReadHostFile(file, buffer.data(), buffer.size());
    if (read.err != 0) return read.err;
    if (read.got == 0) return 0;
    std::string_view piece(buffer.data(), read.got);
    const std::size_t end = piece.find(kCtrlZ);
    if (end != piece.npos) {
      take(piece.substr(0, end));
      return 0;
    }
    take(piece);
  }
}

// The groups as the user asked for them: patterns applied, then the format.
class Printer {
 public:
  Printer(const CommandLine& line, bool print)
      : line_(line),
        print_(print),
        terminal_(IsTerminal(StandardOutput())),
        rules_(HostPatternRules()),
        line_end_(ViewLineEnd()) {}

  void Take(const std::vector<std::string_view>& entries) {
    // The shown forms go into strings kept from group to group, so that a
    // group of known size takes no new room.
    std::size_t kept = 0;
    for (std::string_view entry : entries) {
      if (kept == kept_.size()) kept_.emplace_back();
      HostFormOfPath(entry, &kept_[kept]);
      if (!Excluded(kept_[kept])) ++kept;
    }
    if (kept < 2) return;
    ++counts_.names;
    counts_.entries += static_cast<long long>(kept);
    if (!print_ || line_.summary) return;
    for (std::size_t k = 0; k < kept; ++k) {
      std::string& path = kept_[k];
      if (line_.null) {
        WriteAnswer(path);
        WriteAnswer(std::string_view("\0", 1));
        continue;
      }
      if (terminal_) {
        for (char& c : path) {
          if (IsAsciiControl(c)) c = '?';
        }
      }
      WriteAnswer(path);
      WriteAnswer(line_end_);
    }
    WriteAnswer(line_.null ? std::string_view("\0", 1) : line_end_);
  }

  void Finish() {
    if (print_ && line_.summary) {
      WriteAnswer(SummaryText(counts_));
      WriteAnswer(line_end_);
    }
  }

  const GroupCounts& counts() const { return counts_; }

 private:
  bool Excluded(std::string_view shown) const {
    for (const std::string& pattern : line_.excludes) {
      if (MatchesPattern(pattern, shown, rules_)) return true;
    }
    return false;
  }

  const CommandLine& line_;
  bool print_;
  bool terminal_;
  PatternRules rules_;
  std::string_view line_end_;
  std::vector<std::string> kept_;
  GroupCounts counts_;
};

// Reads the groups of `file` by `rule` into `printer`. Returns 0, or the
// host's error code of a failed read; *malformed is set when a line that no
// list file holds turns up.
int ReadGroups(HostFile file, LineRule rule, Printer& printer,
               bool* malformed) {
  Grouper grouper([&](const std::vector<std::string_view>& entries) {
    printer.Take(entries);
  });
  ListLineSplitter splitter(rule, [&](std::string_view line) {
    if (line.empty()) *malformed = true;
    grouper.Add(line);
  });
  int err = ReadThrough(file, [&](std::string_view piece) {
    if (piece.find('\0') != piece.npos) *malformed = true;
    splitter.Feed(piece);
  });
  if (err != 0) return err;
  splitter.Finish();
  grouper.Finish();
  printer.Finish();
  return 0;
}

// Opens the list file for the view: never through a symbolic link, only a
// regular file, never the file that the standard output writes to.
HostFile OpenListFile() {
  Opened opened = OpenHostFile(kListFileName, OpenMode::kRead);
  if (opened.file == kNoFile) Refuse(OpenErrorText(opened.err));
  if (opened.kind != FileKind::kRegular) {
    Refuse("it is not a regular file");
  }
  if (IsSameFile(StandardOutput(), kListFileName)) {
    Refuse(
        "it is the standard output of this view; send the output "
        "elsewhere");
  }
  return opened.file;
}

[[noreturn]] void ShowGroups(const CommandLine& line) {
  DirectoryLock lock = TestCurrentDirectoryLock();
  if (lock.state == LockState::kBusy) {
    Diagnose(kBusyDirectory);
    std::exit(kPermissionDenied);
  }
  HostFile file = OpenListFile();
  int err = 0;
  std::optional<FileStamp> before = StampOfHostFile(file, &err);
  if (!before) Refuse(ErrorText(err));
  ListChecker checker;
  err = ReadThrough(file, [&](std::string_view piece) { checker.Feed(piece); });
  if (err != 0) Refuse(ErrorText(err));
  const ListCheck check = checker.Finish();
  if (check.fault != ListCheck::Fault::kNone) {
    Refuse("it is no list file: line " + std::to_string(check.line) +
           (check.fault == ListCheck::Fault::kEmptyLine ? " is empty"
                                                        : " holds a NUL byte"));
  }
  if ((err = RewindHostFile(file)) != 0) Refuse(ErrorText(err));
  Printer printer(line, true);
  bool malformed = false;
  err = ReadGroups(file, check.rule, printer, &malformed);
  if (err != 0) Refuse(ErrorText(err));
  std::optional<FileStamp> after = StampOfHostFile(file, &err);
  if (malformed || !after || !(*after == *before)) {
    Diagnose(std::string(kListFileName) +
             " changed while read; run the view again when no run of kelto "
             "writes it");
    std::exit(kListFileRefused);
  }
  CloseHostFile(file);
  FinishAnswer();
  std::exit(0);
}

}  // namespace

ListLineSplitter::ListLineSplitter(LineRule rule, Emit emit)
    : rule_(rule), emit_(std::move(emit)) {}

void ListLineSplitter::End(std::string_view piece) {
  if (partial_.empty()) {
    emit_(piece);
  } else {
    partial_.append(piece);
    emit_(partial_);
    partial_.clear();
  }
}

void ListLineSplitter::Feed(std::string_view bytes) {
  std::size_t start = 0;
  if (skip_lf_ && !bytes.empty()) {
    if (bytes[0] == kLf) start = 1;
    skip_lf_ = false;
  }
  const char* data = bytes.data();
  const std::size_t size = bytes.size();
  const char end_byte = rule_ == LineRule::kListing ? kCr : kLf;
  std::size_t search = start;
  while (search < size) {
    const void* found = std::memchr(data + search, end_byte, size - search);
    if (found == nullptr) break;
    const std::size_t at =
        static_cast<std::size_t>(static_cast<const char*>(found) - data);
    if (rule_ == LineRule::kListing) {
      // A CR right behind an LF of the same line is part of the line.
      const int before = at > start         ? data[at - 1]
                         : partial_.empty() ? -1
                                            : partial_.back();
      if (before == kLf) {
        search = at + 1;
        continue;
      }
    }
    End(bytes.substr(start, at - start));
    start = at + 1;
    if (rule_ == LineRule::kListing) {
      if (start < size) {
        if (data[start] == kLf) ++start;
      } else {
        skip_lf_ = true;
      }
    }
    search = start;
  }
  partial_.append(bytes.substr(start));
}

void ListLineSplitter::Finish() {
  if (!partial_.empty()) End({});
  skip_lf_ = false;
}

void ListChecker::Feed(std::string_view bytes) {
  if (holds_cr_) return FeedListingOnly(bytes);
  // Only CR, LF and NUL change more than the lengths of the lines in
  // progress: each is found by its own search, and the runs of other bytes
  // between them are taken whole.
  const char* next = bytes.data();
  const char* const end = next + bytes.size();
  auto find = [&](const char* from, char byte) {
    const void* found =
        std::memchr(from, byte, static_cast<std::size_t>(end - from));
    return found == nullptr ? end : static_cast<const char*>(found);
  };
  const char* cr = find(next, kCr);
  const char* lf = find(next, kLf);
  const char* nul = find(next, '\0');
  while (next < end) {
    const char* special = std::min({cr, lf, nul});
    if (special > next) {
      const auto run = static_cast<long long>(special - next);
      skip_lf_ = false;
      listing_.length += run;
      listing_.before = static_cast<unsigned char>(special[-1]);
      line_feed_.length += run;
    }
    if (special == end) break;
    ListingByte(*special);
    LineFeedByte(*special);
    next = special + 1;
    if (special == cr) cr = find(next, kCr);
    if (special == lf) lf = find(next, kLf);
    if (special == nul) nul = find(next, '\0');
  }
}

void ListChecker::FeedListingOnly(std::string_view bytes) {
  // Once the file is known to hold a CR, only the loader's rule counts, and
  // only CR and NUL bytes need a look: an LF matters only right behind a CR
  // (taken along) or right before one (which it keeps in the line).
  const char* next = bytes.data();
  const char* const end = next + bytes.size();
  if (skip_lf_ && next < end) {
    skip_lf_ = false;
    if (*next == kLf) ++next;
  }
  auto find = [&](const char* from, char byte) {
    const void* found =
        std::memchr(from, byte, static_cast<std::size_t>(end - from));
    return found == nullptr ? end : static_cast<const char*>(found);
  };
  const char* nul = find(next, '\0');
  while (next < end) {
    const char* cr = find(next, kCr);
    const char* special = std::min(cr, nul);
    if (special > next) {
      listing_.length += static_cast<long long>(special - next);
      listing_.before = static_cast<unsigned char>(special[-1]);
    }
    if (special == end) break;
    next = special + 1;
    if (special == nul) {
      ListingByte('\0');
      nul = find(next, '\0');
      continue;
    }
    ListingByte(kCr);
    if (skip_lf_ && next < end) {
      skip_lf_ = false;
      if (*next == kLf) ++next;
    }
  }
}

void ListChecker::ListingByte(char c) {
  if (skip_lf_) {
    skip_lf_ = false;
    if (c == kLf) return;
  }
  if (c == kCr) {
    holds_cr_ = true;
    if (listing_.before != kLf) {
      listing_.EndLine();
      skip_lf_ = true;
      return;
    }
  }
  if (c == '\0') listing_.Note(ListCheck::Fault::kNulByte);
  ++listing_.length;
  listing_.before = static_cast<unsigned char>(c);
}

void ListChecker::LineFeedByte(char c) {
  if (c == kLf) {
    line_feed_.EndLine();
    return;
  }
  if (c == '\0') line_feed_.Note(ListCheck::Fault::kNulByte);
  ++line_feed_.length;
}

ListCheck ListChecker::Finish() const {
  const Count& count = holds_cr_ ? listing_ : line_feed_;
  return {holds_cr_ ? LineRule::kListing : LineRule::kLineFeed, count.fault,
          count.fault_line};
}

std::string_view NameOfPath(std::string_view path) {
  const std::size_t last = path.rfind('\\');
  return last == path.npos ? path : path.substr(last + 1);
}

std::vector<std::string_view> GroupEntries(std::span<const std::string> run) {
  std::vector<std::string_view> entries;
  GroupEntries(run, &entries);
  return entries;
}

void GroupEntries(std::span<const std::string> run,
                  std::vector<std::string_view>* entries) {
  bool pairs = !run.empty() && run.size() % 2 == 0;
  for (std::size_t k = 0; pairs && k < run.size(); k += 2) {
    pairs = run[k] != run[k + 1] && (k == 0 || run[k + 1] == run[k - 2]);
  }
  entries->clear();
  if (pairs) {
    entries->push_back(run[1]);
    for (std::size_t k = 0; k < run.size(); k += 2) entries->push_back(run[k]);
  } else {
    entries->assign(run.begin(), run.end());
  }
  // Each path once, where it first stands. Small groups, the most, are
  // searched; large ones hashed.
  constexpr std::size_t kSearched = 16;
  std::size_t kept = 0;
  if (entries->size() <= kSearched) {
    for (std::string_view path : *entries) {
      if (std::find(entries->begin(), entries->begin() + kept, path) ==
          entries->begin() + kept) {
        (*entries)[kept++] = path;
      }
    }
  } else {
    std::unordered_set<std::string_view> seen;
    for (std::string_view path : *entries) {
      if (seen.insert(path).second) (*entries)[kept++] = path;
    }
  }
  entries->resize(kept);
}

void Grouper::Add(std::string_view line) {
  const std::string_view name = NameOfPath(line);
  if (used_ > 0 && name != last_name_) Finish();
  if (used_ == run_.size()) run_.emplace_back();
  std::string& kept = run_[used_++];
  kept.assign(line);
  // Set after run_ has grown, so it stays valid until the next line.
  last_name_ = std::string_view(kept).substr(kept.size() - name.size());
}

void Grouper::Finish() {
  if (used_ == 0) return;
  // Only the lines in use count; the others keep their room for later runs.
  GroupEntries(std::span<const std::string>(run_).first(used_), &entries_);
  if (entries_.size() >= 2) sink_(entries_);
  used_ = 0;
}

std::string SummaryText(const GroupCounts& counts) {
  return std::to_string(counts.names) + " names stand more than once, " +
         std::to_string(counts.entries) + " entries";
}

std::optional<GroupCounts> CountGroupsOfListFile() {
  Opened opened = OpenHostFile(kListFileName, OpenMode::kRead);
  if (opened.file == kNoFile) return std::nullopt;
  CommandLine none;
  Printer printer(none, false);
  bool malformed = false;
  int err = ReadGroups(opened.file, LineRule::kListing, printer, &malformed);
  CloseHostFile(opened.file);
  if (err != 0) return std::nullopt;
  return printer.counts();
}

void GroupView(const CommandLine& line) {
  try {
    ShowGroups(line);
  } catch (const Interrupted& interrupted) {
    std::exit(EndingStatus(interrupted.signal));
  }
}

}  // namespace kelto
