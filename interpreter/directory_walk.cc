// DIR's walk, on every host: the pattern, the names that a listing line
// cannot carry, the listing's lines and their order, every message of the
// walk, and what each outcome of the host's reading means.
#include "interpreter/directory_walk.h"

#include <algorithm>
#include <memory>
#include <new>
#include <optional>
#include <set>

#include "interpreter/listing_ahead.h"
#include "interpreter/name_rules.h"
#include "interpreter/traversal.h"
#include "interpreter/walk_table.h"
#include "platform/diagnostics.h"
#include "platform/directories.h"
#include "platform/ending.h"
#include "platform/failure.h"
#include "platform/host_files.h"
#include "text/ascii.h"
#include "text/byte_sort.h"

namespace kelto {

namespace {

// What the walks of this run have named on the standard error: each thing
// once per run, not once per pass.
std::set<std::string> named;
bool left_out = false;
WalkOmissions omissions;

// Whether the next walk that lists counts the entries of other initials,
// and what the walk that counted saw (nothing once it served kept entries).
bool count_next = false;
std::optional<OtherInitials> others;

// The listing path of the top of the last walk that listed, below which a
// listing made ahead lists.
std::string last_top_path;

// Names `text` as "kelto: DIR: text" once per run.
void NameOnce(const std::string& text) {
  if (named.insert(text).second) Diagnose("DIR: " + text);
}

// Names what a listing lacks: the run's result is incomplete. A directory
// whose contents are left out, or a name, counts once, where it is named.
void NameLeftOut(const std::string& text, std::size_t* count) {
  left_out = true;
  if (named.count(text) == 0) ++*count;
  NameOnce(text);
}

// The messages of the walk, one each. `path` is a directory's path as the
// listing writes it, shown in the host's own words.

void NameNoTopPath(int err) {
  NameLeftOut("cannot find the path of the current directory: " +
                  ErrorText(err) + "; nothing is listed",
              &omissions.directories);
}

void NameUnlistableTop(const std::string& shown) {
  NameLeftOut("the current directory " + shown + " holds a " +
                  std::string(NameUnit()) +
                  " that a listing line cannot carry; nothing is listed",
              &omissions.directories);
}

void NameUnlistableEntry(std::string_view path, const DirectoryEntry& entry) {
  NameLeftOut(UnlistableEntryText(path, entry), &omissions.names);
}

void NameUnreadable(std::string_view path, int err) {
  NameLeftOut("cannot read directory " + ShownListingPath(path) + ": " +
                  ErrorText(err) + "; its contents are left out",
              &omissions.directories);
}

void NameCycle(std::string_view path) {
  NameOnce("directory " + ShownListingPath(path) +
           " is one of its own ancestors; not walked again");
}

[[noreturn]] void FailNoDescriptor(std::string_view path, int err) {
  Fail(
      kTooManyFiles, err,
      "DIR: no descriptor is left to open directory " + ShownListingPath(path));
}

[[noreturn]] void FailLost(std::string_view path, int err) {
  Fail(kPathNotFound, err,
       "DIR: directory " + ShownListingPath(path) +
           " moved during the listing and cannot be found again");
}

[[noreturn]] void FailUnopenable(std::string_view path, int err) {
  Fail(kDeviceIoError, err,
       "DIR: cannot read directory " + ShownListingPath(path) + ": " +
           ErrorText(err));
}

[[noreturn]] void FailUnreadable(std::string_view path, int err) {
  Fail(kDeviceIoError, err,
       "DIR: cannot read all of directory " + ShownListingPath(path) + ": " +
           ErrorText(err));
}

WalkFate FateOf(WalkStage stage, int err, std::size_t depth) {
  for (const WalkRow& row : HostWalkRows()) {
    if (row.stage == stage && row.err == err) return row.fate;
  }
  return depth == 0 ? WalkFate::kFault : HostWalkFateBelowTop();
}

// The top's path as a listing writes it: its names joined by backslashes,
// without one at the end ("C:\" lists "C:\name", "/" lists "\name");
// nothing when one of its names holds what a line cannot carry.
std::optional<std::string> ListingPathOf(const TopPath& top) {
  if (top.uncarriable) return std::nullopt;
  std::string path;
  std::string_view rest = top.path;
  for (;;) {
    const std::size_t end = rest.find(top.separator);
    const std::string_view name = rest.substr(0, end);
    if (HoldsUnlistable(name)) return std::nullopt;
    path += name;
    if (end == std::string_view::npos) break;
    path += '\\';
    rest.remove_prefix(end + 1);
  }
  if (!path.empty() && path.back() == '\\') path.pop_back();
  return path;
}

// Whether `pattern` is a character (or nothing) and "*".
bool OfOneInitial(std::string_view pattern) {
  if (pattern.empty() || pattern.back() != '*') return false;
  const std::string_view head = pattern.substr(0, pattern.size() - 1);
  return head.empty() || (head[0] != '*' && head[0] != '?' &&
                          FirstCharacter(head) == head.size());
}

// Whether `pattern` begins with a plain byte, which every name it matches
// begins with (ASCII letters in either case).
bool ListsOneInitial(std::string_view pattern) {
  return !pattern.empty() && pattern[0] != '*' && pattern[0] != '?';
}

// One walk: what the driver hands over, listed by DIR's rules.
class Walk {
 public:
  // With `names`, a walk of names only (WalkNames): every entry goes to it,
  // and nothing is listed, named or failed.
  // With `ahead`, the listing being made ahead of this walk's pattern.
  Walk(std::unique_ptr<Traversal> traversal, std::string_view pattern,
       bool subdirectories, NameSink* names = nullptr,
       std::optional<ListingAheadOf> ahead = std::nullopt)
      : pattern_(pattern),
        subdirectories_(subdirectories),
        names_(names),
        traversal_(std::move(traversal)),
        ahead_(std::move(ahead)) {
    if (names_ == nullptr && subdirectories_ && count_next) {
      count_next = false;
      counting_ = true;
      others = OtherInitials();
    }
  }
  ~Walk() {
    if (walk_observer != nullptr && names_ == nullptr) {
      walk_observer->Ended(traversal_->DirectoriesRead());
    }
  }
  Walk(const Walk&) = delete;
  Walk& operator=(const Walk&) = delete;

