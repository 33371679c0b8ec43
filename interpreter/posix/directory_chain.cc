// The POSIX chain of directory descriptors (directory_chain.h).
#include "interpreter/posix/directory_chain.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <optional>
#include <utility>

#include "platform/ending.h"
#include "platform/host_files.h"

namespace kelto {

namespace {

// How many directory descriptors a walk may hold: what the descriptor limit
// leaves after the run's own (the standard ones, the lock, the two files, a
// few for the host) and the `held` of others.
std::size_t DescriptorBudget(std::size_t held) {
  // The cap of 65536 bounds the budget where the limit is unlimited or very high; kReserved is
  // added to it below so that taking kReserved off again leaves the cap whole.
  constexpr rlim_t kReserved = 8;
  constexpr rlim_t kMost = 1 << 16;
  rlimit limit;
  // A limit that cannot be read counts as the smallest budget, one descriptor.
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0) return 1;
  const rlim_t soft = std::min(limit.rlim_cur, kMost + kReserved);
  // rlim_t is unsigned, so the comparison comes before the subtraction, which could otherwise wrap
  // to a huge budget. With a soft limit of 256 and 4 held, 256 > 13 gives 244; with a limit of 12,
  // 12 > 13 fails and the budget is 1.
  return soft > kReserved + held + 1
             ? static_cast<std::size_t>(soft - kReserved - held)
             : 1;
}

DirectoryOutcome Failed(DirectoryStep step, int err) {
  return {step, err};
}

// With -x, the device that no walk leaves.
std::optional<dev_t> top_device;

// A status taken for -x mounts nothing, where the host can say so.
#ifdef AT_NO_AUTOMOUNT
constexpr int kNoAutomount = AT_NO_AUTOMOUNT;
#else
constexpr int kNoAutomount = 0;
#endif

}  // namespace

// From here on AddEntry compares the device of each directory it keeps with this one; on failure
// top_device is left as it was.
bool StayOnCurrentDevice() {
  struct stat info;
  if (::stat(".", &info) != 0) return false;
  top_device = info.st_dev;
  return true;
}

void AddEntry(int fd, const char* name, unsigned char type, ino_t ino,
              const ReadPruning& pruning, DirectoryEntries& entries) {
  DirectoryEntry entry;
  entry.name = name;
  if (entry.name == "." || entry.name == "..") return;
  entry.directory = type == DT_DIR;
  struct stat info;
  bool status_had = false;
  // A status costs a system call per entry, so here it is taken just for a type the read did not
  // give. When it fails, the entry counts as no directory.
  if (type == DT_UNKNOWN) {
    const int flags = AT_SYMLINK_NOFOLLOW | (top_device ? kNoAutomount : 0);
    status_had = ::fstatat(fd, name, &info, flags) == 0;
    entry.directory = status_had && S_ISDIR(info.st_mode);
  }
  // The rule needs to know whether the entry is a directory, so it is asked after the type is
  // settled; asking it before the device check spares a pruned directory that status.
  if (pruning.rule != nullptr &&
      pruning.rule->Prunes(pruning.directory, entry.name, entry.directory,
                           *pruning.room)) {
    return;
  }
  if (entry.directory && top_device) {
    if (!status_had) {
      status_had =
          ::fstatat(fd, name, &info, AT_SYMLINK_NOFOLLOW | kNoAutomount) == 0;
    }
    // Another file system: listed, never opened. A directory whose status
    // cannot be had stays one, for its open to say why.
    if (status_had && info.st_dev != *top_device) entry.directory = false;
  }
  // The inode is the one the read gave, even where a status was taken above.
  entry.id = ino;
  entries.Add(entry);
}

// At least one descriptor is granted even when `most` is 0, since the innermost directory has to
// be open to be read.
DirectoryChain::DirectoryChain(std::size_t held, std::size_t most,
                               SignalPolling polling)
    : budget_(std::max<std::size_t>(1, std::min(DescriptorBudget(held), most))),
      polling_(polling) {}

std::size_t DirectoryChain::BudgetLeaving(std::size_t held) {
  return DescriptorBudget(held);
}

DirectoryOutcome DirectoryChain::OpenBelow(
    int dir_fd, std::string_view name,
    std::vector<std::pair<dev_t, ino_t>> ancestors, std::string above) {
  Clear();
  // The ancestors go in before Open, whose cycle check looks through them.
  outer_ = std::move(ancestors);
  above_ = std::move(above);
  // The view need not end in a null byte, which openat requires, hence the copy.
  const std::string own(name);
  return Open(dir_fd, own.c_str());
}

