// The list file read back (list_file.h).
#include "scan/list_file.h"

#include <algorithm>
#include <cstring>
#include <unordered_set>

#include "interpreter/name_rules.h"
#include "scan/state.h"
#include "text/ascii.h"

namespace kelto {

namespace {

// Ends the content wherever it stands: ReadListFile hands over the bytes before it and reads no
// further.
constexpr char kCtrlZ = 0x1A;
constexpr std::size_t kReadSize = 256 * 1024;

}  // namespace

ListLineSplitter::ListLineSplitter(LineRule rule, Emit emit)
    : pieces_(rule), emit_(std::move(emit)) {}

// A line that lay in one text goes out as a view of the caller's bytes, without a copy; any other
// goes out from partial_. With neither filled, the line is empty and still emitted.
void ListLineSplitter::End() {
  if (pending_) {
    emit_(*pending_);
    pending_.reset();
  } else {
    emit_(partial_);
    partial_.clear();
  }
}

void ListLineSplitter::Feed(std::string_view bytes) {
  pieces_.Feed(
      bytes,
      [&](std::string_view text) {
        // The first text of a line is only remembered; a second one forces the copy. When an
        // earlier call left "C:\A" in partial_, a "B" arriving now is appended and End emits
        // "C:\AB".
        if (partial_.empty() && !pending_) {
          pending_ = text;
          return;
        }
        if (pending_) {
          partial_.assign(*pending_);
          pending_.reset();
        }
        partial_.append(text);
      },
      [&] { End(); });
  // The piece is the caller's: a line that runs on keeps its own bytes.
  if (pending_) {
    partial_.assign(*pending_);
    pending_.reset();
  }
}

void ListLineSplitter::Finish() {
  pieces_.Finish([&] { End(); });
}

void ListChecker::Count::Note(ListCheck::Fault what) {
  if (fault == ListCheck::Fault::kNone) {
    fault = what;
    fault_line = lines + 1;
  }
}

void ListChecker::Count::Text(std::string_view piece) {
  if (std::memchr(piece.data(), '\0', piece.size()) != nullptr) {
    Note(ListCheck::Fault::kNulByte);
  }
  const std::string& prefix = checker->prefix_;
  // A line can arrive in several texts, so the comparison resumes at the length so far: with
  // prefix "C:\A", after "C:" the next text is compared from the backslash on. `length` may grow
  // only after the loop.
  const auto at = static_cast<std::size_t>(length);
  for (std::size_t k = 0;
       line_prefixed && at + k < prefix.size() && k < piece.size(); ++k) {
    const char a = piece[k];
    const char b = prefix[at + k];
    line_prefixed =
        a == b || (checker->fold_ && AsciiUpper(a) == AsciiUpper(b));
  }
  length += static_cast<long long>(piece.size());
}

// The length test rejects a line that stops inside the prefix: "C:\" agrees with "C:\A" in all its
// bytes but has 3 of the 4.
bool ListChecker::Count::LinePrefixed() const {
  return line_prefixed &&
         static_cast<std::size_t>(length) >= checker->prefix_.size();
}

// The checks need the ended line's length and number, so they come before the resets.
void ListChecker::Count::End() {
  if (length == 0) Note(ListCheck::Fault::kEmptyLine);
  prefixed = prefixed && LinePrefixed();
  line_prefixed = true;
  ++lines;
  length = 0;
}

// Call this before the first Feed: bytes are compared as they arrive and not looked at again.
void ListChecker::ExpectPrefix(std::string prefix, bool fold) {
  prefix_ = std::move(prefix);
  fold_ = fold;
}

// Which rule holds is unknown until a CR turns up, so both counts run until then. After that
// line_feed_ falls behind, which is harmless because Finish reads listing_ instead.
void ListChecker::Feed(std::string_view bytes) {
  listing_pieces_.Feed(
      bytes, [&](std::string_view piece) { listing_.Text(piece); },
      [&] { listing_.End(); });
  if (holds_cr_) return;
  // Once the file is known to hold a CR, only the listing's rule counts.
  if (std::memchr(bytes.data(), '\r', bytes.size()) != nullptr) {
    holds_cr_ = true;
    return;
  }
  line_feed_pieces_.Feed(
      bytes, [&](std::string_view piece) { line_feed_.Text(piece); },
      [&] { line_feed_.End(); });
}

ListCheck ListChecker::Finish() const {
  const Count& count = holds_cr_ ? listing_ : line_feed_;
  // A last line without an end is a line.
  const bool last_prefixed = count.length == 0 || count.LinePrefixed();
  return {holds_cr_ ? LineRule::kListing : LineRule::kLineFeed, count.fault,
          count.fault_line, count.prefixed && last_prefixed};
}

void GroupEntries(std::span<const std::string> run,
                  std::vector<std::string_view>* entries) {
  // The duplicate report writes s1, s2, s3 as s2, s1, s3, s2. Each pair must hold two different
  // paths, and its second must repeat the first of the pair before. Taking run[1] and then the
  // even places gives s1, s2, s3.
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
  // Compacts in place: `kept` never passes the place being read, so no unread entry is
  // overwritten.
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
  if (NameLoosening().any()) {
    // Under a loosening a run is of one key.
    std::string key = NameKey(name);
    if (used_ > 0 && key != last_key_) Finish();
    last_key_ = std::move(key);
  } else if (used_ > 0 && name != last_name_) {
    Finish();
  }
  // Growing run_ can move its strings and leave last_name_ dangling, so the comparison with it
  // comes first.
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
  // A single path, even one repeated over several lines, is no group. The entries are views into
  // run_, whose strings the next run overwrites, so the sink must copy what it keeps.
  if (entries_.size() >= 2) sink_(entries_);
  used_ = 0;
}

int ReadListFile(HostFile file,
                 const std::function<void(std::string_view)>& take) {
  // One buffer serves all calls: `take` must not keep its piece or start another read through
  // here.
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

// `*malformed` is only ever set, so the caller clears it first. After a failed read, groups
// already handed over stand, while the run in progress is dropped.
int ReadGroups(HostFile file, LineRule rule, const Grouper::Sink& group,
               bool* malformed) {
  Grouper grouper(group);
  ListLineSplitter splitter(rule, [&](std::string_view line) {
    if (line.empty()) *malformed = true;
    grouper.Add(line);
  });
  int err = ReadListFile(file, [&](std::string_view piece) {
    if (piece.find('\0') != piece.npos) *malformed = true;
    splitter.Feed(piece);
  });
  if (err != 0) return err;
  // The splitter finishes first, since its last line may still belong to the grouper's open run.
  splitter.Finish();
  grouper.Finish();
  return 0;
}

std::optional<GroupCounts> CountGroupsOfListFile() {
  Opened opened = OpenHostFile(ListFilePath, OpenMode::kRead);
  if (opened.file == kNoFile) return std::nullopt;
  GroupCounts counts;
  bool malformed = false;
  // Groups of 2 and 3 entries count as 2 names and 5 entries. A read that fails midway discards
  // the partial counts.
  const int err = ReadGroups(
      opened.file, LineRule::kListing,
      [&](const std::vector<std::string_view>& entries) {
        ++counts.names;
        counts.entries += static_cast<long long>(entries.size());
      },
      &malformed);
  CloseHostFile(opened.file);
  if (err != 0) return std::nullopt;
  return counts;
}

}  // namespace kelto
