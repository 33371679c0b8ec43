// The form of a run's record, which a scan keeps with KELTO.LST to say how
// its run went and the view reads back: LF-ended lines "key=value" after the
// line "kelto-run 1", at most 1,024 bytes. In a value the bytes below 0x20,
// 0x7F, "\" and "=" are written \xNN. Unknown keys are passed over; a record
// that does not parse, or is longer, is none.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "text/loosening.h"

namespace kelto {

inline constexpr std::size_t kRecordSize = 1024;

// The escaped bytes that the top's path keeps at most (its last ones), and
// the bytes of the first narrow name kept (its first ones).
inline constexpr std::size_t kRecordTopRoom = 256;
inline constexpr std::size_t kRecordNameCut = 64;

// How the run stands: under way (the start record), or how it ended.
enum class RunOutcome { kUnderWay, kComplete, kFailure, kSignal, kOutOfMemory };

struct RunRecord {
  RunOutcome outcome = RunOutcome::kUnderWay;
  // At the start: the scanned top (the last bytes of its physical path, its
  // full length, its device and inode), whether the run's files went into
  // another directory (-o), the options that shape the result, kelto's
  // version, and the time in seconds since 1970.
  std::string top;
  std::uint64_t top_length = 0;
  bool top_identity = false;
  std::uint64_t top_device = 0;
  std::uint64_t top_inode = 0;
  bool elsewhere = false;
  bool all_names = false;
  bool unlimited = false;
  bool one_file_system = false;  // -x
  // The --prune patterns: how many were given, and those that the record
  // holds, in their order (the first ones, as many as fit; they come last
  // in the record).
  std::uint64_t prune_count = 0;
  std::vector<std::string> prune;
  // How its names were compared, and the rule of their keys (the Unicode
  // version, or "host"); empty for the exact bytes.
  Loosening loosening;
  std::string unicode;
  std::string version;
  std::int64_t started = 0;
  // At the end: the failure's or the signal's number, the status, the pass
  // it ended in, or when it ended between two the last pass run (`after`;
  // both empty when every pass ran), and the passes run.
  int number = 0;
  int status = 0;
  std::string pass;
  std::string after;
  std::uint64_t passes = 0;
  // What the run left out: not known under an interpreter named by COMSPEC.
  bool left_out_known = true;
  std::uint64_t left_out_directories = 0;
  std::uint64_t left_out_names = 0;
  std::uint64_t left_out_initials = 0;  // with -a, entries of initials no
                                        // listing command can carry
  // Without -a: the entries of initials no pass covers that the A pass's
  // walk saw, and the first of them (its first bytes when `other_cut`).
  bool others_known = false;
  std::uint64_t other_entries = 0;
  std::string other_first;
  bool other_cut = false;
  // KELTO.LST's size and modification time when the ending record was
  // written.
  bool stamped = false;
  std::int64_t size = 0;
  std::int64_t modified = 0;

  // How many --prune patterns the record could not hold.
  std::uint64_t PruneLeftOut() const {
    return prune_count > prune.size() ? prune_count - prune.size() : 0;
  }

  // Whether `top` holds the top's path whole.
  bool TopWhole() const { return !top.empty() && top.size() == top_length; }
};

// The last bytes of `path` that fit in kRecordTopRoom escaped bytes.
std::string_view RecordedTail(std::string_view path);

// Writes `record` into `out` and returns its length, or 0 when it does not
// fit. With `padded` the record is filled to kRecordSize, the room its
// ending record may take. Allocates nothing, so that an ending after the
// host's memory ran out can still write one.
std::size_t FormatRunRecord(const RunRecord& record,
                            std::span<char, kRecordSize> out, bool padded);

// The record that `bytes` hold; nothing when they hold none.
std::optional<RunRecord> ParseRunRecord(std::string_view bytes);

}  // namespace kelto