std::vector<std::pair<dev_t, ino_t>> DirectoryChain::Identities() const {
  std::vector<std::pair<dev_t, ino_t>> identities = outer_;
  for (const Level& level : levels_)
    identities.emplace_back(level.dev, level.ino);
  return identities;
}

// Levels ".", "a", "b" without above_ give "/a/b"; a chain begun by OpenBelow with above_ "/a" and
// first level "b" gives the same, as its first level is a real name and counts.
std::string DirectoryChain::PathBelowTop() const {
  std::string path = above_.value_or(std::string());
  // The top's own level, named ".", is no name below it.
  for (std::size_t k = above_ ? 0 : 1; k < levels_.size(); ++k) {
    path += '/';
    path += levels_[k].name;
  }
  return path;
}

bool DirectoryChain::Top(TopPath& top, int& err) {
  std::optional<std::string> here = CurrentDirectoryPath(&err);
  if (!here) return false;
  top.path = std::move(*here);
  top.separator = '/';
  return true;
}

DirectoryOutcome DirectoryChain::OpenTop() {
  Clear();
  above_.reset();
  return Open(AT_FDCWD, ".");
}

// The innermost level must exist and be open: the name is looked up relative to its descriptor.
DirectoryOutcome DirectoryChain::OpenChild(const DirectoryEntry& entry) {
  const std::string name(entry.name);
  return Open(levels_.back().fd, name.c_str());
}

