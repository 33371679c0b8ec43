// DIR's walk: reads each directory through its own descriptor into a tree of
// nodes that the run keeps, and on later walks reads again only what changed.
#include "platform/directory_walk.h"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/inotify.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <memory>
#include <set>
#include <unordered_map>

#include "platform/builtin_interpreter.h"
#include "platform/diagnostics.h"
#include "platform/failure.h"
#include "platform/host.h"
#include "platform/host_files.h"
#include "platform/posix/status_source.h"

namespace kelto {

namespace {

// Directories are read with a buffer of this size.
constexpr std::size_t kEntryBufferSize = 32 * 1024;

// The most memory the kept tree may take unless set otherwise: a million
// entries in 100,000 directories take about 40 MB.
constexpr std::size_t kKeptTreeBudget = std::size_t{256} << 20;

// A kept directory is judged by its times only when they were older than
// the clock reading before its open by more than this: file times come from
// a coarse clock and can lag a reading taken before the change.
constexpr time_t kSettledSeconds = 2;

// Polled for a change of the mounts, which raises no event in the tree.
constexpr const char* kMountTable = "/proc/self/mountinfo";

// How the mount table writes these bytes of a path.
constexpr std::pair<char, std::string_view> kMountTableEscapes[] = {
    {' ', "\\040"}, {'\t', "\\011"}, {'\n', "\\012"}, {'\\', "\\134"}};

// What a watch reports: entries made, removed or renamed, the directory's
// own status, and the directory itself gone or moved.
constexpr std::uint32_t kWatchedEvents =
    IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO | IN_ATTRIB |
    IN_DELETE_SELF | IN_MOVE_SELF | IN_ONLYDIR;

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

// The byte before each kept name says what the entry is.
constexpr char kDirectoryEntry = 1;
constexpr char kUnlistableEntry = 2;

DirectoryStatus StatusFrom(const struct stat& info) {
  return {info.st_dev,  info.st_ino, info.st_mtim, info.st_ctim,
          info.st_mode, info.st_uid, info.st_gid};
}

class HostStatus final : public StatusSource {
 public:
  timespec Now() override {
    timespec now{};
    ::clock_gettime(CLOCK_REALTIME, &now);
    return now;
  }
  bool StatusOfOpen(int fd, DirectoryStatus& status) override {
    struct stat info;
    if (::fstat(fd, &info) != 0) return false;
    status = StatusFrom(info);
    return true;
  }
  bool StatusOf(int dir_fd, const char* path,
                DirectoryStatus& status) override {
    struct stat info;
    if (::fstatat(dir_fd, path, &info, AT_SYMLINK_NOFOLLOW) != 0) return false;
    status = StatusFrom(info);
    return true;
  }
};

bool Same(const timespec& a, const timespec& b) {
  return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec;
}

// True when `time` lies more than kSettledSeconds before `clock`.
bool SettledBefore(const timespec& time, const timespec& clock) {
  time_t seconds = clock.tv_sec - time.tv_sec;
  return seconds > kSettledSeconds ||
         (seconds == kSettledSeconds && clock.tv_nsec > time.tv_nsec);
}

// One directory as the walk last read it.
struct Node {
  Node() = default;
  Node(std::string_view own_name, ino_t ino) : name(own_name), entry_ino(ino) {}
  // Frees the subtree without a call per level: trees of any depth.
  ~Node() {
    std::vector<std::unique_ptr<Node>> pending = std::move(children);
    while (!pending.empty()) {
      std::unique_ptr<Node> last = std::move(pending.back());
      pending.pop_back();
      for (auto& child : last->children) pending.push_back(std::move(child));
      last->children.clear();
    }
  }
  Node(const Node&) = delete;
  Node& operator=(const Node&) = delete;

  void Forget() {
    read = false;
    entries = std::string();
    std::vector<std::unique_ptr<Node>> gone = std::move(children);
    children.clear();
  }
  std::size_t Cost() const {
    return sizeof(Node) + name.capacity() + entries.capacity() +
           children.capacity() * sizeof(children[0]);
  }

