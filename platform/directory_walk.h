// DIR's walk of the tree below the current directory, and the tree it keeps
// from one listing to the next within a run.
#pragma once

#include <sys/types.h>

#include <algorithm>
#include <cstddef>
#include <ctime>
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
// (67), or a directory is lost after a move (76).
//
// A walk with `subdirectories` keeps what it read, on local file systems and
// within a memory budget, and the next one reads again only the directories
// that changed since: those that a change notification names, or, without
// one, those whose status is not as it was or was too recent to judge by.
Lines WalkDirectories(std::string_view pattern, bool subdirectories);

// True when a walk of this run has left out anything that it named.
bool WalkLeftOut();

// What the walk knows of a directory's status.
struct DirectoryStatus {
  dev_t dev = 0;
  ino_t ino = 0;
  timespec mtime{};
  timespec ctime{};
  mode_t mode = 0;
  uid_t uid = 0;
  gid_t gid = 0;
};

// The clock and the status reads behind the status rule, so that tests can
// give coarse times: a kept directory counts as unchanged when its status
// taken by name is as it was when read, and its modification and change
// times were both more than 2 seconds older than Now() just before it was
// opened.
class StatusSource {
 public:
  virtual ~StatusSource() = default;
  virtual timespec Now() = 0;
  // The status of directory `fd`, open for reading; false and errno set
  // when it cannot be had.
  virtual bool StatusOfOpen(int fd, DirectoryStatus& status) = 0;
  // The status of `path` below `dir_fd`, its last name not followed.
  virtual bool StatusOf(int dir_fd, const char* path,
                        DirectoryStatus& status) = 0;
};

// The host's own: the real-time clock that file times come from, fstat and
// fstatat.
StatusSource& HostStatusSource();

// Makes the walks use `source` and the status rule alone, without change
// notification; nullptr goes back to the host's clock and status with
// notification where the host has it. Either way the kept tree is dropped.
void UseStatusSource(StatusSource* source);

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
