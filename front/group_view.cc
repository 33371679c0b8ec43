// The view of KELTO.LST by name: two reads through one descriptor, the
// first to check that the file is a list file and which line rule it
// follows, the second to print its groups as they stream past; a file that
// changed between the two is refused.
#include "front/group_view.h"

#include <algorithm>
#include <optional>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "front/answer_output.h"
#include "front/group_formats.h"
#include "front/host_rules.h"
#include "front/run_judgement.h"
#include "interpreter/name_rules.h"
#include "platform/diagnostics.h"
#include "platform/directories.h"
#include "platform/directory_lock.h"
#include "platform/ending.h"
#include "platform/failure.h"
#include "platform/host_files.h"
#include "scan/scan.h"
#include "text/list_lines.h"
#include "text/path_pattern.h"

namespace kelto {

namespace {

// The status of a view that refuses the list file.
constexpr int kListFileRefused = 3;

[[noreturn]] void Refuse(const std::string& reason) {
  Diagnose("cannot show the groups of " + std::string(kListFileName) + ": " +
           reason);
  EndProgram(kListFileRefused);
}

// The kinds of entry that --type names by its letters.
bool OfKinds(FileKind kind, std::string_view kinds) {
  switch (kind) {
    case FileKind::kRegular:
      return kinds.find('f') != std::string_view::npos;
    case FileKind::kDirectory:
      return kinds.find('d') != std::string_view::npos;
    case FileKind::kLink:
      return kinds.find('l') != std::string_view::npos;
    default:
      return kinds.find('o') != std::string_view::npos;
  }
}

// The groups as the user asked for them: patterns and kinds applied, then
// the order, then the format. In the list file's order each group goes out
// as it arrives; in another order they are kept until the last.
class Printer {
 public:
  explicit Printer(const CommandLine& line)
      : line_(line), line_end_(ViewLineEnd()), writer_(line) {
    for (const std::string& pattern : line.excludes) {
      excludes_.emplace_back(pattern, HostPatternRules(), PathSeparators());
    }
  }

  // Every path of the list file begins with `prefix` (the scanned top's
  // path as a listing writes it, and a separator): the patterns reach only
  // what lies below the top.
  void BelowTop(const std::string& prefix) {
    std::string shown;
    HostFormOfPath(prefix, &shown);
    top_ = shown.size() - 1;
  }

  // Each recorded group is split by the stricter key of `loosening`.
  void SplitBy(const Loosening& loosening) { split_ = loosening; }

  void Take(const std::vector<std::string_view>& entries) {
    if (!split_) return TakeGroup(entries);
    // The parts in the order their first paths stand, found by their keys.
    std::vector<std::vector<std::string_view>> parts;
    std::unordered_map<std::string, std::size_t> part_of;
    for (std::string_view entry : entries) {
      const auto [at, made] = part_of.try_emplace(
          LoosenedName(NameOfPath(entry), *split_), parts.size());
      if (made) parts.emplace_back();
      parts[at->second].push_back(entry);
    }
    for (const auto& part : parts) {
      if (part.size() >= 2) TakeGroup(part);
    }
  }

  void TakeGroup(const std::vector<std::string_view>& entries) {
    // Under a loosening the names of one group differ: each path's own.
    const bool each = NameLoosening().any();
    if (!each && !Named(NameOfPath(entries.front()))) return;
    // The shown forms go into strings kept from group to group, so that a
    // group of known size takes no new room.
    std::size_t kept = 0;
    // The group's name: that of its first path kept.
    std::string_view name;
    for (std::string_view entry : entries) {
      if (each && !Named(NameOfPath(entry))) continue;
      if (kept == kept_.size()) kept_.emplace_back();
      HostFormOfPath(entry, &kept_[kept]);
      if (!Excluded(kept_[kept]) && OfTheKindsAsked(kept_[kept])) {
        if (kept++ == 0) name = NameOfPath(entry);
      }
    }
    if (kept < 2 || static_cast<long long>(kept) < line_.min_paths) return;
    ++counts_.names;
    counts_.entries += static_cast<long long>(kept);
    if (line_.summary) return;
    if (line_.order == CommandLine::Order::kScan) {
      writer_.Write(name, kept_.begin(),
                    kept_.begin() + static_cast<std::ptrdiff_t>(kept));
      return;
    }
    held_.push_back({std::string(name), NameKey(name),
                     std::vector<std::string>(
                         kept_.begin(),
                         kept_.begin() + static_cast<std::ptrdiff_t>(kept))});
  }

