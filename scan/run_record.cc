// The run's record as the scan keeps it (run_record.h), and the record of
// a list file as the view reads it back (scan.h).
#include "scan/run_record.h"

#include <array>
#include <cerrno>
#include <ctime>

#include "interpreter/directory_walk.h"
#include "interpreter/name_rules.h"
#include "platform/data_area.h"
#include "platform/diagnostics.h"
#include "platform/ending.h"
#include "platform/record_host.h"
#include "platform/settings.h"
#include "scan/state.h"

namespace kelto {

namespace {

// What this run records, and the room its ending record is written in:
// both made at the start, so that the ending allocates nothing.
RunRecord record;
std::array<char, kRecordSize> room;

// The record that the list file carried when the run emptied it: its bytes,
// to put back when the cut does not happen, and what they say.
std::array<char, kRecordSize + 1> before_bytes;
std::size_t before_length = 0;
bool before_read = false;
std::optional<RunRecord> before;

// Whether this run has written or removed the list file's record before
// the cut.
bool record_touched = false;

// Whether the "under way" record was written on the list file.
bool under_way_written = false;

// Reads the record of `file` into `bytes`; 0, or the host's error (an
// oversized record's too).
int ReadInto(HostFile file, std::span<char> bytes, std::size_t* got) {
  const int err = ReadRecord(file, bytes, got);
  if (err == 0 && *got > kRecordSize) return E2BIG;
  return err;
}

// Writes this run's record on `file`, with `padded` filled to the room of
// its ending; 0, or the host's error (E2BIG for one that does not fit).
int WriteOwnRecord(HostFile file, bool padded) {
  const std::size_t length = FormatRunRecord(record, room, padded);
  return length == 0 ? E2BIG
                     : WriteRecord(file, std::string_view(room.data(), length));
}

void WriteEndingRecord(int status, bool beyond_handling);

class ListCut final : public CutWatcher {
 public:
  void BeforeCut(HostFile file) override {
    std::size_t got = 0;
    const int read = ReadInto(file, before_bytes, &got);
    if (read == 0) {
      before_read = true;
      before_length = got;
      before = ParseRunRecord(std::string_view(before_bytes.data(), got));
    }
    // From the cut on, the ending writes how the run ended.
    SetAfterClosing(&WriteEndingRecord);
    if (NoRecordsError(read)) return;
    const int written = WriteOwnRecord(file, true);
    if (NoRecordsError(written)) return;
    record_touched = true;
    under_way_written = written == 0;
    // No record at all rather than another run's, taken for this one's.
    if (written != 0) RemoveRecord(file);
    if (BetweenRecordAndCut != nullptr) BetweenRecordAndCut();
  }