  std::string name;        // its name in its parent; empty for the top
  ino_t entry_ino = 0;     // the inode that its parent's entry names
  bool read = false;       // entries and children hold what was read
  bool keep = false;       // on a file system where it may be used again
  DirectoryStatus status;  // as it was opened
  timespec opened_at{};    // the clock just before it was opened
  int watch = -1;          // its change notification, or -1
  // Each entry: a kind byte, the name, a 0 byte; in the order read.
  std::string entries;
  // One per subdirectory that the walk enters, in the order read.
  std::vector<std::unique_ptr<Node>> children;
};

// The tree kept from one walk to the next, and how its changes are learnt.
struct KeptTree {
  HostStatus host;
  StatusSource* source = &host;
  std::unique_ptr<Node> top = std::make_unique<Node>();
  bool started = false;
  bool disabled = false;  // past the budget: the run walks afresh
  int notify_fd = -1;
  int mounts_fd = -1;
  std::string mounts_below;  // the mount table's lines below the top
  bool all_changed = false;  // an event was lost, or the mounts changed
  std::set<int> changed;     // watches with an event in their directory
  std::set<int> attributes;  // watches whose directory's status changed
  std::size_t budget = kKeptTreeBudget;
  std::size_t directories_read = 0;
};

KeptTree kept;

// The lines of the mount table whose mount point lies below the current
// directory: only these can change what a walk of it finds. The table is
// read whole; empty when it cannot be read, which counts as a change.
std::string MountsBelowCurrentDirectory() {
  int err;
  std::optional<std::string> here = CurrentDirectoryPath(&err);
  if (!here) return {};
  std::string top;
  for (char c : *here) {
    auto escape = std::find_if(std::begin(kMountTableEscapes),
                               std::end(kMountTableEscapes),
                               [&](const auto& e) { return e.first == c; });
    if (escape != std::end(kMountTableEscapes)) {
      top += escape->second;
    } else {
      top += c;
    }
  }
  if (top != "/") top += '/';
  std::string table;
  char buffer[16 * 1024];
  ssize_t got;
  off_t at = 0;
  while ((got = ::pread(kept.mounts_fd, buffer, sizeof buffer, at)) > 0) {
    table.append(buffer, static_cast<std::size_t>(got));
    at += got;
  }
  if (got < 0) return "?";  // unlike any table
  // Each line: id, parent id, device, root, mount point, ...
  std::string below;
  for (std::size_t line = 0; line < table.size();) {
    std::size_t end = table.find('\n', line);
    if (end == std::string::npos) end = table.size();
    std::string_view text(table.data() + line, end - line);
    std::size_t point = 0;
    for (int field = 0; field < 4 && point != std::string_view::npos; ++field) {
      point = text.find(' ', point);
      if (point != std::string_view::npos) ++point;
    }
    if (point != std::string_view::npos &&
        text.substr(point).rfind(top, 0) == 0) {
      below += text;
      below += '\n';
    }
    line = end + 1;
  }
  return below;
}

void StopKeeping() {
  for (int* fd : {&kept.notify_fd, &kept.mounts_fd}) {
    if (*fd >= 0) ::close(*fd);
    *fd = -1;
  }
  kept.started = false;
  kept.disabled = false;
  kept.top = std::make_unique<Node>();
}

// Opens what tells of changes, once per run; false when the tree cannot be
// kept, since a mount would pass unseen.
bool StartKeeping() {
  if (!kept.started) {
    kept.started = true;
    kept.mounts_fd = ::open(kMountTable, O_RDONLY | O_CLOEXEC);
    if (kept.mounts_fd >= 0) kept.mounts_below = MountsBelowCurrentDirectory();
    if (kept.mounts_fd >= 0 && kept.source == &kept.host) {
      kept.notify_fd = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    }
  }
  return kept.mounts_fd >= 0 && !kept.disabled;
}

// Takes in what happened since the last walk.
void CollectChanges() {
  pollfd mounts{kept.mounts_fd, POLLPRI, 0};
  if (::poll(&mounts, 1, 0) != 0) {
    std::string below = MountsBelowCurrentDirectory();
    if (below != kept.mounts_below) kept.all_changed = true;
    kept.mounts_below = std::move(below);
  }
  if (kept.notify_fd < 0) return;
  alignas(inotify_event) char buffer[16 * 1024];
  for (;;) {
    ssize_t got = ::read(kept.notify_fd, buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0 && errno != EAGAIN) kept.all_changed = true;
    if (got <= 0) return;
    for (ssize_t at = 0; at < got;) {
      const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
      at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
      if (event->mask & IN_Q_OVERFLOW) {
        kept.all_changed = true;
      } else if (event->mask & IN_ATTRIB) {
        // An entry's own status is its own watch's concern.
        if (event->len == 0) kept.attributes.insert(event->wd);
      } else {
        kept.changed.insert(event->wd);
      }
    }
  }
}

// Whether directories of the file system of `fd` may be kept.
bool Keepable(int fd) {
  struct statfs info;
  if (::fstatfs(fd, &info) != 0) return false;
  auto type = static_cast<std::uint32_t>(info.f_type);
  return std::find(std::begin(kUnkeptFileSystems), std::end(kUnkeptFileSystems),
                   type) == std::end(kUnkeptFileSystems);
}

// How many directory descriptors the walk may hold: what the descriptor
// limit leaves after the run's own (the standard ones, the lock, the two
// files, a few for the host, and what the kept tree holds).
std::size_t DescriptorBudget() {
  constexpr rlim_t kReserved = 8;
  constexpr rlim_t kMost = 1 << 16;
  rlimit limit;
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0) return 1;
  rlim_t held = (kept.notify_fd >= 0) + (kept.mounts_fd >= 0);
  rlim_t soft = std::min(limit.rlim_cur, kMost + kReserved);
  return soft > kReserved + held + 1
             ? static_cast<std::size_t>(soft - kReserved - held)
             : 1;
}

// Thrown when a kept directory that the walk must open is no longer where
// it was: the tree changed during the walk, which then starts afresh.
struct TreeChanged {};

// One directory on the walk's stack.
struct Frame {
  Node* node;
  int fd;         // -1 while not open: kept, or released to spare descriptors
  bool released;  // was open in this walk, and is to be found again
  bool forced;    // everything below is read again
  std::size_t path_length;      // its full path's length
  std::size_t relative_length;  // its path's length from the top
  std::size_t next = 0;         // its next subdirectory to walk
};

// DIR: a depth-first walk that holds a descriptor of every directory on its
// way down, as far as the descriptor limit allows, so that a directory moved
// during the walk is still walked through its descriptor. When descriptors
// run short, the oldest ancestors are released and found again through ".."
// on the way back up. A kept directory that is unchanged is not opened: its
// entries are listed from the node.
class Walk {
 public:
  Walk(std::string_view pattern, bool subdirectories, bool keeping, Node& top,
       Lines& lines)
      : pattern_(pattern),
        subdirectories_(subdirectories),
        keeping_(keeping),
        top_(top),
        lines_(lines),
        budget_(DescriptorBudget()) {}
  ~Walk() {
    for (Frame& frame : stack_) {
      if (frame.fd >= 0) ::close(frame.fd);
    }
  }
  Walk(const Walk&) = delete;
  Walk& operator=(const Walk&) = delete;