  void Finish() {
    if (line_.order == CommandLine::Order::kCount) {
      std::stable_sort(held_.begin(), held_.end(),
                       [](const Held& a, const Held& b) {
                         return a.paths.size() > b.paths.size();
                       });
    } else if (line_.order == CommandLine::Order::kName) {
      std::stable_sort(
          held_.begin(), held_.end(),
          [](const Held& a, const Held& b) { return a.key < b.key; });
    }
    for (Held& group : held_) {
      writer_.Write(group.name, group.paths.begin(), group.paths.end());
    }
    writer_.Finish();
    if (line_.summary) {
      WriteAnswer(SummaryText(counts_));
      WriteAnswer(line_end_);
    }
    if (missing_ > 0) {
      Diagnose(std::to_string(missing_) +
               (missing_ == 1 ? " path no longer exists"
                              : " paths no longer exist") +
               "; left out of the groups");
    }
    if (unseen_ > 0) {
      Diagnose("cannot look at " + std::to_string(unseen_) +
               (unseen_ == 1 ? " path" : " paths") + " (" +
               ErrorText(unseen_error_) + "); left out of the groups");
    }
  }

 private:
  // A group held for an order other than the list file's: its name, for
  // the order by name, and its shown paths.
  struct Held {
    std::string name;
    std::string key;  // what --sort=name orders by
    std::vector<std::string> paths;
  };

  bool Excluded(std::string_view shown) const {
    for (const PathPattern& pattern : excludes_) {
      if (top_ ? pattern.MatchesBelow(shown, *top_) : pattern.Matches(shown)) {
        return true;
      }
    }
    return false;
  }

  // Whether the entry is of a kind that --type keeps, as it is now; one
  // that cannot be looked at is counted and left out.
  bool OfTheKindsAsked(const std::string& shown) {
    if (line_.types.empty()) return true;
    int err = 0;
    const std::optional<FileKind> kind = KindOfPath(shown, &err);
    if (kind) return OfKinds(*kind, line_.types);
    if (IsMissingError(err)) {
      ++missing_;
    } else {
      if (unseen_++ == 0) unseen_error_ = err;
    }
    return false;
  }

  // Whether --name keeps the paths of `name`: every path of a group bears
  // it.
  bool Named(std::string_view name) const {
    if (line_.names.empty()) return true;
    for (const std::string& pattern : line_.names) {
      if (MatchesPattern(pattern, name, HostPatternRules())) return true;
    }
    return false;
  }

