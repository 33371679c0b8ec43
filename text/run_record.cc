// The form of a run's record (run_record.h).
#include "text/run_record.h"

#include <charconv>
#include <cstring>

namespace kelto {

namespace {

// Writes a run's record as lines of key=value under a fixed head, into a room of fixed size, and
// reads such bytes back. Values are escaped on the way out and unescaped on the way in, so that a
// line break in a path cannot split a line. Writing either yields the whole record or reports
// length 0, with only the prune patterns allowed to drop out; reading yields a record only when
// each line is well formed. A key added to the writer needs its branch in Take(), or it is passed
// over when read.
constexpr std::string_view kHead = "kelto-run 1";
constexpr char kHex[] = "0123456789ABCDEF";

// Indexed by the value of RunOutcome, in writing and in reading alike, so the order here must
// follow the enum's.
constexpr std::string_view kOutcomes[] = {"under way", "complete", "failure",
                                          "signal", "out of memory"};

// Both sides use this test: the writer escapes these bytes and the reader refuses them bare. Bytes
// from 0x80 up stand as they are.
bool Escaped(unsigned char c) {
  return c < 0x20 || c == 0x7F || c == '\\' || c == '=';
}

// Must count just what Line() writes, four bytes for an escape such as "\x0A", because Fits()
// relies on it before anything is copied.
std::size_t EscapedLength(std::string_view value) {
  std::size_t length = 0;
  for (char c : value) length += Escaped(static_cast<unsigned char>(c)) ? 4 : 1;
  return length;
}

// Lines into a fixed room; once a line does not fit, nothing more is taken.
class RecordWriter {
 public:
  explicit RecordWriter(std::span<char, kRecordSize> out) : out_(out) {}

  // A line goes in whole or not at all. One that does not fit sets full_, and Length() then gives
  // 0 for the entire record.
  void Line(std::string_view key, std::string_view value) {
    if (!Fits(key, value)) {
      full_ = true;
      return;
    }
    Raw(key);
    Raw("=");
    for (char c : value) {
      const auto u = static_cast<unsigned char>(c);
      if (!Escaped(u)) {
        out_[used_++] = c;
        continue;
      }
      const char escape[] = {'\\', 'x', kHex[u >> 4], kHex[u & 0xF]};
      Raw(std::string_view(escape, 4));
    }
    Raw("\n");
  }

  // Writes the line when it fits; false, and nothing written, when not.
  bool LineIfItFits(std::string_view key, std::string_view value) {
    // Testing here first keeps full_ unset, so a line left out this way does not cost the record.
    if (full_ || !Fits(key, value)) return false;
    Line(key, value);
    return true;
  }

  template <typename Number>
  void Count(std::string_view key, Number value) {
    // A 64-bit integer takes at most 20 characters, sign included, so the conversion has room
    // enough.
    char digits[24];
    const auto done = std::to_chars(digits, digits + sizeof digits, value);
    Line(key, std::string_view(digits, done.ptr - digits));
  }

  void Flag(std::string_view key, bool value) { Line(key, value ? "1" : "0"); }

  // The record's first line, before any other.
  void Head(std::string_view head) {
    Raw(head);
    Raw("\n");
  }

  // Fills the room to its end with one last line of padding.
  void Pad() {
    constexpr std::string_view kKey = "pad=";
    // Padding takes at least five bytes, "pad=" and the line feed; with fewer left the record
    // keeps its shorter length.
    if (full_ || out_.size() - used_ < kKey.size() + 1) return;
    Raw(kKey);
    while (used_ + 1 < out_.size()) out_[used_++] = '.';
    // The loop stops one byte short, so that the line feed is the room's last byte:
    // ParseRunRecord() refuses bytes that end in anything else.
    out_[used_++] = '\n';
  }

  std::size_t Length() const { return full_ ? 0 : used_; }

 private:
  bool Fits(std::string_view key, std::string_view value) const {
    // The 2 is for "=" and the line feed: "top" with the value "a=b" takes 6 + 3 + 2 = 11 bytes.
    return EscapedLength(value) + key.size() + 2 <= out_.size() - used_;
  }

  // Makes no test of room itself; Line() and Pad() test before they call it.
  void Raw(std::string_view bytes) {
    std::memcpy(out_.data() + used_, bytes.data(), bytes.size());
    used_ += bytes.size();
  }

