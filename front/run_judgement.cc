// The view's judgement of a list file's run (run_judgement.h).
#include "front/run_judgement.h"

#include <vector>

#include "front/host_rules.h"
#include "platform/diagnostics.h"
#include "platform/directory_lock.h"
#include "platform/ending.h"
#include "platform/failure.h"
#include "scan/scan.h"

namespace kelto {

namespace {

// "N things", or "1 thing".
std::string Counted(std::uint64_t count, const std::string& one,
                    const std::string& many) {
  // Only a count of exactly 1 takes the singular, so 0 would read "0 names"; JudgeRecordedRun
  // passes only counts above 0.
  return std::to_string(count) + " " + (count == 1 ? one : many);
}

// "a", "a and b", "a, b and c".
std::string Listed(const std::vector<std::string>& parts) {
  std::string text;
  for (std::size_t k = 0; k < parts.size(); ++k) {
    // The last part is joined by " and ", those between by a comma: with three parts, k = 1 adds
    // ", " and k = 2 adds " and ". A single part stands alone, and no parts give an empty text.
    if (k > 0) text += k + 1 == parts.size() ? " and " : ", ";
    text += parts[k];
  }
  return text;
}

// The scan that makes the record's result anew, with -a when `all_names`:
// of the view's DIR, or with -o into it, of the recorded top.
std::string Rescan(const RunRecord& record,
                   const std::optional<std::string>& operand, bool all_names) {
  // The options come in the order that ScanCommand in main.cc uses, but without -q.
  std::string words = "kelto";
  if (record.unlimited) words += " -u";
  if (all_names) words += " -a";
  if (record.one_file_system) words += " -x";
  words += LooseningWords(record.loosening);
  words += PruneWords(record.prune, record.PruneLeftOut());
  // For a run with -o, the view's DIR is where the list file was written, not the tree that was
  // scanned. The operand therefore goes after -o, and the recorded top takes the place of DIR.
  if (!record.elsewhere) return CommandWithOperand(words, operand);
  words += " -o " + ShellWord(operand.value_or("."));
  // A top that the record holds only in part would name a wrong path, so the word TOP stands for
  // it.
  return words + " " + (record.TopWhole() ? ShellWord(record.top) : "TOP");
}

// How a run that ended early ended.
std::string EarlyEnd(const RunRecord& record) {
  // The pass that was running wins over the last one finished; with neither recorded, the run
  // ended before its first pass.
  const std::string pass =
      !record.pass.empty()    ? "in the " + Shown(record.pass) + " pass"
      : !record.after.empty() ? "after the " + Shown(record.after) + " pass"
                              : "at its start";
  switch (record.outcome) {
    case RunOutcome::kSignal:
      return "was interrupted " + pass;
    case RunOutcome::kOutOfMemory:
      return "ran out of memory " + pass;
    // JudgeRecordedRun handles kUnderWay and kComplete before it calls here, so what remains is a
    // failure with a number.
    default:
      return "ended on failure " + std::to_string(record.number) + " " + pass;
  }
}

}  // namespace

std::string RescanLoosened(const RunRecord& record,
                           const std::optional<std::string>& operand,
                           const Loosening& loosening) {
  // Works on a copy, so the caller's record keeps its own loosening; the command has -a whatever
  // the record says.
  RunRecord asked = record;
  asked.loosening = loosening;
  return Rescan(asked, operand, true);
}

std::string OtherInitialsText(std::uint64_t entries, const std::string& first,
                              const std::string& command) {
  const bool one = entries == 1;
  return std::to_string(entries) +
         (one ? " entry whose name begins" : " entries whose names begin") +
         " with another character, such as " + first + ", " +
         (one ? "needs " : "need ") + command;
}

// Returns 0 when nothing speaks against the list file, else 1. After a run that ended, the checks
// add up: each one that fails writes its own line, and none resets the status.
int JudgeRecordedRun(const std::optional<RunRecord>& record,
                     const FileStamp& stamp,
                     const std::optional<std::string>& operand) {
  if (!record) return 0;
  const std::string list = std::string(kListFileName) + " in '" +
                           Shown(operand.value_or(".")) + "' ";
  const std::string again =
      "; run it again: " + Rescan(*record, operand, record->all_names);
  if (record->outcome == RunOutcome::kUnderWay) {
    // The run may have begun since the view's first test of the lock.
    const DirectoryLock lock = TestCurrentDirectoryLock();
    if (lock.state == LockState::kBusy) {
      Diagnose(kBusyDirectory);
      EndProgram(kPermissionDenied);
    }
    // With the lock held here, no run can still be at work, so the line is definite and offers the
    // command. Otherwise the run may be going on, and no new scan is suggested.
    Diagnose(list +
             (lock.state == LockState::kHeld
                  ? "is partial: its run did not end (it was killed, or its "
                    "machine stopped)" + again
                  : "may be partial: its run has not ended, and may still be "
                    "going on or was killed"));
    return 1;
  }
  int status = 0;
  if (record->outcome != RunOutcome::kComplete) {
    Diagnose(list + "is partial: its run " + EarlyEnd(*record) + " (status " +
             std::to_string(record->status) + ")" + again);
    status = 1;
  }
  // Without this flag the counts say nothing, so zeros are not taken as a whole result.
  if (record->left_out_known) {
    std::vector<std::string> parts;
    if (record->left_out_directories > 0) {
      parts.push_back(Counted(record->left_out_directories, "directory",
                              "directories"));
    }
    if (record->left_out_names > 0) {
      parts.push_back(Counted(record->left_out_names, "name", "names"));
    }
    if (record->left_out_initials > 0) {
      parts.push_back(Counted(record->left_out_initials,
                              "entry of an initial", "entries of initials") +
                      " that no listing command can carry");
    }
    if (!parts.empty()) {
      Diagnose(list + "is not whole: its run left out " + Listed(parts) +
               ", which its standard error named");
      status = 1;
    }
  }
  // A difference in either size or time is enough; a record without a stamp is not compared.
  if (record->stamped &&
      (record->size != stamp.size || record->modified != stamp.modified)) {
    Diagnose(list +
             "has changed since its run wrote it, or is a copy: whether it "
             "is whole cannot be told");
    status = 1;
  }
  // This is a notice only and leaves the status as it is: a run without -a did what it was asked.
  // The command it shows adds -a.
  if (record->left_out_known && record->others_known && !record->all_names &&
      record->other_entries > 0) {
    Diagnose(list + "holds only names that begin with a letter or a digit: " +
             OtherInitialsText(record->other_entries,
                               ShownName(record->other_first) +
                                   (record->other_cut ? "..." : ""),
                               Rescan(*record, operand, true)));
  }
  return status;
}

}  // namespace kelto