  const CommandLine& line_;
  std::string_view line_end_;
  GroupWriter writer_;
  std::vector<PathPattern> excludes_;
  std::vector<std::string> kept_;
  std::vector<Held> held_;
  GroupCounts counts_;
  // When every path lies below the scanned top, the length of its shown
  // path: the patterns reach only what lies below it.
  std::optional<std::size_t> top_;
  std::optional<Loosening> split_;
  long long missing_ = 0;  // paths that no longer exist
  long long unseen_ = 0;   // paths that could not be looked at otherwise
  int unseen_error_ = 0;   // the first of those, why
};

// The scan that makes a list file for `dir`, a tree of any size: in it, or
// when it may not be written into, into another directory that the view is
// then shown from.
std::string ScanThatMakesOne(const std::string& dir) {
  if (!CannotWriteInto(".")) return CommandWithOperand("kelto -u -a", dir);
  return CommandWithOperand("kelto -u -a -o SOMEWHERE", dir) +
         ", then kelto --groups SOMEWHERE";
}

// The scanned top, as the list file's paths begin when they lie below it:
// its path as a listing writes it and the separator behind it. The top is
// the one that the list file's record holds whole, else the directory that
// holds the list file. Nothing when the host cannot give its path.
std::optional<std::string> TopPrefix(const std::optional<RunRecord>& record) {
  int err = 0;
  const std::optional<std::string> here =
      record && record->TopWhole() && !record->top.empty()
          ? record->top
          : CurrentDirectoryPath(&err);
  if (!here) return std::nullopt;
  std::string prefix = ListingFormOfPath(*here);
  if (prefix.empty() || prefix.back() != '\\') prefix += '\\';
  return prefix;
}

// Opens the list file for the view: never through a symbolic link, only a
// regular file, never the file that the standard output writes to. A
// directory without one is named, with the scan that makes one.
HostFile OpenListFile(const std::optional<std::string>& operand) {
  Opened opened = OpenHostFile(kListFileName, OpenMode::kRead);
  if (opened.file == kNoFile && IsMissingError(opened.err)) {
    Diagnose("no " + std::string(kListFileName) + " in '" +
             Shown(operand.value_or(".")) +
             "'; make one with: " + ScanThatMakesOne(operand.value_or(".")));
    EndProgram(kListFileRefused);
  }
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

// How the view compares names, which it sets for the run (LoosenNames):
// by the record's loosening when the view asks for none or the same, and
// then by the view's own in each group when it asks for a stricter one
// (returned); by its own when there is no record. Refused (2) when it asks
// for a loosening the record's run did not make, or for -i without
// --normalize of a list made with both: the full case fold alone joins
// names that the canonical caseless match keeps apart (alpha, U+0345 and
// U+0301 against alpha, iota and U+0301), so its groups split none.
std::optional<Loosening> ChooseLoosening(const CommandLine& line,
                                         const std::optional<RunRecord>& record) {
  const Loosening asked{line.ignore_case, line.normalize,
                        line.ignore_extension};
  if (!record) {
    LoosenNames(asked);
    return std::nullopt;
  }
  const Loosening made = record->loosening;
  const std::pair<bool, const char*> options[] = {
      {asked.ignore_case && !made.ignore_case, "-i"},
      {asked.normalize && !made.normalize, "--normalize"},
      {asked.ignore_extension && !made.ignore_extension, "--ignore-extension"}};
  for (const auto& [looser, option] : options) {
    if (!looser) continue;
    Diagnose(std::string("the list was made without ") + option +
             "; scan again with " +
             RescanLoosened(*record, line.operand, asked));
    EndProgram(kRefusedStatus);
  }
  if (made.ignore_case && made.normalize && asked.ignore_case &&
      !asked.normalize) {
    Diagnose(
        "the list was made with -i --normalize, whose groups -i alone does "
        "not split; scan again with " +
        RescanLoosened(*record, line.operand, asked));
    EndProgram(kRefusedStatus);
  }
  if (made.any() && !record->unicode.empty() &&
      record->unicode != LooseningRule()) {
    Diagnose(std::string(kListFileName) + " was made with the keys of " +
             (record->unicode == "host" ? std::string("the host's rule")
                                        : "Unicode " + record->unicode) +
             "; this view groups by its own (" + std::string(LooseningRule()) +
             ")");
  }
  LoosenNames(made);
  if (!asked.any() || asked == made) return std::nullopt;
  return asked;
}

[[noreturn]] void ShowGroups(const CommandLine& line) {
  DirectoryLock lock = TestCurrentDirectoryLock();
  if (lock.state == LockState::kBusy) {
    Diagnose(kBusyDirectory);
    EndProgram(kPermissionDenied);
  }
  HostFile file = OpenListFile(line.operand);
  int err = 0;
  std::optional<FileStamp> before = StampOfHostFile(file, &err);
  if (!before) Refuse(ErrorText(err));
  ListChecker checker;
  // What the list file's run recorded of itself, read before its lines.
  const std::optional<RunRecord> record = RecordOfListFile(file);
  // Only the exclusion patterns ask where the top is.
  const std::optional<std::string> top =
      line.excludes.empty() ? std::nullopt : TopPrefix(record);
  if (top) checker.ExpectPrefix(*top, FileNamesFoldCase());
  err =
      ReadListFile(file, [&](std::string_view piece) { checker.Feed(piece); });
  if (err != 0) Refuse(ErrorText(err));
  const ListCheck check = checker.Finish();
  if (check.fault != ListCheck::Fault::kNone) {
    Refuse("it is no list file: line " + std::to_string(check.line) +
           (check.fault == ListCheck::Fault::kEmptyLine ? " is empty"
                                                        : " holds a NUL byte"));
  }
  if ((err = RewindHostFile(file)) != 0) Refuse(ErrorText(err));
  Printer printer(line);
  if (top && check.prefixed) printer.BelowTop(*top);
  if (const std::optional<Loosening> split = ChooseLoosening(line, record)) {
    printer.SplitBy(*split);
  }
  bool malformed = false;
  err = ReadGroups(
      file, check.rule,
      [&](const std::vector<std::string_view>& entries) {
        printer.Take(entries);
      },
      &malformed);
  if (err != 0) Refuse(ErrorText(err));
  printer.Finish();
  std::optional<FileStamp> after = StampOfHostFile(file, &err);
  if (malformed || !after || !(*after == *before)) {
    Diagnose(std::string(kListFileName) +
             " changed while read; run the view again when no run of kelto "
             "writes it");
    EndProgram(kListFileRefused);
  }
  FinishAnswer();
  const int status = JudgeRecordedRun(record, *after, line.operand);
  CloseHostFile(file);
  EndProgram(status);
}

}  // namespace

std::string SummaryText(const GroupCounts& counts) {
  return std::to_string(counts.names) + " names stand more than once, " +
         std::to_string(counts.entries) + " entries";
}

void GroupView(const CommandLine& line) {
  try {
    ShowGroups(line);
  } catch (const Interrupted& interrupted) {
    EndProgram(EndingStatus(interrupted.signal));
  }
}

}  // namespace kelto