DirectoryOutcome DirectoryChain::Open(int dir_fd, const char* name) {
  // The level's room and name are made before the descriptor is had, so
  // that an allocation that fails cannot lose it.
  levels_.reserve(levels_.size() + 1);
  std::string own_name = name;
  bool none_left = false;
  // `dir_fd` is passed as the spare, because the retry after letting go of an ancestor still opens
  // relative to it.
  const int fd = WithinBudget(
      [&] {
        return ::openat(dir_fd, name,
                        O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
      },
      dir_fd, none_left);
  if (fd < 0) {
    return Failed(
        none_left ? DirectoryStep::kNoDescriptor : DirectoryStep::kOpenFailed,
        errno);
  }
  struct stat info;
  if (::fstat(fd, &info) != 0) {
    const int err = errno;
    int closing = fd;
    Close(closing);
    return Failed(DirectoryStep::kOpenFailed, err);
  }
  // The check runs before the new level is pushed, or the directory would match itself.
  if (IsAncestor(info.st_dev, info.st_ino)) {
    int closing = fd;
    Close(closing);
    return Failed(DirectoryStep::kCycle, 0);
  }
  levels_.push_back({std::move(own_name), fd, false, info.st_dev, info.st_ino});
  // The new descriptor may put the chain one over its budget. With a budget of 2 and three levels
  // open, the top is let go and the lower two stay open; -1 spares nothing further.
  while (open_ > budget_ && LetGoOne(-1)) {
  }
  return {};
}

DirectoryOutcome DirectoryChain::Read(DirectoryEntries& entries) {
  const int fd = levels_.back().fd;
  entries.clear();
  if (const int err =
          between_open_and_read != nullptr ? between_open_and_read(fd) : 0;
      err != 0) {
    return Failed(DirectoryStep::kReadFailed, err);
  }
  ReadPruning pruning;
  // `pruning` holds a view of this string, so it is declared outside the block and outlives the
  // reads below.
  std::string directory;
  if (const PruneRule& rule = EntryPruning(); !rule.empty()) {
    if (rule.NeedsPaths()) directory = PathBelowTop();
    pruning = {&rule, directory, &prune_room_};
  }
  // Each retry has closed one more ancestor, so the loop ends at the latest when none is left to
  // close.
  for (;;) {
    const int err = ReadEntries(fd, pruning, entries);
    if (err == 0) return {};
    entries.clear();  // what a failed read gave is of no use
    if (err != EMFILE && err != ENFILE) {
      return Failed(DirectoryStep::kReadFailed, err);
    }
    if (!LetGoOne(fd)) return Failed(DirectoryStep::kNoDescriptor, err);
  }
}

DirectoryOutcome DirectoryChain::CloseInnermost() {
  Level done = levels_.back();
  levels_.pop_back();
  DirectoryOutcome outcome;
  // An unopened parent has let_go false and is passed over here: it is OpenUnopened that opens it,
  // by name.
  if (!levels_.empty() && levels_.back().let_go && done.fd >= 0) {
    // Found again through ".." of the directory just walked.
    bool none_left = false;
    const int fd = WithinBudget(
        [&] {
          return ::openat(done.fd, "..",
                          O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        },
        done.fd, none_left);
    // Running out is told apart first, since Adopt would also refuse the -1 and report kLost.
    if (none_left) {
      outcome = Failed(DirectoryStep::kNoDescriptor, errno);
    } else if (!Adopt(levels_.back(), fd)) {
      outcome = Failed(DirectoryStep::kLost, errno);
    }
  }
  // The finished directory is closed last, as ".." was looked up through it.
  if (done.fd >= 0) Close(done.fd);
  return outcome;
}

// On an empty chain the pushed level is the top, whatever `name` says, so a path left by OpenBelow
// no longer applies.
void DirectoryChain::PushUnopened(std::string_view name, dev_t dev, ino_t ino) {
  if (levels_.empty()) above_.reset();
  levels_.push_back({levels_.empty() ? std::string(".") : std::string(name), -1,
                     false, dev, ino});
}

DirectoryOutcome DirectoryChain::OpenUnopened() {
  // The scan stops at the deepest open level. With level 0 open and 1 and 2 not, it yields 1:
  // level 1 is opened from 0, then 2 from 1. Ancestors let go above an open level stay closed
  // until CloseInnermost comes back to them.
  std::size_t first = levels_.size();
  while (first > 0 && levels_[first - 1].fd < 0) --first;
  for (std::size_t k = first; k < levels_.size(); ++k) {
    Level& level = levels_[k];
    const int dir_fd = k == 0 ? AT_FDCWD : levels_[k - 1].fd;
    bool none_left = false;
    const int fd = WithinBudget(
        [&] {
          return ::openat(dir_fd, level.name.c_str(),
                          O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        },
        dir_fd, none_left);
    if (none_left) return Failed(DirectoryStep::kNoDescriptor, errno);
    if (!Adopt(level, fd)) return Failed(DirectoryStep::kLost, errno);
  }
  return {};
}

int DirectoryChain::InnermostDescriptor() const {
  return levels_.empty() ? -1 : levels_.back().fd;
}

void DirectoryChain::Clear() {
  for (Level& level : levels_) {
    if (level.fd >= 0) Close(level.fd);
  }
  levels_.clear();
}

// A name or ".." may lead elsewhere after a move, so device and inode must both match what the
// level recorded.
bool DirectoryChain::Adopt(Level& level, int fd) {
  struct stat info;
  if (fd >= 0 && ::fstat(fd, &info) == 0 && info.st_dev == level.dev &&
      info.st_ino == level.ino) {
    level.fd = fd;
    level.let_go = false;
    return true;
  }
  const int err = errno;
  if (fd >= 0) Close(fd);
  errno = err;
  return false;
}

template <typename OpenCall>
int DirectoryChain::WithinBudget(OpenCall open, int spare, bool& none_left) {
  for (;;) {
    const int fd = open();
    if (fd >= 0) {
      // Counted here and taken off in Close, so descriptors of the chain must pass through both
      // for open_ to hold true.
      ++open_;
      return fd;
    }
    if (errno == EINTR) {
      if (polling_ == SignalPolling::kPolls) PollSignal();
    } else if (errno != EMFILE && errno != ENFILE) {
      return -1;
    } else if (!LetGoOne(spare)) {
      none_left = true;
      return -1;
    }
  }
}

// Closes the descriptor of the oldest ancestor that holds one, but never the
// innermost directory's, which the walk reads from, nor `spare`.
bool DirectoryChain::LetGoOne(int spare) {
  // Written as k + 1 < size, because size() - 1 would wrap on an empty chain.
  for (std::size_t k = 0; k + 1 < levels_.size(); ++k) {
    Level& level = levels_[k];
    if (level.fd >= 0 && level.fd != spare) {
      Close(level.fd);
      // The flag is what makes CloseInnermost reopen this level later.
      level.let_go = true;
      return true;
    }
  }
  return false;
}

void DirectoryChain::Close(int& fd) {
  // errno is kept across the close, so that a caller can still report the failure that led to it.
  const int err = errno;
  ::close(fd);
  errno = err;
  fd = -1;
  --open_;
}

// Levels let go or unopened count too, as their identities stay recorded. Inodes are unique only
// within a device, so the pair is compared.
bool DirectoryChain::IsAncestor(dev_t dev, ino_t ino) const {
  return std::any_of(levels_.begin(), levels_.end(),
                     [&](const Level& level) {
                       return level.dev == dev && level.ino == ino;
                     }) ||
         std::find(outer_.begin(), outer_.end(), std::pair(dev, ino)) !=
             outer_.end();
}

std::unique_ptr<DirectoryReader> NewDirectoryReader(std::size_t held) {
  return std::make_unique<DirectoryChain>(held);
}

}  // namespace kelto
