// How a directory of the kept tree is looked at (kept_look.h): the host's
// status reads, the file systems whose directories are never kept, and the
// status rule.
#include "interpreter/linux/kept_look.h"

#include <fcntl.h>
#include <sys/statfs.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>

namespace kelto {

namespace {

// A kept directory is judged by its times only when they were older than
// the clock reading before its open by more than this: file times come from
// a coarse clock and can lag a reading taken before the change.
constexpr time_t kSettledSeconds = 2;

// File systems where other clients' changes raise no event and cached
// status can hide them, or whose contents change by themselves: the walk
// reads their directories afresh every time.
constexpr std::uint32_t kUnkeptFileSystems[] = {
    0x6969,      // NFS
    0x517B,      // SMB
    0xFF534D42,  // CIFS
    0xFE534D42,  // SMB2
    0x65735546,  // FUSE
    0x73757245,  // Coda
    0x5346414F,  // AFS
    0x6B414653,  // kernel AFS
    0x00C36400,  // Ceph
    0x01021997,  // 9P
    0x564C,      // NCP
    0x7461636F,  // OCFS2
    0x01161970,  // GFS2
    0x0BD00BD0,  // Lustre
    0x47504653,  // GPFS
    0x9FA0,      // proc
    0x62656572,  // sysfs
    0x27E0EB,    // cgroup
    0x63677270,  // cgroup2
};

DirectoryStatus StatusFrom(const struct stat& info) {
  return {info.st_dev,  info.st_ino, info.st_mtim, info.st_ctim,
          info.st_mode, info.st_uid, info.st_gid};
}

bool Same(const timespec& a, const timespec& b) {
  return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec;
}

// True when `time` lies more than kSettledSeconds before `clock`.
bool SettledBefore(const timespec& time, const timespec& clock) {
  time_t seconds = clock.tv_sec - time.tv_sec;
  return seconds > kSettledSeconds ||
         (seconds == kSettledSeconds && clock.tv_nsec > time.tv_nsec);
}

// Whether directories of the file system of `fd` may be kept.
bool Keepable(int fd) {
  struct statfs info;
  if (::fstatfs(fd, &info) != 0) return false;
  auto type = static_cast<std::uint32_t>(info.f_type);
  return std::find(std::begin(kUnkeptFileSystems), std::end(kUnkeptFileSystems),
                   type) == std::end(kUnkeptFileSystems);
}

}  // namespace

timespec HostStatusReads::Now() {
  timespec now{};
  ::clock_gettime(CLOCK_REALTIME, &now);
  return now;
}

bool HostStatusReads::StatusOfOpen(int fd, DirectoryStatus& status) {
  struct stat info;
  if (::fstat(fd, &info) != 0) return false;
  status = StatusFrom(info);
  return true;
}

bool HostStatusReads::StatusOf(int dir_fd, const char* path,
                               DirectoryStatus& status) {
  struct stat info;
  if (::fstatat(dir_fd, path, &info, AT_SYMLINK_NOFOLLOW) != 0) return false;
  status = StatusFrom(info);
  return true;
}

int BeforeRead(int fd, const AboveLook& above, const Looking& looking,
               DirectoryLook& look) {
  if (!looking.source->StatusOfOpen(fd, look.status)) return errno;
  if (!above.any || above.dev != look.status.dev) {
    look.keep = looking.keeping && Keepable(fd);
  } else {
    look.keep = looking.keeping && above.keep;
  }
  look.watch = look.keep
                   ? WatchDirectory(looking.notify_fds, fd, look.status.dev,
                                    look.status.ino)
                   : kNoWatch;
  return 0;
}

StatusVerdict JudgeByStatus(const DirectoryStatus& now,
                            const DirectoryLook& look) {
  const DirectoryStatus& was = look.status;
  if (now.dev != was.dev || now.ino != was.ino) {
    return StatusVerdict::kAllMayDiffer;
  }
  const bool same_times =
      Same(now.mtime, was.mtime) && Same(now.ctime, was.ctime);
  // A change of its own status (mode, owner, or a change time that moved
  // alone) may bar the way to what is below.
  if (now.mode != was.mode || now.uid != was.uid || now.gid != was.gid ||
      (!Same(now.ctime, was.ctime) && Same(now.mtime, was.mtime))) {
    return StatusVerdict::kAllMayDiffer;
  }
  if (!same_times || !SettledBefore(was.mtime, look.opened_at) ||
      !SettledBefore(was.ctime, look.opened_at)) {
    return StatusVerdict::kEntriesMayDiffer;
  }
  return StatusVerdict::kUnchanged;
}

}  // namespace kelto