  Lines Run() {
    TopPath top;
    int err = 0;
    if (!traversal_->Top(top, err)) {
      if (names_ == nullptr) NameNoTopPath(err);
      return {};
    }
    std::optional<std::string> top_path = ListingPathOf(top);
    if (!top_path) {
      if (names_ == nullptr) {
        NameUnlistableTop(top.uncarriable ? top.shown : ShownName(top.path));
      }
      return {};
    }
    if (names_ == nullptr) last_top_path = *top_path;
    if (names_ == nullptr && subdirectories_ && ListsOneInitial()) {
      traversal_->ListOnly(pattern_[0]);
      if (TakeAhead(*top_path) || ListServedWhole(*top_path)) {
        if (counting_) others.reset();
        if (walk_observer != nullptr) walk_observer->ServedWhole();
        return std::move(lines_);
      }
    }
    Visit visit;
    for (;;) {
      PollSignal();  // a walk of a large tree can be stopped between
                     // directories
      if (!traversal_->Next(visit)) break;
      if (names_ != nullptr) {
        if (!TakeNames(visit, *top_path)) break;
        continue;
      }
      Take(visit, *top_path);
      if (walk_observer != nullptr) walk_observer->Listed();
    }
    return std::move(lines_);
  }

 private:
  // Lists what one visit hands over, or ends the run on it.
  void Take(const Visit& visit, const std::string& top_path) {
    if (visit.restart) {
      lines_ = Lines();
      if (counting_ && others) *others = OtherInitials();
      return;
    }
    if (visit.again) {
      const std::string_view above = PathAt(visit.depth);
      if (visit.outcome.step == DirectoryStep::kNoDescriptor) {
        FailNoDescriptor(above, visit.outcome.err);
      }
      FailLost(above, visit.outcome.err);
    }
    Arrive(visit, top_path);
    if (visit.outcome.step == DirectoryStep::kDone) {
      List(*visit.entries, visit.kept);
    } else {
      Miss(visit);
    }
  }