  void Run() {
    int err;
    std::optional<std::string> here = CurrentDirectoryPath(&err);
    if (!here) {
      NameOnce("cannot find the path of the current directory: " +
                   ErrorText(err) + "; nothing is listed",
               true);
      return;
    }
    const std::string& start = *here;
    if (HasUnlistable(start)) {
      NameOnce("the current directory " + ShownName(start) +
                   " holds a byte that a listing line cannot carry; nothing "
                   "is listed",
               true);
      return;
    }
    path_ = start == "/" ? "" : start;
    std::replace(path_.begin(), path_.end(), '/', '\\');
    relative_.assign(1, '.');  // not = ".": GCC 12 warns of a false overlap
    DirectoryStatus now;
    if (top_.read &&
        (!Source().StatusOf(AT_FDCWD, ".", now) || now.dev != top_.status.dev ||
         now.ino != top_.status.ino)) {
      top_.Forget();  // another directory is current now
    }
    Verdict verdict = Judge(top_);
    int fd = -1;
    if (verdict != Verdict::kUse) {
      fd = Read(top_, AT_FDCWD, ".", nullptr);
      if (fd < 0) return;
    }
    Push(top_, fd, verdict == Verdict::kReadSubtree);
    while (!stack_.empty()) Step();
  }

 private:
  enum class Verdict {
    kUse,         // unchanged: listed as kept
    kRead,        // read again; what is below is judged on its own
    kReadSubtree  // read again, and everything below it too
  };

  static StatusSource& Source() { return *kept.source; }