  // The caller's buffer, written in place.
  std::span<char, kRecordSize> out_;
  std::size_t used_ = 0;
  bool full_ = false;
};

// Takes lower-case digits too, though the writer uses upper case alone; -1 for any other
// character.
int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

// A value's bytes, its escapes undone; nothing when an escape is broken or a
// byte that must be escaped stands bare.
std::optional<std::string> Unescape(std::string_view value) {
  std::string bytes;
  for (std::size_t k = 0; k < value.size(); ++k) {
    const char c = value[k];
    if (c != '\\') {
      if (Escaped(static_cast<unsigned char>(c))) return std::nullopt;
      bytes += c;
      continue;
    }
    // Must come before the reads at k + 1 to k + 3, which a value cut off inside an escape would
    // not have.
    if (value.size() - k < 4) return std::nullopt;
    const int high = HexDigit(value[k + 2]);
    const int low = HexDigit(value[k + 3]);
    if (value[k + 1] != 'x' || high < 0 || low < 0) return std::nullopt;
    // "\x3D" is 3 * 16 + 13 = 61, the "=".
    bytes += static_cast<char>(high * 16 + low);
    // The loop's own step takes the fourth byte of the escape.
    k += 3;
  }
  return bytes;
}

// The number must be the whole text: "", "12x" and a value out of the type's range are all
// refused.
template <typename Number>
bool ParseNumber(std::string_view text, Number* number) {
  const auto done = std::from_chars(text.data(), text.data() + text.size(),
                                    *number);
  return done.ec == std::errc() && done.ptr == text.data() + text.size();
}

bool ParseFlag(std::string_view text, bool* flag) {
  if (text != "0" && text != "1") return false;
  *flag = text == "1";
  return true;
}

// Takes one known key's value into `record`; false when the value is not
// of the key's form. Unknown keys are taken as they are: passed over.
bool Take(RunRecord& record, std::string_view key, std::string value) {
  if (key == "outcome") {
    for (std::size_t k = 0; k < std::size(kOutcomes); ++k) {
      if (value == kOutcomes[k]) {
        record.outcome = static_cast<RunOutcome>(k);
        return true;
      }
    }
    return false;
  }
  // The comma assigns first and then returns true, since any unescaped string will do for these
  // keys.
  if (key == "top") return record.top = std::move(value), true;
  if (key == "version") return record.version = std::move(value), true;
  if (key == "pass") return record.pass = std::move(value), true;
  if (key == "after") return record.after = std::move(value), true;
  if (key == "other-first") return record.other_first = std::move(value), true;
  if (key == "top-length") return ParseNumber(value, &record.top_length);
  if (key == "top-device") {
    // This key alone marks the identity as present; FormatRunRecord() writes device and inode as a
    // pair.
    record.top_identity = true;
    return ParseNumber(value, &record.top_device);
  }
  if (key == "top-inode") return ParseNumber(value, &record.top_inode);
  if (key == "output") {
    if (value != "top" && value != "elsewhere") return false;
    record.elsewhere = value == "elsewhere";
    return true;
  }
  if (key == "all-names") return ParseFlag(value, &record.all_names);
  if (key == "unlimited") return ParseFlag(value, &record.unlimited);
  if (key == "one-file-system") {
    return ParseFlag(value, &record.one_file_system);
  }
  if (key == "ignore-case") {
    return ParseFlag(value, &record.loosening.ignore_case);
  }
  if (key == "normalize") return ParseFlag(value, &record.loosening.normalize);
  if (key == "ignore-extension") {
    return ParseFlag(value, &record.loosening.ignore_extension);
  }
  if (key == "unicode") return record.unicode = std::move(value), true;
  if (key == "prune-patterns") return ParseNumber(value, &record.prune_count);
  // The one key that gathers its repeats, in their order; for the others a later line overwrites
  // an earlier one.
  if (key == "prune") return record.prune.push_back(std::move(value)), true;
  if (key == "started") return ParseNumber(value, &record.started);
  if (key == "number") return ParseNumber(value, &record.number);
  if (key == "status") return ParseNumber(value, &record.status);
  if (key == "passes") return ParseNumber(value, &record.passes);
  if (key == "left-out") {
    if (value != "known" && value != "not known") return false;
    record.left_out_known = value == "known";
    return true;
  }
  if (key == "left-out-directories") {
    return ParseNumber(value, &record.left_out_directories);
  }
  if (key == "left-out-names") return ParseNumber(value, &record.left_out_names);
  if (key == "left-out-initials") {
    return ParseNumber(value, &record.left_out_initials);
  }
  if (key == "other-entries") {
    record.others_known = true;
    return ParseNumber(value, &record.other_entries);
  }
  if (key == "other-cut") return ParseFlag(value, &record.other_cut);
  if (key == "size") {
    record.stamped = true;
    return ParseNumber(value, &record.size);
  }
  if (key == "modified") return ParseNumber(value, &record.modified);
  return true;
}

}  // namespace

// Walks back from the end, charging each byte what it will cost once escaped, and stops at the
// first that exceeds the room. With a room of 6, "ab=cd" would give "=cd" (1 + 1 + 4). The cut
// goes by bytes, so it may fall inside a UTF-8 sequence. The result is a view into `path`.
std::string_view RecordedTail(std::string_view path) {
  std::size_t room = kRecordTopRoom;
  std::size_t from = path.size();
  while (from > 0) {
    const std::size_t cost =
        Escaped(static_cast<unsigned char>(path[from - 1])) ? 4 : 1;
    if (cost > room) break;
    room -= cost;
    --from;
  }
  return path.substr(from);
}

// Returns the record's length, or 0 when a required line did not fit; `out` may then hold part of
// a record and must not be used.
std::size_t FormatRunRecord(const RunRecord& record,
                            std::span<char, kRecordSize> out, bool padded) {
  RecordWriter writer(out);
  writer.Head(kHead);
  writer.Line("outcome", kOutcomes[static_cast<int>(record.outcome)]);
  writer.Line("top", record.top);
  writer.Count("top-length", record.top_length);
  if (record.top_identity) {
    writer.Count("top-device", record.top_device);
    writer.Count("top-inode", record.top_inode);
  }
  writer.Line("output", record.elsewhere ? "elsewhere" : "top");
  writer.Flag("all-names", record.all_names);
  writer.Flag("unlimited", record.unlimited);
  // Written only when set; without the line the reader leaves the field at its default.
  if (record.one_file_system) writer.Flag("one-file-system", true);
  if (record.loosening.ignore_case) writer.Flag("ignore-case", true);
  if (record.loosening.normalize) writer.Flag("normalize", true);
  if (record.loosening.ignore_extension) {
    writer.Flag("ignore-extension", true);
  }
  if (!record.unicode.empty()) writer.Line("unicode", record.unicode);
  writer.Line("version", record.version);
  writer.Count("started", record.started);
  // A run under way has no results yet, so its record ends with the start time and the prune
  // patterns.
  if (record.outcome != RunOutcome::kUnderWay) {
    if (record.number != 0) writer.Count("number", record.number);
    writer.Count("status", record.status);
    if (!record.pass.empty()) writer.Line("pass", record.pass);
    if (!record.after.empty()) writer.Line("after", record.after);
    writer.Count("passes", record.passes);
    writer.Line("left-out", record.left_out_known ? "known" : "not known");
    if (record.left_out_known) {
      writer.Count("left-out-directories", record.left_out_directories);
      writer.Count("left-out-names", record.left_out_names);
      writer.Count("left-out-initials", record.left_out_initials);
    }
    if (record.others_known) {
      writer.Count("other-entries", record.other_entries);
      if (record.other_entries > 0) {
        writer.Line("other-first", record.other_first);
        writer.Flag("other-cut", record.other_cut);
      }
    }
    if (record.stamped) {
      writer.Count("size", record.size);
      writer.Count("modified", record.modified);
    }
  }
  // The patterns that fit, after everything else.
  if (record.prune_count > 0) {
    // The full count goes in before the patterns, so a reader can tell from a shorter list that
    // some were left out.
    writer.Count("prune-patterns", record.prune_count);
    for (const std::string& pattern : record.prune) {
      // Stopping at the first misfit keeps the list an unbroken beginning of the patterns, rather
      // than whichever were short enough.
      if (!writer.LineIfItFits("prune", pattern)) break;
    }
  }
  if (padded) writer.Pad();
  return writer.Length();
}

std::optional<RunRecord> ParseRunRecord(std::string_view bytes) {
  if (bytes.size() > kRecordSize || bytes.empty() || bytes.back() != '\n') {
    return std::nullopt;
  }
  // Without this the search would find an empty line behind the last line feed, and a line without
  // "=" is refused.
  bytes.remove_suffix(1);
  RunRecord record;
  bool first = true;
  bool outcome = false;
  bool top_length = false;
  while (true) {
    const std::size_t end = bytes.find('\n');
    const std::string_view line = bytes.substr(0, end);
    if (first) {
      if (line != kHead) return std::nullopt;
      first = false;
    } else {
      // The first "=" parts key from value; a second one must be escaped, or Unescape() refuses
      // the line.
      const std::size_t equals = line.find('=');
      if (equals == line.npos) return std::nullopt;
      const std::string_view key = line.substr(0, equals);
      std::optional<std::string> value = Unescape(line.substr(equals + 1));
      if (!value || !Take(record, key, std::move(*value))) {
        return std::nullopt;
      }
      outcome = outcome || key == "outcome";
      top_length = top_length || key == "top-length";
    }
    if (end == bytes.npos) break;
    bytes.remove_prefix(end + 1);
  }
  // A record says at least how its run stands and how long its top is.
  if (!outcome || !top_length || record.top.size() > record.top_length) {
    return std::nullopt;
  }
  return record;
}

}  // namespace kelto