  // Hands the names of what one visit hands over to the sink, and enters its
  // subdirectories as DIR would. False when the walk cannot go on.
  bool TakeNames(const Visit& visit, const std::string& top_path) {
    if (visit.restart) {
      names_->Restart();
      return true;
    }
    if (visit.again) return false;
    Arrive(visit, top_path);
    if (visit.outcome.step != DirectoryStep::kDone) return true;
    for (const DirectoryEntry& entry : *visit.entries) {
      names_->Name(path_, entry);
      if (entry.directory && entry.Listable()) {
        traversal_->Enter(entry);
      }
    }
    return true;
  }

  // Makes path_ the path of the directory visited.
  void Arrive(const Visit& visit, const std::string& top_path) {
    if (visit.depth == 0) {
      path_ = top_path;
    } else {
      path_.resize(ends_[visit.depth - 1]);
      path_ += '\\';
      path_ += visit.name;
    }
    ends_.resize(visit.depth);
    ends_.push_back(path_.size());
  }

  // The path of the directory at `depth` above the one visited last.
  std::string_view PathAt(std::size_t depth) const {
    return std::string_view(path_).substr(0, ends_[depth]);
  }

  // Lists the matching entries of the directory, names what a line cannot
  // carry, and enters its subdirectories in the order read. Of entries
  // kept for walk after walk, only the directories and the names that can
  // match a pattern that begins with a plain byte are looked at: the
  // others would be passed over.
  void List(const DirectoryEntries& entries, bool kept = false) {
    if (counting_ && kept) others.reset();
    const bool count = counting_ && others.has_value();
    const auto take = [this, count](const DirectoryEntry& entry) {
      if (count) CountOther(entry);
      const bool matches = Matches(entry);
      // Only what would be listed or walked is looked at further.
      if (!matches && !entry.directory) return;
      if (!entry.Listable()) {
        NameUnlistableEntry(path_, entry);
        return;
      }
      if (matches) lines_.Add(path_, entry.name);
      if (entry.directory && subdirectories_) traversal_->Enter(entry);
    };
    if (kept && ListsOneInitial()) {
      entries.ForEachDirectoryOrInitial(pattern_[0], take);
      return;
    }
    for (const DirectoryEntry& entry : entries) take(entry);
  }

  // Lists a walk that the driver serves whole: in each directory it hands
  // over, the names that match, as List() would list them there. It names
  // nothing, for the driver hands over nothing that a walk would name, and
  // enters nothing. False when the walk goes directory by directory.
  bool ListServedWhole(const std::string& top_path) {
    return traversal_->ServeWhole(
        [&](std::string_view below, const DirectoryEntries& entries) {
          PollSignal();
          path_.assign(top_path);
          path_ += below;
          entries.ForEachOfInitial(pattern_[0],
                                   [this](const DirectoryEntry& entry) {
                                     if (Matches(entry)) {
                                       lines_.Add(path_, entry.name);
                                     }
                                   });
          if (walk_observer != nullptr) walk_observer->Listed();
        });
  }

  // Takes the listing made ahead of this walk, waiting for it, once the
  // driver would serve the walk whole from the very index it was made
  // from, below the same top: it lists what ListServedWhole() would list,
  // in SORT's order. Otherwise whatever is still being made ahead is
  // dropped before the walk goes on, for it goes on in the tree.
  bool TakeAhead(const std::string& top_path) {
    if (!ahead_) return false;
    if (ahead_->top_path != top_path ||
        !traversal_->ServesAsIndexed(ahead_->made)) {
      DropListingAhead();
      return false;
    }
    std::optional<ListingMade> listed = TakeListingAhead(pattern_);
    if (!listed) return false;  // stopped, or past its room: served whole
    // As a walk served whole polls at its first directory; the listing
    // made ahead counts as one step of the walk. What the walk would have
    // named on its way, it names now, in the same order.
    if (walk_observer != nullptr) walk_observer->Listed();
    PollSignal();
    for (const std::string& text : listed->left_out) {
      NameLeftOut(text, &omissions.names);
    }
    lines_ = std::move(listed->lines);
    lines_.MarkSortedAsSort();
    return true;
  }