  void NotCut(HostFile file) override {
    SetAfterClosing(nullptr);
    under_way_written = false;
    if (!record_touched) return;
    if (before_read) {
      WriteRecord(file, std::string_view(before_bytes.data(), before_length));
    } else {
      RemoveRecord(file);
    }
    record_touched = false;
  }
};

ListCut list_cut;

// Says that no record of the run is kept: the list file was gone at the
// end (`err` 0), or the host's error.
void SayNotKept(int err) {
  try {
    std::string why = "it is gone";
    if (err == EISDIR || err == EINVAL) {
      why = "it is not a regular file";
    } else if (err != 0) {
      why = OpenErrorText(err);
    }
    // A view without the record compares names by its own options.
    std::string same = LooseningWords(record.loosening);
    if (!same.empty()) same = "; give it" + same + " too";
    Diagnose("cannot keep the record of this run on " +
             std::string(kListFileName) + " (" + why +
             "); kelto --groups will not know how it ended" + same);
  } catch (...) {
    // Out of memory: the record's absence must speak for itself.
  }
}

// Writes the ending record on the list file that stands at the end, once
// every file is closed; the ending calls it.
void WriteEndingRecord(int status, bool beyond_handling) {
  record.status = status;
  // A failure while the ending closed the files, or an ending that the scan
  // did not note, ends the run on the failure of its status.
  if (record.outcome == RunOutcome::kUnderWay ||
      (beyond_handling && record.outcome != RunOutcome::kOutOfMemory)) {
    record.outcome = RunOutcome::kFailure;
    record.number = status;
  }
  int err = 0;
  const HostFile file = OpenRecordFile(ListFilePath.c_str(), &err);
  if (file == kNoFile) {
    // Gone, or a link in its place: the run's record cannot be reached.
    SayNotKept(IsMissingError(err) ? 0 : err);
    return;
  }
  if ((err = JudgeRecordFile(file)) != 0) {
    // Anything but a regular file of one name keeps none, nor the "under
    // way" that the run wrote on it.
    RemoveRecord(file);
    SayNotKept(err);
    CloseHostFile(file);
    return;
  }
  if (std::optional<FileStamp> stamp = StampOfHostFile(file, &err)) {
    record.stamped = true;
    record.size = stamp->size;
    record.modified = stamp->modified;
  }
  err = WriteOwnRecord(file, false);
  if (err != 0 && !NoRecordsError(err)) {
    // No false "under way" is left behind.
    RemoveRecord(file);
    SayNotKept(err);
  }
  CloseHostFile(file);
}

}  // namespace

void PrepareRunRecord(const ScanOptions& options) {
  int err = 0;
  const std::optional<std::string> top = CurrentDirectoryPath(&err);
  if (top) {
    record.top.assign(RecordedTail(*top));
    record.top_length = top->size();
  }
  if (std::optional<FileIdentity> identity = IdentityOfPath(".")) {
    record.top_identity = true;
    record.top_device = identity->device;
    record.top_inode = identity->inode;
  }
  record.elsewhere = !options.output_dir.empty();
  record.all_names = options.all_names;
  record.unlimited = DataAreaUnlimited();
  record.one_file_system = options.one_file_system;
  record.loosening = options.loosening;
  if (options.loosening.any()) record.unicode = LooseningRule();
  record.prune_count = options.prune.size();
  record.prune = options.prune;
  record.version.assign(options.version);
  record.started = static_cast<std::int64_t>(std::time(nullptr));
  record.left_out_known = !NamedInterpreter();
  // Room for what the ending fills in: an initial and a cut name.
  record.pass.reserve(8);
  record.after.reserve(8);
  record.other_first.reserve(kRecordNameCut);
}

CutWatcher& ListCutWatcher() {
  return list_cut;
}

void ListFileReopened() {
  if (!under_way_written) return;
  int err = 0;
  const HostFile file = OpenForRecord(ListFilePath.c_str(), &err);
  if (file == kNoFile) return;
  // The run's own list file carries its record; one made anew carries none.
  std::array<char, kRecordSize + 1> bytes;
  std::size_t got = 0;
  if (NoRecordError(ReadRecord(file, bytes, &got))) WriteOwnRecord(file, true);
  CloseHostFile(file);
}

const std::optional<RunRecord>& RecordBefore() {
  return before;
}

void NoteRunEnded(RunOutcome outcome, int number) {
  record.outcome = outcome;
  record.number = number;
  if (outcome != RunOutcome::kComplete &&
      PassInitial.size() <= record.pass.capacity()) {
    (PassRunning ? record.pass : record.after).assign(PassInitial);
  }
  if (record.left_out_known) {
    const WalkOmissions omissions = WalkLeftOutCounts();
    record.left_out_directories = omissions.directories;
    record.left_out_names = omissions.names;
  }
  const std::optional<OtherInitials>& seen = OtherInitialsSeen();
  record.others_known = seen.has_value();
  if (!seen) return;
  record.other_entries = seen->entries;
  const std::string_view first = seen->first;
  record.other_cut = first.size() > kRecordNameCut;
  record.other_first.assign(first.substr(0, kRecordNameCut));
}

void NotePassRun() {
  ++record.passes;
}

void NoteInitialsLeftOut(std::size_t entries) {
  record.left_out_initials += entries;
}

std::optional<RunRecord> RecordOfListFile(HostFile file) {
  if (JudgeRecordFile(file) != 0) return std::nullopt;
  std::array<char, kRecordSize + 1> bytes;
  std::size_t got = 0;
  if (ReadInto(file, bytes, &got) != 0) return std::nullopt;
  return ParseRunRecord(std::string_view(bytes.data(), got));
}

std::optional<RunRecord> RecordOfListFileAt(const std::string& path) {
  int err = 0;
  const HostFile file = OpenForRecord(path.c_str(), &err);
  if (file == kNoFile) return std::nullopt;
  std::optional<RunRecord> found = RecordOfListFile(file);
  CloseHostFile(file);
  return found;
}

}  // namespace kelto
