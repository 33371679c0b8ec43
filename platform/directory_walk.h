// DIR's walk of the tree below the current directory, and the tree it keeps
// from one listing to the next within a run: the interface here, the rules
// that every host's walk shares in directory_walk.cc, each host's walk in a
// file of its own (posix/directory_walk.cc, win32/directory_walk.cc).
#pragma once

#include <algorithm>
#include <cstddef>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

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
  // Orders the lines by `before`, a strict weak order of two lines.
  template <typename Order>
  void Sort(Order before);

 private:
  using Span = std::pair<std::size_t, std::size_t>;  // offset, length
  std::string bytes_;
  std::vector<Span> spans_;
};

// The full path, with backslashes, of every entry in the current directory
// (and below it with `subdirectories`) whose name matches `pattern`, in walk
// order. What it leaves out (an unreadable directory, a name that a listing
// line cannot carry) is named on the standard error once per run. It fails
// the run when a directory cannot be read (57), no descriptor is to be had
// (67), or a directory is lost after a move (76); a walk that finds a kept
// directory changed under it starts the pass again as a fresh walk.
//
// A walk with `subdirectories` keeps what it read, on local file systems and
// within a memory budget, and the next one reads again only the directories
// that changed since: those that a change notification names, or, without
// one, those whose status is not as it was or was too recent to judge by.
Lines WalkDirectories(std::string_view pattern, bool subdirectories);

// True when a walk of this run has left out anything that it named.
bool WalkLeftOut();

// The rules every host's walk follows. A name holding a byte that a listing
// line cannot carry (a backslash, CR, LF or 0x1A) is left out.
bool HasUnlistable(std::string_view name);

// Names `text` on the standard error as "kelto: DIR: text", once per run.
// `leaves_out` says that a listing lacks what the message names, which makes
// the run's result incomplete.
void NameOnce(const std::string& text, bool leaves_out);

// Drops the kept tree: the next walk reads every directory.
void ForgetKeptTree();

// Sets the most memory that the kept tree may take (256 MB unless set);
// past it, it is dropped and every later walk of the run reads afresh.
void LimitKeptTree(std::size_t bytes);

// How many directories the last walk opened and read.
std::size_t DirectoriesReadByLastWalk();

template <typename Order>
void Lines::Sort(Order before) {
  auto of = [this](const Span& span) {
    return std::string_view(bytes_).substr(span.first, span.second);
  };
  std::sort(spans_.begin(), spans_.end(),
            [&](const Span& a, const Span& b) { return before(of(a), of(b)); });
}

}  // namespace kelto