  bool Matches(const DirectoryEntry& entry) const {
    return ListsEntry(pattern_, entry);
  }

  // Counts `entry` when its name (its key, under a loosening) begins with
  // another initial and a line can carry it.
  static void CountOther(const DirectoryEntry& entry) {
    const std::string_view narrowed = entry.Narrowed();
    if (narrowed.empty() || IsAsciiLetterOrDigit(narrowed[0]) ||
        !entry.Listable()) {
      return;
    }
    if (others->entries++ == 0) others->first = entry.name;
  }

  bool ListsOneInitial() const { return kelto::ListsOneInitial(pattern_); }

  // A directory that was not read whole: named and left out, silently not
  // walked, or the end of the run.
  void Miss(const Visit& visit) {
    const int err = visit.outcome.err;
    switch (visit.outcome.step) {
      case DirectoryStep::kCycle:
        NameCycle(path_);
        return;
      case DirectoryStep::kNoDescriptor:
        FailNoDescriptor(path_, err);
      case DirectoryStep::kOpenFailed:
        switch (FateOf(WalkStage::kOpen, err, visit.depth)) {
          case WalkFate::kVanished:
            return;
          case WalkFate::kUnreadable:
            NameUnreadable(path_, err);
            return;
          case WalkFate::kFault:
            FailUnopenable(path_, err);
          case WalkFate::kNoDescriptor:
            FailNoDescriptor(path_, err);
          case WalkFate::kOutOfMemory:
            throw std::bad_alloc();
        }
        break;
      case DirectoryStep::kReadFailed:
        switch (FateOf(WalkStage::kRead, err, visit.depth)) {
          case WalkFate::kVanished:
            // The top that vanishes while it is read leaves no listing at
            // all: that ends the run rather than list nothing.
            if (visit.depth > 0) return;
            FailUnreadable(path_, err);
          case WalkFate::kUnreadable:
            NameUnreadable(path_, err);
            return;
          case WalkFate::kFault:
            // What was read before the fault is named as it would have been
            // (a host that reads entry by entry, as Windows does, has some).
            if (visit.entries != nullptr) List(*visit.entries);
            FailUnreadable(path_, err);
          case WalkFate::kNoDescriptor:
            FailNoDescriptor(path_, err);
          case WalkFate::kOutOfMemory:
            throw std::bad_alloc();
        }
        break;
      case DirectoryStep::kDone:
      case DirectoryStep::kLost:
        break;
    }
  }