  // What to do with `node`, whose path from the top is relative_.
  Verdict Judge(const Node& node) {
    if (!keeping_ || !node.read || !node.keep) return Verdict::kReadSubtree;
    if (node.watch >= 0) {
      if (kept.attributes.count(node.watch)) return Verdict::kReadSubtree;
      return kept.changed.count(node.watch) ? Verdict::kRead : Verdict::kUse;
    }
    DirectoryStatus now;
    if (!Source().StatusOf(AT_FDCWD, relative_.c_str(), now)) {
      return Verdict::kReadSubtree;  // gone, or out of reach: a fresh look
    }
    const DirectoryStatus& was = node.status;
    if (now.dev != was.dev || now.ino != was.ino) return Verdict::kReadSubtree;
    bool same_times = Same(now.mtime, was.mtime) && Same(now.ctime, was.ctime);
    // A change of its own status (mode, owner, or a change time that moved
    // alone) may bar the way to what is below.
    if (now.mode != was.mode || now.uid != was.uid || now.gid != was.gid ||
        (!Same(now.ctime, was.ctime) && Same(now.mtime, was.mtime))) {
      return Verdict::kReadSubtree;
    }
    if (!same_times || !SettledBefore(was.mtime, node.opened_at) ||
        !SettledBefore(was.ctime, node.opened_at)) {
      return Verdict::kRead;
    }
    return Verdict::kUse;
  }

  // Opens directory `name` below `dir_fd` and reads it into `node`, below
  // `parent` (nullptr for the top): its descriptor, or -1 when it is not
  // walked (what the table of outcomes says, already named).
  int Read(Node& node, int dir_fd, const char* name, const Node* parent) {
    PollSignal();
    node.read = false;
    node.opened_at = Source().Now();
    int fd = OpenDirectory(dir_fd, name);
    if (fd < 0) {
      int err = errno;
      node.Forget();
      Unopened(err);
      return -1;
    }
    if (!Source().StatusOfOpen(fd, node.status)) {
      int err = errno;
      Close(fd);
      Fail(
          kDeviceIoError, err,
          "DIR: cannot read directory " + Shown(path_) + ": " + ErrorText(err));
    }
    if (ancestors_.count({node.status.dev, node.status.ino})) {
      Close(fd);
      node.Forget();
      NameOnce("directory " + Shown(path_) +
                   " is one of its own ancestors; not walked again",
               false);
      return -1;
    }
    if (parent == nullptr || parent->status.dev != node.status.dev) {
      node.keep = keeping_ && Keepable(fd);
    } else {
      node.keep = keeping_ && parent->keep;
    }
    try {
      node.watch = node.keep ? Watch(fd) : -1;
      ReadEntries(node, fd);
    } catch (...) {
      Close(fd);  // not on the stack yet, where the walk's end would close it
      throw;
    }
    node.read = true;
    ++kept.directories_read;
    return fd;
  }

  // Sets the change notification on the directory open on `fd` before it is
  // read, so that no later change passes unseen; -1 when none can be set
  // (the watch limit, no /proc): the status rule judges it instead.
  static int Watch(int fd) {
    if (kept.notify_fd < 0) return -1;
    std::string path = "/proc/self/fd/" + std::to_string(fd);
    return ::inotify_add_watch(kept.notify_fd, path.c_str(), kWatchedEvents);
  }

  void ReadEntries(Node& node, int fd) {
    std::string entries;
    std::vector<std::unique_ptr<Node>> children;
    std::unordered_map<std::string_view, std::unique_ptr<Node>*> earlier;
    for (auto& child : node.children) earlier[child->name] = &child;
    for (;;) {
      ssize_t got = ::getdents64(fd, buffer_.data(), buffer_.size());
      if (got == 0) break;
      if (got < 0) {
        int err = errno;
        if (err == EINTR) continue;
        Fail(kDeviceIoError, err,
             "DIR: cannot read all of directory " + Shown(path_) + ": " +
                 ErrorText(err));
      }
      for (ssize_t at = 0; at < got;) {
        const auto* entry =
            reinterpret_cast<const struct dirent64*>(buffer_.data() + at);
        at += entry->d_reclen;
        std::string_view name = entry->d_name;
        if (name == "." || name == "..") continue;
        bool directory = entry->d_type == DT_DIR;
        if (entry->d_type == DT_UNKNOWN) {
          struct stat info;
          directory =
              ::fstatat(fd, entry->d_name, &info, AT_SYMLINK_NOFOLLOW) == 0 &&
              S_ISDIR(info.st_mode);
        }
        bool unlistable = HasUnlistable(name);
        entries += static_cast<char>((directory ? kDirectoryEntry : 0) |
                                     (unlistable ? kUnlistableEntry : 0));
        entries += name;
        entries += '\0';
        if (!directory || unlistable || !subdirectories_) continue;
        // A subdirectory that is still the one read before keeps its node.
        auto found = earlier.find(name);
        if (found != earlier.end() && *found->second &&
            (*found->second)->entry_ino == entry->d_ino) {
          children.push_back(std::move(*found->second));
        } else {
          children.push_back(std::make_unique<Node>(name, entry->d_ino));
        }
      }
    }
    earlier.clear();
    node.entries = std::move(entries);
    node.children = std::move(children);
  }

