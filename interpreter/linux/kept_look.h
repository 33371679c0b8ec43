// How a directory of the kept tree is looked at: the clock and the status
// reads behind the status rule, what a directory's opening tells (its
// status, whether it may be kept, its watch), and the one way a directory
// is opened, looked at and read, by the walk or a reader thread.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <ctime>

#include "interpreter/directory_entries.h"
#include "interpreter/directory_reader.h"
#include "interpreter/linux/change_notes.h"
#include "interpreter/posix/directory_chain.h"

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

// The host's clock and status reads: the real-time clock that file times
// come from, fstat and fstatat.
class HostStatusReads final : public StatusSource {
 public:
  timespec Now() override;
  bool StatusOfOpen(int fd, DirectoryStatus& status) override;
  bool StatusOf(int dir_fd, const char* path, DirectoryStatus& status) override;
};

// What a directory's opening told: taken after its open and before its
// read, so that no later change passes unseen.
struct DirectoryLook {
  DirectoryStatus status;     // as it was opened
  timespec opened_at{};       // the clock just before it was opened
  bool keep = false;          // on a file system where it may be used again
  WatchKey watch = kNoWatch;  // its change notification
};

// What a directory's look needs of the directory it is opened in: its
// device and whether it is kept. `any` is false for the top.
struct AboveLook {
  bool any = false;
  dev_t dev = 0;
  bool keep = false;
};

// How directories are looked at in one walk: the clock and status reads,
// the instances of change notification that watches are set in (-1 for one
// not made; none at 0: the walk watches nothing), and whether the walk
// keeps what it reads. Copied to whoever reads, on any thread.
struct Looking {
  StatusSource* source = nullptr;
  NotifyDescriptors notify_fds = kNoNotifiers;
  bool keeping = false;
};

// What the directory just opened on `fd`, below `above`, is: its status,
// whether it may be kept, and its watch. 0, or the error that fails its
// open. Safe on any thread.
int BeforeRead(int fd, const AboveLook& above, const Looking& looking,
               DirectoryLook& look);

// What became of a kept directory's reading, and whether it was left open
// as the chain's innermost (it must then be closed as one that was walked).
struct KeptRead {
  DirectoryOutcome outcome;
  bool open = false;
};

// The one way a directory of the kept tree is read, whoever reads it: the
// clock, then `open` (a call of `chain` that makes the directory its
// innermost), its look, and its read into `entries`.
template <typename Open>
KeptRead ReadKept(DirectoryChain& chain, Open open, const AboveLook& above,
                  const Looking& looking, DirectoryLook& look,
                  DirectoryEntries& entries) {
  look.opened_at = looking.source->Now();
  KeptRead result{open(), false};
  if (result.outcome.step != DirectoryStep::kDone) return result;
  result.open = true;
  if (const int err =
          BeforeRead(chain.InnermostDescriptor(), above, looking, look);
      err != 0) {
    result.outcome = {DirectoryStep::kOpenFailed, err};
    return result;
  }
  result.outcome = chain.Read(entries);
  return result;
}

// How the status rule judges a kept directory that has no watch.
enum class StatusVerdict {
  kUnchanged,         // as it was read, and its times were settled then
  kEntriesMayDiffer,  // read again; what is below is judged on its own
  kAllMayDiffer       // read again, and everything below it too
};

// The status rule: `now`, the directory's status taken by name now,
// against `look`, what its last opening told.
StatusVerdict JudgeByStatus(const DirectoryStatus& now,
                            const DirectoryLook& look);

}  // namespace kelto
