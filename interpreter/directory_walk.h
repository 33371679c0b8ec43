// DIR's walk of the tree below the current directory, the same on every
// host: which names it lists and how, what it leaves out and says so, and
// how each outcome of the host's reading ends or goes on. The driver below
// it (traversal.h) takes the tree one directory at a time.
#pragma once

#include <array>
#include <atomic>
#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "interpreter/directory_entries.h"
#include "text/pattern.h"

namespace kelto {

// The lines of a listing, back to back in one buffer: a tree of a million
// entries costs their bytes and a span each, not an allocation each.
class Lines {
 public:
  void Add(std::string_view directory, std::string_view name);
  void AddWhole(std::string_view line);
  bool empty() const { return spans_.empty(); }
  std::size_t size() const { return spans_.size(); }
  std::string_view operator[](std::size_t k) const {
    return std::string_view(bytes_).substr(spans_[k].first, spans_[k].second);
  }
  // Orders the lines by their bytes mapped through `order`, a line before
  // every longer one that it begins, and lines whose mapped bytes are equal
  // by their own bytes; `before` must be that order (it orders short runs).
  // Bytes that a run of lines shares are passed over once, not compared
  // again at every comparison: lines of one tree share long prefixes.
  // With `stop`, the sort throws ListingStopped once it is set.
  void SortByBytes(const std::array<unsigned char, 256>& order,
                   bool (*before)(std::string_view, std::string_view),
                   const std::atomic<bool>* stop = nullptr);
  // Whether the lines stand in SORT's order as a listing made ahead sorted
  // them; a line added since clears it.
  bool SortedAsSort() const { return sorted_as_sort_; }
  void MarkSortedAsSort() { sorted_as_sort_ = true; }
  // Sets aside room for `bytes` of lines and `lines` lines, so that the
  // lines do not move as they grow within it.
  void Reserve(std::size_t bytes, std::size_t lines) {
    bytes_.reserve(bytes);
    spans_.reserve(lines);
  }
  // The host memory the lines take: what they hold, not the room set aside
  // for them, which the host gives no memory until it is written.
  std::size_t Cost() const {
    return bytes_.size() + spans_.size() * sizeof(Span);
  }

 private:
  using Span = std::pair<std::size_t, std::size_t>;  // offset, length
  std::string bytes_;
  std::vector<Span> spans_;
  bool sorted_as_sort_ = false;
};

// What a sort or a listing made ahead throws once its stop flag is set.
struct ListingStopped {};

// How a listing made ahead is sorted (as the command's SORT sorts), with
// the flag that stops it.
using ListingSort = void (*)(Lines& lines, const std::atomic<bool>* stop);

// The full path, with backslashes, of every entry in the current directory
// (and below it with `subdirectories`) whose name matches `pattern`, in walk
// order: each directory's entries in the order the host read them, then the
// walk of each subdirectory in that order. What it leaves out (a directory
// that may not be read, a name that a listing line cannot carry) is named on
// the standard error once per run; an entry that vanishes during the walk
// is silently not walked. It fails the run when a directory cannot be read
// because the device or kelto is in trouble, or the top for any cause but
// permission (57), no descriptor is to be had (67), or a directory is lost
// after a move (76); it throws std::bad_alloc when the host has no memory
// for a directory's read.
// With `sorted_as_sort`, the caller sorts the lines as SORT does: a listing
// of `pattern` made ahead (listing_ahead.h) may then be taken instead, when
// the kept tree would serve the walk whole from the index it was made from,
// and its lines come sorted so. Any other listing made ahead is dropped
// first: the walk's thread is the kept tree's one owner again.
Lines WalkDirectories(std::string_view pattern, bool subdirectories,
                      bool sorted_as_sort = false);

// Begins making ahead, in this order, the listings that the next walks of
// `patterns` below the top of the last walk would serve whole from the kept
// tree (listing_ahead.h), sorted by `sort`, up to the first pattern that no
// walk serves so.
void ListNextAhead(const std::vector<std::string>& patterns, ListingSort sort);

// Whether a walk of `pattern` lists `entry` of a directory: its name by
// DIR's rules, or under a loosening its key. Safe on any thread.
bool ListsEntry(std::string_view pattern, const DirectoryEntry& entry);

// What a walk names `entry` of the directory whose listing path is `path`
// by, when a listing line cannot carry its name. Safe on any thread.
std::string UnlistableEntryText(std::string_view path,
                                const DirectoryEntry& entry);

class Traversal;  // traversal.h

// The same walk of what `traversal` hands over.
Lines WalkTraversal(std::unique_ptr<Traversal> traversal,
                    std::string_view pattern, bool subdirectories);

// True when a walk of this run has left out anything that it named.
bool WalkLeftOut();

// What the walks of this run left out and named, each counted once:
// directories whose contents are left out (the top's, when nothing could be
// listed), and names that a listing line cannot carry.
struct WalkOmissions {
  std::size_t directories = 0;
  std::size_t names = 0;
};
WalkOmissions WalkLeftOutCounts();

// Told of the names of a walk of names only (WalkNames).
class NameSink {
 public:
  virtual ~NameSink() = default;
  // An entry of the directory whose path, as a listing writes it, is
  // `directory`.
  virtual void Name(std::string_view directory,
                    const DirectoryEntry& entry) = 0;
  // The tree changed under the walk, which begins again: what was told is
  // to be forgotten.
  virtual void Restart() = 0;
};

// The names of every entry of the current directory and below it, handed to
// `sink` in walk order. It walks as DIR does (not into a directory whose name
// a line cannot carry, a cycle or a link; from the kept tree as a walk would
// judge it at this moment), but says nothing and fails nothing: what cannot
// be read is passed by, and a walk that cannot go on ends there.
void WalkNames(NameSink& sink);

// The entries whose names begin with a byte that is no ASCII letter or
// digit, which no pass of letters and digits covers, as one walk saw them:
// how many, and the first of them in the order read (its bytes).
struct OtherInitials {
  std::size_t entries = 0;
  std::string first;
};

// Has the next walk of the tree that lists (the A pass's) count the
// entries of other initials in every directory it reads, none that a line
// cannot carry (those are named as left out). A walk that serves a
// directory from kept entries has no count.
void CountOtherInitialsInNextWalk();

// What the walk that counted saw; nothing when no walk counted, or it
// served what it had kept.
const std::optional<OtherInitials>& OtherInitialsSeen();

// Told of the steps of every walk, so that a test's program can act at an
// exact step; none in the tool.
class WalkObserver {
 public:
  virtual ~WalkObserver() = default;
  // A walk begins, before it learns what changed since the last.
  virtual void Begun() = 0;
  // The walk has listed what the driver handed over last, and has not yet
  // asked for more.
  virtual void Listed() = 0;
  // The driver listed the whole walk from what it kept (ServeWhole),
  // without going directory by directory.
  virtual void ServedWhole() = 0;
  // The walk is over (complete or not), having opened and read
  // `directories_read` directories.
  virtual void Ended(std::size_t directories_read) = 0;
};
inline WalkObserver* walk_observer = nullptr;

// True when `name` as a whole matches `pattern` by DIR's rules: * any run
// of bytes, ? one byte, ASCII letters without regard to case.
inline bool MatchesPattern(std::string_view pattern, std::string_view name) {
  return MatchesPatternOf<kDirPatterns>(pattern, name);
}

}  // namespace kelto