  // Lists the matching entries of `node` and pushes it.
  void Push(Node& node, int fd, bool forced) {
    ancestors_.insert({node.status.dev, node.status.ino});
    stack_.push_back(
        {&node, fd, false, forced, path_.size(), relative_.size(), 0});
    const std::string& entries = node.entries;
    for (std::size_t at = 0; at < entries.size();) {
      char kind = entries[at];
      std::size_t end = entries.find('\0', at + 1);
      std::string_view name(entries.data() + at + 1, end - at - 1);
      at = end + 1;
      bool matches = MatchesPattern(pattern_, name);
      if (kind & kUnlistableEntry) {
        if (matches || (kind & kDirectoryEntry)) {
          NameOnce("left out " + Shown(path_) + "\\" + ShownName(name) +
                       ": its name holds a byte that a listing line cannot "
                       "carry",
                   true);
        }
        continue;
      }
      if (matches) lines_.Add(path_, name);
    }
    if (keeping_ && node.keep) {
      kept_bytes_ += node.Cost();
      if (kept_bytes_ > kept.budget) {
        keeping_ = false;
        kept.disabled = true;
        // Every later walk reads afresh: its watches, one per directory and
        // counted against the user's limit, go at once with their queue.
        if (kept.notify_fd >= 0) ::close(kept.notify_fd);
        kept.notify_fd = -1;
      }
    }
    while (open_ > budget_ && ReleaseOne(-1)) {
    }
  }

  // Walks the top frame's next subdirectory, or pops the frame.
  void Step() {
    Frame& top = stack_.back();
    path_.resize(top.path_length);
    relative_.resize(top.relative_length);
    if (top.next < top.node->children.size()) {
      Node& child = *top.node->children[top.next++];
      path_ += '\\';
      path_ += child.name;
      relative_ += '/';
      relative_ += child.name;
      Verdict verdict = top.forced ? Verdict::kReadSubtree : Judge(child);
      if (verdict == Verdict::kUse) {
        Push(child, -1, false);
        return;
      }
      int dir_fd = EnsureOpen(stack_.size() - 1);
      int fd = Read(child, dir_fd, child.name.c_str(), stack_.back().node);
      if (fd >= 0) Push(child, fd, verdict == Verdict::kReadSubtree);
      return;
    }
    Frame done = stack_.back();
    stack_.pop_back();
    ancestors_.erase({done.node->status.dev, done.node->status.ino});
    if (!stack_.empty() && stack_.back().released && done.fd >= 0) {
      try {
        Reopen(done.fd);
      } catch (...) {
        Close(done.fd);  // popped already, where the walk's end would close it
        throw;
      }
    }
    if (done.fd >= 0) Close(done.fd);
    if (!keeping_ || !done.node->keep) done.node->Forget();
  }

  // The descriptor of frame `k`, opened by name from the nearest open
  // ancestor when it is a kept directory that was not opened; TreeChanged
  // when one of them is no longer the directory kept.
  int EnsureOpen(std::size_t k) {
    std::size_t first = k + 1;
    while (first > 0 && stack_[first - 1].fd < 0) --first;
    for (std::size_t i = first; i <= k; ++i) {
      Frame& frame = stack_[i];
      int dir_fd = i == 0 ? AT_FDCWD : stack_[i - 1].fd;
      int fd = OpenDirectory(dir_fd, i == 0 ? "." : frame.node->name.c_str());
      if (!Adopt(frame, fd)) throw TreeChanged{};
    }
    return stack_[k].fd;
  }

  // Makes `fd` the descriptor of `frame` when it is open on the frame's
  // directory; else closes it, errno kept, and says false.
  bool Adopt(Frame& frame, int fd) {
    DirectoryStatus status;
    if (fd >= 0 && Source().StatusOfOpen(fd, status) &&
        status.dev == frame.node->status.dev &&
        status.ino == frame.node->status.ino) {
      frame.fd = fd;
      frame.released = false;
      return true;
    }
    int err = errno;
    if (fd >= 0) Close(fd);
    errno = err;
    return false;
  }

