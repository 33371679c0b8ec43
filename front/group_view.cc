// The view of KELTO.LST by name: two reads through one descriptor, the
// first to check that the file is a list file and which line rule it
// follows, the second to print its groups as they stream past; a file that
// changed between the two is refused.
#include "front/group_view.h"

#include <string_view>
#include <vector>

#include "front/answer_output.h"
#include "front/host_rules.h"
#include "platform/diagnostics.h"
#include "platform/failure.h"
#include "platform/host.h"
#include "platform/host_files.h"
#include "scan/state.h"
#include "text/ascii.h"
#include "text/pattern.h"

namespace kelto {

namespace {

// The status of a view that refuses the list file.
constexpr int kListFileRefused = 3;

[[noreturn]] void Refuse(const std::string& reason) {
  Diagnose("cannot show the groups of " + std::string(kListFileName) + ": " +
           reason);
  EndProgram(kListFileRefused);
}

// The groups as the user asked for them: patterns applied, then the format.
class Printer {
 public:
  explicit Printer(const CommandLine& line)
      : line_(line),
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
    if (line_.summary) return;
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
    if (line_.summary) {
      WriteAnswer(SummaryText(counts_));
      WriteAnswer(line_end_);
    }
  }

 private:
  bool Excluded(std::string_view shown) const {
    for (const std::string& pattern : line_.excludes) {
      if (MatchesPattern(pattern, shown, rules_)) return true;
    }
    return false;
  }

  const CommandLine& line_;
  bool terminal_;
  PatternRules rules_;
  std::string_view line_end_;
  std::vector<std::string> kept_;
  GroupCounts counts_;
};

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
    EndProgram(kPermissionDenied);
  }
  HostFile file = OpenListFile();
  int err = 0;
  std::optional<FileStamp> before = StampOfHostFile(file, &err);
  if (!before) Refuse(ErrorText(err));
  ListChecker checker;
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
  CloseHostFile(file);
  FinishAnswer();
  EndProgram(0);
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
