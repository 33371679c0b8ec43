// Entry points for the tests of the kept tree only: its clock and status
// reads, behind an interface so that tests can give coarse times to the
// status rule, and its memory budget.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <ctime>

namespace kelto {

// What the kept tree knows of a directory's status.
struct DirectoryStatus {
  dev_t dev = 0;
  ino_t ino = 0;
  timespec mtime{};
  timespec ctime{};
  mode_t mode = 0;
  uid_t uid = 0;
  gid_t gid = 0;
};

// The clock and the status reads behind the status rule: a kept directory
// counts as unchanged when its status taken by name is as it was when read,
// and its modification and change times were both more than 2 seconds older
// than Now() just before it was opened.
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

// Makes every later walk of the kept tree read on `count` threads, its own
// among them (1: the walk's thread alone), whatever the processors and the
// descriptor budget allow; 0 goes back to what they allow.
void SetWalkThreads(std::size_t count);

// Drops the kept tree: the next walk reads every directory.
void ForgetKeptTree();

// The most memory the kept tree may take (bytes), and what it is unless
// set otherwise. Setting it drops the kept tree.
void LimitKeptTree(std::size_t bytes);
inline constexpr std::size_t kKeptTreeBudget = std::size_t{256} << 20;

}  // namespace kelto