  std::string_view pattern_;
  bool subdirectories_;
  NameSink* names_;
  std::unique_ptr<Traversal> traversal_;
  Lines lines_;
  std::optional<ListingAheadOf> ahead_;
  std::string path_;               // the visited directory's path
  std::vector<std::size_t> ends_;  // path_'s length at each depth
  bool counting_ = false;          // it counts the entries of other initials
};

}  // namespace

void Lines::Add(std::string_view directory, std::string_view name) {
  sorted_as_sort_ = false;
  spans_.push_back({bytes_.size(), directory.size() + 1 + name.size()});
  bytes_ += directory;
  bytes_ += '\\';
  bytes_ += name;
}

void Lines::AddWhole(std::string_view line) {
  sorted_as_sort_ = false;
  spans_.push_back({bytes_.size(), line.size()});
  bytes_ += line;
}

void Lines::SortByBytes(const std::array<unsigned char, 256>& order,
                        bool (*before)(std::string_view, std::string_view),
                        const std::atomic<bool>* stop) {
  auto text = [this](const Span& span) {
    return std::string_view(bytes_).substr(span.first, span.second);
  };
  // Lines that stand in order already, or in reverse order, take a sweep or
  // two: a chain of directories lists each level below the one above, and
  // its lines share prefixes that the radix sort would pass over once for
  // each byte. Elsewhere the sweeps end at the first pair or so.
  auto poll = [stop] {
    if (stop != nullptr && stop->load(std::memory_order_relaxed)) {
      throw ListingStopped();
    }
  };
  auto sweep = [&](auto&& in_order) {
    std::size_t looked = 0;  // bytes, since the last poll
    for (std::size_t k = 1; k < spans_.size(); ++k) {
      looked += spans_[k].second;
      if (looked >= (std::size_t{1} << 20)) {
        looked = 0;
        poll();
      }
      if (!in_order(text(spans_[k - 1]), text(spans_[k]))) return false;
    }
    return true;
  };
  if (sweep(before)) return;
  if (sweep([&](std::string_view a, std::string_view b) { return before(b, a); })) {
    std::reverse(spans_.begin(), spans_.end());
    return;
  }
  std::vector<Span> spare(spans_.size());
  ByteRadixSort(
      spans_.data(), spans_.data() + spans_.size(), spare.data(), order, text,
      [&](const Span& a, const Span& b) { return before(text(a), text(b)); },
      [&](Span* first, Span* last) {
        std::sort(first, last, [&](const Span& a, const Span& b) {
          return text(a) < text(b);
        });
      },
      poll);
}

Lines WalkDirectories(std::string_view pattern, bool subdirectories,
                      bool sorted_as_sort) {
  std::optional<ListingAheadOf> ahead;
  if (sorted_as_sort && subdirectories) {
    ahead = NextListingAhead(pattern);
  } else {
    DropListingAhead();
  }
  if (walk_observer != nullptr) walk_observer->Begun();
  return Walk(StartTraversal(subdirectories), pattern, subdirectories, nullptr,
              std::move(ahead))
      .Run();
}

void ListNextAhead(const std::vector<std::string>& patterns,
                   ListingSort sort) {
  if (last_top_path.empty()) return;
  std::vector<std::string> listed;
  for (const std::string& pattern : patterns) {
    if (!ListsOneInitial(pattern)) break;
    listed.push_back(pattern);
  }
  if (!listed.empty()) ListAhead(listed, last_top_path, sort);
}

bool ListsEntry(std::string_view pattern, const DirectoryEntry& entry) {
  // Under a loosening: by the key's initial kept with the entry for a
  // pattern of one character and "*" (a pass's, or "*"), else by the key
  // made anew.
  if (entry.key_initial.empty()) return MatchesPattern(pattern, entry.name);
  if (OfOneInitial(pattern)) return MatchesPattern(pattern, entry.key_initial);
  return MatchesPattern(pattern, NameKey(entry.name));
}

std::string UnlistableEntryText(std::string_view path,
                                const DirectoryEntry& entry) {
  const std::string shown =
      entry.uncarriable ? std::string(entry.shown) : ShownName(entry.name);
  return "left out " + ShownListingPath(path) + PathSeparator() + shown +
         ": its name holds a " + std::string(NameUnit()) +
         " that a listing line cannot carry";
}

Lines WalkTraversal(std::unique_ptr<Traversal> traversal,
                    std::string_view pattern, bool subdirectories) {
  return Walk(std::move(traversal), pattern, subdirectories).Run();
}

void CountOtherInitialsInNextWalk() {
  count_next = true;
  others.reset();
}

const std::optional<OtherInitials>& OtherInitialsSeen() {
  return others;
}

void WalkNames(NameSink& sink) {
  DropListingAhead();
  Walk(StartTraversal(true), {}, true, &sink).Run();
}

bool WalkLeftOut() {
  return left_out;
}

WalkOmissions WalkLeftOutCounts() {
  return omissions;
}

}  // namespace kelto