  // Opens directory `name` below `dir_fd`. When descriptors run out, it
  // releases one of the ancestors' (never `dir_fd`) and tries again; with
  // none left to release, failure 67. Any other fault: -1 and errno.
  int OpenDirectory(int dir_fd, const char* name) {
    for (;;) {
      int fd = ::openat(dir_fd, name,
                        O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
      if (fd >= 0) {
        ++open_;
        return fd;
      }
      if (errno == EINTR) {
        PollSignal();
      } else if (errno == EMFILE || errno == ENFILE) {
        if (!ReleaseOne(dir_fd)) {
          Fail(kTooManyFiles, errno,
               "DIR: no descriptor is left to open directory " + Shown(path_));
        }
      } else {
        return -1;
      }
    }
  }

  // Closes the descriptor of the oldest ancestor that holds one, but never
  // the innermost directory's, which the walk reads from, nor `spare`.
  bool ReleaseOne(int spare) {
    for (std::size_t k = 0; k + 1 < stack_.size(); ++k) {
      if (stack_[k].fd >= 0 && stack_[k].fd != spare) {
        Close(stack_[k].fd);
        stack_[k].released = true;
        return true;
      }
    }
    return false;
  }

  void Close(int& fd) {
    ::close(fd);
    fd = -1;
    --open_;
  }

  // The outcome of a directory that could not be opened (path_ names it).
  void Unopened(int err) {
    switch (err) {
      case EACCES:
      case EPERM:
        NameOnce("cannot read directory " + Shown(path_) + ": " +
                     ErrorText(err) + "; its contents are left out",
                 true);
        return;
      case ENOENT:
      case ENOTDIR:
      case ELOOP:
        return;  // gone or replaced since its parent was read
      default:
        Fail(kDeviceIoError, err,
             "DIR: cannot read directory " + Shown(path_) + ": " +
                 ErrorText(err));
    }
  }

  // Finds the new top frame's directory again through ".." of its child;
  // failure 76 when that is no longer the directory the walk left.
  void Reopen(int child_fd) {
    Frame& parent = stack_.back();
    path_.resize(parent.path_length);
    if (Adopt(parent, OpenDirectory(child_fd, ".."))) return;
    int err = errno;
    Fail(kPathNotFound, err,
         "DIR: directory " + Shown(path_) +
             " moved during the listing and cannot be found again");
  }

  std::string_view pattern_;
  bool subdirectories_;
  bool keeping_;
  Node& top_;
  Lines& lines_;
  std::size_t budget_;
  std::size_t open_ = 0;        // directory descriptors held
  std::size_t kept_bytes_ = 0;  // what the kept nodes walked so far take
  std::string path_;            // the listing's path of the directory
  std::string relative_;        // its host path from the top, for status
  std::vector<Frame> stack_;
  std::set<std::pair<dev_t, ino_t>> ancestors_;
  std::vector<char> buffer_ = std::vector<char>(kEntryBufferSize);
};

}  // namespace

Lines WalkDirectories(std::string_view pattern, bool subdirectories) {
  bool keeping = subdirectories && StartKeeping();
  if (keeping) {
    CollectChanges();
    if (kept.all_changed) kept.top = std::make_unique<Node>();
  }
  kept.directories_read = 0;
  for (;;) {
    Lines lines;
    Node scratch;
    try {
      Walk(pattern, subdirectories, keeping, keeping ? *kept.top : scratch,
           lines)
          .Run();
    } catch (const TreeChanged&) {
      kept.top = std::make_unique<Node>();  // a fresh walk opens every one
      continue;
    }
    kept.all_changed = false;
    kept.changed.clear();
    kept.attributes.clear();
    if (kept.disabled) kept.top = std::make_unique<Node>();
    return lines;
  }
}

void UseStatusSource(StatusSource* source) {
  StopKeeping();
  kept.source = source != nullptr ? source : &kept.host;
}

void ForgetKeptTree() {
  kept.top = std::make_unique<Node>();
}

StatusSource& HostStatusSource() {
  return kept.host;
}

void LimitKeptTree(std::size_t bytes) {
  kept.budget = bytes;
  StopKeeping();  // the next walk starts keeping anew, watches and all
}

std::size_t DirectoriesReadByLastWalk() {
  return kept.directories_read;
}

}  // namespace kelto
