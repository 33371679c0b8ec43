// The kept tree, Linux's own: the tree of directories that one walk read,
// kept for the next, which reads again only what changed. Changes are
// learnt from a watch on each directory (inotify), from the mount table,
// and, for a directory without a watch, from its status and times. It
// drives the same reading of directories as every walk
// (posix/directory_chain.h).
#include <fcntl.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <set>
#include <thread>
#include <unordered_map>
#include <utility>
#include <vector>

#include "platform/host.h"
#include "platform/host_files.h"
#include "platform/linux/kept_tree_testing.h"
#include "platform/posix/directory_chain.h"
#include "platform/traversal.h"

namespace kelto {

namespace {

// A million entries in 100,000 directories take about 40 MB of the kept
// tree's budget (kKeptTreeBudget).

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
    entries = DirectoryEntries();
    std::vector<std::unique_ptr<Node>> gone = std::move(children);
    children.clear();
  }
  std::size_t Cost() const {
    return sizeof(Node) + name.capacity() + entries.Capacity() +
           children.capacity() * sizeof(children[0]);
  }

  std::string name;             // its name in its parent; empty for the top
  ino_t entry_ino = 0;          // the inode that its parent's entry names
  bool read = false;            // entries and children hold what was read
  bool keep = false;            // on a file system where it may be used again
  DirectoryStatus status;       // as it was opened
  timespec opened_at{};         // the clock just before it was opened
  const Node* above = nullptr;  // what it was last opened in
  int watch = -1;               // its change notification, or -1
  // Read by a reader thread ahead of the walk, which has not taken it yet:
  // `ahead_outcome` says what its open and read gave, and on kDone its
  // entries and the nodes of all its subdirectories hold what was read.
  bool ahead = false;
  DirectoryOutcome ahead_outcome;
  struct Subtree* subtree = nullptr;  // its read ahead, until the walk waits
  DirectoryEntries entries;           // in the order read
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

// The descriptors the kept tree holds of its own.
std::size_t Held() {
  return static_cast<std::size_t>((kept.notify_fd >= 0) +
                                  (kept.mounts_fd >= 0));
}

StatusSource& Source() {
  return *kept.source;
}

// Sets the change notification on the directory open on `fd` before it is
// read, so that no later change passes unseen; -1 when none can be set
// (the watch limit, no /proc): the status rule judges it instead.
int Watch(int fd) {
  if (kept.notify_fd < 0) return -1;
  std::string path = "/proc/self/fd/" + std::to_string(fd);
  return ::inotify_add_watch(kept.notify_fd, path.c_str(), kWatchedEvents);
}

// What `node`, just opened on `fd`, is: its status, whether it may be kept,
// and its watch, set before it is read so that no later change passes
// unseen. 0, or the error that fails its open.
int Opened(int fd, Node& node, bool keeping) {
  if (!Source().StatusOfOpen(fd, node.status)) return errno;
  const Node* parent = node.above;
  if (parent == nullptr || parent->status.dev != node.status.dev) {
    node.keep = keeping && Keepable(fd);
  } else {
    node.keep = keeping && parent->keep;
  }
  node.watch = node.keep ? Watch(fd) : -1;
  return 0;
}

// A descriptor that closes when the last of those who share it is done.
struct SharedDescriptor {
  SharedDescriptor(int descriptor, std::atomic<std::size_t>& open)
      : fd(descriptor), count(open) {
    ++count;
  }
  ~SharedDescriptor() {
    ::close(fd);
    --count;
  }
  SharedDescriptor(const SharedDescriptor&) = delete;
  SharedDescriptor& operator=(const SharedDescriptor&) = delete;
  int fd;
  std::atomic<std::size_t>& count;  // of those open
};

// A subdirectory read, with everything below it, by a reader thread ahead
// of the walk.
struct Subtree {
  Node* root;                               // its node, below `above`
  std::shared_ptr<SharedDescriptor> above;  // the directory it is opened in
  std::vector<std::pair<dev_t, ino_t>> ancestors;  // for the cycle check
  bool keeping;
  enum class State { kQueued, kReading, kRead } state = State::kQueued;
  // No descriptor was to be had, a directory was lost after a move, or the
  // reading was called off: the walk reads it itself.
  bool handed_back = false;
  bool taken = false;  // the walk has it
  // The subtrees below it handed to the threads while it was read.
  std::vector<Subtree*> splits;
};

// The most reader threads, the descriptors each may hold, and the
// descriptors the walk needs per thread before it reads on threads at all:
// below that budget it reads alone, as the tests of a descriptor limit
// need.
constexpr std::size_t kMostReaders = 7;
constexpr std::size_t kDescriptorsPerReader = 32;
// Each reader thread may also keep this many descriptors open of
// directories whose subdirectories are queued.
constexpr std::size_t kSharedPerReader = 16;
constexpr std::size_t kBudgetPerReader = 64;

// The depth of the directories whose subdirectories the reader threads
// read, each with what is below it: the walk itself reads the top and the
// two levels below it, which are few, and hands out what lies below.
constexpr std::size_t kReadersBelowDepth = 2;

// A directory of a subtree with at least this many subdirectories hands
// them to the reader threads as subtrees of their own.
constexpr std::size_t kSplitWidth = 8;

// Set by tests (SetWalkThreads): 0 for what the processors and the budget
// allow. Forced, the reader threads also take the subdirectories of the top
// and split every directory with two subdirectories or more, so that small
// test trees meet every way of reading ahead.
std::size_t forced_threads = 0;

std::size_t ReadersBelowDepth() {
  return forced_threads > 1 ? 0 : kReadersBelowDepth;
}

std::size_t SplitWidth() {
  return forced_threads > 1 ? 2 : kSplitWidth;
}

// The processors this process may run on.
std::size_t UsableProcessors() {
  cpu_set_t set;
  if (::sched_getaffinity(0, sizeof set, &set) == 0 && CPU_COUNT(&set) > 0) {
    return static_cast<std::size_t>(CPU_COUNT(&set));
  }
  return std::max(1u, std::thread::hardware_concurrency());
}

// How many reader threads a walk with `budget` descriptors has.
std::size_t ReadersWithin(std::size_t budget) {
  if (forced_threads != 0) return forced_threads - 1;
  const std::size_t readers =
      std::min(UsableProcessors(), kMostReaders + 1) - 1;
  return budget >= kBudgetPerReader * (readers + 1) ? readers : 0;
}

// The reader threads of one walk. They block every signal and never look
// for one: only the walk's thread acts on signals and reports.
class Readers {
 public:
  explicit Readers(std::size_t threads) : threads_wanted_(threads) {
    sigset_t all, before;
    ::sigfillset(&all);
    ::pthread_sigmask(SIG_BLOCK, &all, &before);  // the threads inherit it
    for (std::size_t k = 0; k < threads; ++k) {
      try {
        threads_.emplace_back([this] { Work(); });
      } catch (const std::system_error&) {
        break;  // fewer threads; with none, every subtree is handed back
      }
    }
    ::pthread_sigmask(SIG_SETMASK, &before, nullptr);
  }
  ~Readers() { Stop(); }
  Readers(const Readers&) = delete;
  Readers& operator=(const Readers&) = delete;

  void Queue(std::unique_ptr<Subtree> subtree) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (threads_.empty() || ending_) subtree->handed_back = true;
    subtree->root->subtree = subtree.get();
    if (!subtree->handed_back) queue_.push_back(subtree.get());
    subtrees_.push_back(std::move(subtree));
    work_.notify_one();
  }

  // A descriptor of its own of the directory open on `fd`, shared by the
  // subtrees queued below it; none past the threads' share, or when none is
  // to be had (the walk reads on as it would without).
  std::shared_ptr<SharedDescriptor> Share(int fd) {
    if (shared_open_ >= kSharedPerReader * threads_wanted_) return nullptr;
    const int own = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
    if (own < 0) return nullptr;
    return std::make_shared<SharedDescriptor>(own, shared_open_);
  }

  // Waits until `subtree` is read or handed back, and lets go of it.
  void Take(Subtree& subtree) {
    Settle(subtree, true);
    if (subtree.handed_back) {
      // What was split off below it goes with it.
      std::vector<Subtree*> below = subtree.splits;
      while (!below.empty()) {
        Subtree& split = *below.back();
        below.pop_back();
        Settle(split, false);
        below.insert(below.end(), split.splits.begin(), split.splits.end());
        split.handed_back = false;  // its root goes with the root above
        Let(split);
      }
    }
    Let(subtree);
  }

  // Hands back what is not read yet and waits for what is being read.
  void Stop() {
    std::unique_lock<std::mutex> lock(mutex_);
    ending_ = true;
    for (Subtree* subtree : queue_) subtree->handed_back = true;
    queue_.clear();
    lock.unlock();
    work_.notify_all();
    for (std::thread& thread : threads_) thread.join();
    threads_.clear();
    // What was split off lies below what it was split from, whose root a
    // handed-back subtree forgets: the later first.
    for (auto k = subtrees_.rbegin(); k != subtrees_.rend(); ++k) {
      if (!(*k)->taken) Let(**k);
    }
  }

 private:
  void Work() {
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
      work_.wait(lock, [&] { return ending_ || !queue_.empty(); });
      if (queue_.empty()) return;
      Subtree& subtree = *queue_.front();
      queue_.pop_front();
      subtree.state = Subtree::State::kReading;
      lock.unlock();
      if (!Read(subtree)) subtree.handed_back = true;
      lock.lock();
      subtree.state = Subtree::State::kRead;
      done_.notify_all();
    }
  }

  // Reads `node` below `above`, opened in `dir_fd` when it is the subtree's
  // root and below the chain's innermost otherwise; false when it cannot be
  // read here.
  bool ReadNode(DirectoryChain& chain, Subtree& subtree, Node& node,
                const Node* above, bool root) {
    node.read = false;
    node.above = above;
    node.opened_at = Source().Now();
    DirectoryEntry entry;
    entry.name = node.name;
    DirectoryOutcome outcome =
        root ? chain.OpenBelow(subtree.above->fd, node.name,
                               std::move(subtree.ancestors))
             : chain.OpenChild(entry);
    if (root) subtree.above.reset();  // the descriptor of its own holds it
    if (outcome.step == DirectoryStep::kNoDescriptor) return false;
    bool open = outcome.step == DirectoryStep::kDone;
    if (open) {
      if (const int err =
              Opened(chain.InnermostDescriptor(), node, subtree.keeping);
          err != 0) {
        outcome = {DirectoryStep::kOpenFailed, err};
      } else {
        outcome = chain.Read(node.entries);
        if (outcome.step == DirectoryStep::kNoDescriptor) return false;
      }
    }
    node.ahead = true;
    node.ahead_outcome = outcome;
    if (outcome.step != DirectoryStep::kDone) {
      node.Forget();
      return !open || chain.CloseInnermost().step == DirectoryStep::kDone;
    }
    // Every subdirectory, whether the walk will enter it or not.
    node.children.clear();
    for (const DirectoryEntry& found : node.entries) {
      if (found.directory) {
        node.children.push_back(std::make_unique<Node>(found.name, found.id));
      }
    }
    return true;
  }

  bool Read(Subtree& subtree) {
    DirectoryChain chain(0, kDescriptorsPerReader);
    Node& root = *subtree.root;
    if (!ReadNode(chain, subtree, root, root.above, true)) return false;
    if (root.ahead_outcome.step != DirectoryStep::kDone) return true;
    struct Step {
      Node* node;
      std::size_t next;
    };
    std::vector<Step> steps;
    if (!Split(chain, subtree, root)) steps.push_back({&root, 0});
    while (!steps.empty()) {
      if (ending_called_off()) return false;
      Step& step = steps.back();
      if (step.next < step.node->children.size()) {
        Node& child = *step.node->children[step.next++];
        Node* parent = step.node;
        if (!ReadNode(chain, subtree, child, parent, false)) return false;
        if (child.ahead_outcome.step == DirectoryStep::kDone &&
            !Split(chain, subtree, child)) {
          steps.push_back({&child, 0});
        }
        continue;
      }
      steps.pop_back();
      if (chain.CloseInnermost().step != DirectoryStep::kDone) return false;
    }
    return true;
  }

  // Hands the subdirectories of `node`, just read and innermost in `chain`,
  // to the reader threads as subtrees of their own when it has many, so
  // that a large subtree is read on all threads; then closes it. False when
  // `node` stays to be walked here.
  bool Split(DirectoryChain& chain, Subtree& within, Node& node) {
    if (node.children.size() < SplitWidth()) return false;
    std::shared_ptr<SharedDescriptor> above =
        Share(chain.InnermostDescriptor());
    if (!above) return false;
    const std::vector<std::pair<dev_t, ino_t>> ancestors = chain.Identities();
    std::vector<std::unique_ptr<Subtree>> split;
    for (const auto& child : node.children) {
      child->above = &node;
      auto subtree = std::make_unique<Subtree>();
      subtree->root = child.get();
      subtree->above = above;
      subtree->ancestors = ancestors;
      subtree->keeping = within.keeping;
      split.push_back(std::move(subtree));
    }
    QueueFirst(within, std::move(split));
    return chain.CloseInnermost().step == DirectoryStep::kDone;
  }

  // Queues `split` before everything queued: the walk comes to it first.
  void QueueFirst(Subtree& within,
                  std::vector<std::unique_ptr<Subtree>> split) {
    std::lock_guard<std::mutex> lock(mutex_);
    for (auto k = split.rbegin(); k != split.rend(); ++k) {
      Subtree& subtree = **k;
      within.splits.push_back(&subtree);
      subtree.root->subtree = &subtree;
      if (ending_) {
        subtree.handed_back = true;
      } else {
        queue_.push_front(&subtree);
      }
    }
    for (auto& subtree : split) subtrees_.push_back(std::move(subtree));
    work_.notify_all();
  }

  // Waits until `subtree` is read, or takes it off the queue, handed back,
  // when it is not begun; with `polling`, an ending signal ends the wait.
  void Settle(Subtree& subtree, bool polling) {
    std::unique_lock<std::mutex> lock(mutex_);
    if (subtree.state == Subtree::State::kQueued) {
      // Not begun: the walk is here first, and reads it itself.
      const auto queued = std::find(queue_.begin(), queue_.end(), &subtree);
      if (queued != queue_.end()) queue_.erase(queued);
      subtree.handed_back = true;
      subtree.state = Subtree::State::kRead;
    }
    while (subtree.state == Subtree::State::kReading) {
      // A slow file system must not keep the run from ending on a signal.
      done_.wait_for(lock, std::chrono::milliseconds(20));
      if (polling && PendingSignal() != 0) {
        lock.unlock();
        PollSignal();
      }
    }
  }

  // The walk has its subtree: read ahead, or to read itself.
  static void Let(Subtree& subtree) {
    subtree.taken = true;
    subtree.root->subtree = nullptr;
    subtree.above.reset();
    if (subtree.handed_back) {
      subtree.root->ahead = false;
      subtree.root->Forget();
    }
  }

  bool ending_called_off() {
    std::lock_guard<std::mutex> lock(mutex_);
    return ending_;
  }

  std::mutex mutex_;
  std::condition_variable work_;  // a subtree queued, or the end
  std::condition_variable done_;  // a subtree read
  std::deque<Subtree*> queue_;
  std::vector<std::unique_ptr<Subtree>> subtrees_;
  bool ending_ = false;
  const std::size_t threads_wanted_;
  std::atomic<std::size_t> shared_open_ = 0;
  std::vector<std::thread> threads_;
};

// The walk of the kept tree: a directory that is unchanged is not opened;
// its entries are served from its node.
class KeptTraversal final : public Traversal {
 public:
  KeptTraversal()
      : readers_wanted_(ReadersWithin(DirectoryChain::BudgetLeaving(Held()))),
        chain_(Held(), DirectoryChain::BudgetLeaving(Held()) -
                           readers_wanted_ *
                               (kDescriptorsPerReader + 1 + kSharedPerReader)) {
  }
  // A walk left in the middle (a failure, a signal) may leave the directory
  // read last without its subdirectories' nodes, or directories read ahead
  // and not taken: the next walk reads everything afresh.
  ~KeptTraversal() override {
    readers_.reset();
    const bool torn = (!frames_.empty() && frames_.back().fresh) ||
                      (read_ahead_ && !finished_);
    frames_.clear();
    if (torn) kept.top = std::make_unique<Node>();
  }
  KeptTraversal(const KeptTraversal&) = delete;
  KeptTraversal& operator=(const KeptTraversal&) = delete;

  bool Top(TopPath& top, int& err) override { return chain_.Top(top, err); }

  bool Next(Visit& visit) override {
    Commit();
    if (!started_) {
      started_ = true;
      return VisitTop(visit);
    }
    while (!frames_.empty()) {
      Frame& frame = frames_.back();
      if (frame.next < frame.node->children.size()) {
        Node& child = *frame.node->children[frame.next++];
        const std::size_t depth = frames_.size();
        relative_.resize(frame.relative_length);
        relative_ += '/';
        relative_ += child.name;
        if (child.subtree != nullptr) readers_->Take(*child.subtree);
        if (child.ahead) return TakeAhead(child, depth, visit);
        const Verdict verdict =
            frame.forced ? Verdict::kReadSubtree : Judge(child);
        if (verdict == Verdict::kUse) return Serve(child, depth, visit);
        const DirectoryOutcome ready = chain_.OpenUnopened();
        if (ready.step == DirectoryStep::kLost) return Restart(visit);
        if (ready.step != DirectoryStep::kDone) {
          child.Forget();
          visit = {depth, child.name, nullptr, ready, false, false};
          return true;
        }
        return ReadInto(child, depth, verdict, frame.node, visit);
      }
      Node& done = *frame.node;
      frames_.pop_back();
      const DirectoryOutcome closed = chain_.CloseInnermost();
      if (!keeping_ || !done.keep) done.Forget();
      if (closed.step != DirectoryStep::kDone) {
        visit = {frames_.size() - 1, {}, nullptr, closed, true, false};
        return true;
      }
    }
    Finish();
    return false;
  }

  void Enter(const DirectoryEntry& entry) override {
    Frame& frame = frames_.back();
    if (!frame.fresh) return;  // served: its subdirectories are its nodes
    if (frame.earlier.empty()) {
      for (auto& child : frame.node->children) {
        frame.earlier[child->name] = &child;
      }
    }
    // A subdirectory that is still the one read before keeps its node.
    const auto found = frame.earlier.find(entry.name);
    if (found != frame.earlier.end() && *found->second &&
        (*found->second)->entry_ino == entry.id) {
      frame.below.push_back(std::move(*found->second));
    } else {
      frame.below.push_back(std::make_unique<Node>(entry.name, entry.id));
    }
  }

  std::size_t DirectoriesRead() const override { return kept.directories_read; }

 private:
  enum class Verdict {
    kUse,         // unchanged: served as kept
    kRead,        // read again; what is below is judged on its own
    kReadSubtree  // read again, and everything below it too
  };

  // One directory on the walk's way down.
  struct Frame {
    Frame(Node* of, bool all_below, std::size_t length, bool read_now)
        : node(of),
          forced(all_below),
          relative_length(length),
          fresh(read_now) {}
    Node* node;
    bool forced;                  // everything below is read again
    std::size_t relative_length;  // its path's length from the top
    bool fresh;  // read in this walk: its subdirectories come from Enter
    std::size_t next = 0;  // its next subdirectory to walk
    // For a fresh directory, its subdirectories as Enter names them, and
    // the nodes of the ones read before, by name.
    std::vector<std::unique_ptr<Node>> below;
    std::unordered_map<std::string_view, std::unique_ptr<Node>*> earlier;
  };

  bool VisitTop(Visit& visit) {
    Node& top = *kept.top;
    relative_.assign(1, '.');  // not = ".": GCC 12 warns of a false overlap
    DirectoryStatus now;
    if (top.read && (!Source().StatusOf(AT_FDCWD, ".", now) ||
                     now.dev != top.status.dev || now.ino != top.status.ino)) {
      top.Forget();  // another directory is current now
    }
    const Verdict verdict = Judge(top);
    if (verdict == Verdict::kUse) return Serve(top, 0, visit);
    return ReadInto(top, 0, verdict, nullptr, visit);
  }

  // Hands over a kept directory as it was read.
  bool Serve(Node& node, std::size_t depth, Visit& visit) {
    chain_.PushUnopened(node.name, node.status.dev, node.status.ino);
    frames_.push_back(Frame(&node, false, relative_.size(), false));
    visit = {depth, node.name, &node.entries, {}, false, false};
    Count(node);
    return true;
  }

  // Opens and reads `node`, below `parent` (nullptr for the top).
  bool ReadInto(Node& node, std::size_t depth, Verdict verdict,
                const Node* parent, Visit& visit) {
    node.read = false;
    node.above = parent;
    node.opened_at = Source().Now();
    DirectoryEntry entry;
    entry.name = node.name;
    const DirectoryOutcome opened =
        depth == 0 ? chain_.OpenTop() : chain_.OpenChild(entry);
    visit = {depth, node.name, nullptr, opened, false, false};
    if (opened.step != DirectoryStep::kDone) {
      node.Forget();
      return true;
    }
    if (const int err = Opened(chain_.InnermostDescriptor(), node, keeping_);
        err != 0) {
      // Walked no further, and closed as a directory that was not read.
      visit.outcome = {DirectoryStep::kOpenFailed, err};
      node.Forget();
      frames_.push_back(Frame(&node, false, relative_.size(), false));
      return true;
    }
    frames_.push_back(
        Frame(&node, verdict == Verdict::kReadSubtree, relative_.size(), true));
    visit.outcome = chain_.Read(node.entries);
    if (visit.outcome.step != DirectoryStep::kDone) {
      node.Forget();
      frames_.back().fresh = false;
      return true;
    }
    node.read = true;
    ++kept.directories_read;
    visit.entries = &node.entries;
    return true;
  }

  // Gives the directory read last the subdirectories that Enter named.
  void Commit() {
    if (frames_.empty() || !frames_.back().fresh) return;
    Frame& frame = frames_.back();
    frame.earlier.clear();
    frame.node->children = std::move(frame.below);
    frame.below.clear();
    frame.fresh = false;
    Count(*frame.node);
    if (frame.forced && frames_.size() == ReadersBelowDepth() + 1) {
      ReadBelowAhead(frame);
    }
  }

  // Has the reader threads read each subdirectory of `frame`, just read in
  // full, with everything below it.
  void ReadBelowAhead(const Frame& frame) {
    if (readers_wanted_ == 0 || !keeping_ || frame.node->children.empty()) {
      return;
    }
    if (!readers_) readers_ = std::make_unique<Readers>(readers_wanted_);
    std::shared_ptr<SharedDescriptor> above =
        readers_->Share(chain_.InnermostDescriptor());
    if (!above) return;  // the walk reads them itself
    read_ahead_ = true;
    const std::vector<std::pair<dev_t, ino_t>> ancestors = chain_.Identities();
    for (const auto& child : frame.node->children) {
      child->above = frame.node;
      auto subtree = std::make_unique<Subtree>();
      subtree->root = child.get();
      subtree->above = above;
      subtree->ancestors = ancestors;
      subtree->keeping = keeping_;
      readers_->Queue(std::move(subtree));
    }
  }

  // Hands over a directory that a reader thread read.
  bool TakeAhead(Node& node, std::size_t depth, Visit& visit) {
    node.ahead = false;
    if (node.ahead_outcome.step != DirectoryStep::kDone) {
      visit = {depth, node.name, nullptr, node.ahead_outcome, false, false};
      node.Forget();
      return true;
    }
    chain_.PushUnopened(node.name, node.status.dev, node.status.ino);
    frames_.push_back(Frame(&node, true, relative_.size(), true));
    node.read = true;
    ++kept.directories_read;
    visit = {depth, node.name, &node.entries, {}, false, false};
    return true;
  }

  // Counts what a kept node takes; past the budget, the run walks afresh.
  void Count(const Node& node) {
    if (!keeping_ || !node.keep) return;
    kept_bytes_ += node.Cost();
    if (kept_bytes_ <= kept.budget) return;
    keeping_ = false;
    kept.disabled = true;
    readers_.reset();  // none of them sets a watch any more
    // Every later walk reads afresh: its watches, one per directory and
    // counted against the user's limit, go at once with their queue.
    if (kept.notify_fd >= 0) ::close(kept.notify_fd);
    kept.notify_fd = -1;
  }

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

  // A kept directory that must be opened is no longer where it was: the
  // tree changed during the walk, which starts afresh from the top.
  bool Restart(Visit& visit) {
    readers_.reset();
    frames_.clear();
    chain_.Clear();
    kept.top = std::make_unique<Node>();
    started_ = false;
    kept_bytes_ = 0;
    visit = {};
    visit.restart = true;
    return true;
  }

  void Finish() {
    finished_ = true;
    kept.all_changed = false;
    kept.changed.clear();
    kept.attributes.clear();
    if (kept.disabled) kept.top = std::make_unique<Node>();
  }

  const std::size_t readers_wanted_;  // reader threads, 0 for none
  DirectoryChain chain_;
  std::unique_ptr<Readers> readers_;  // started with the first read ahead
  bool read_ahead_ = false;
  bool finished_ = false;
  std::atomic<bool> keeping_ = true;  // read by the reader threads too
  bool started_ = false;
  std::size_t kept_bytes_ = 0;  // what the kept nodes walked so far take
  std::string relative_;        // the host path from the top, for status
  std::vector<Frame> frames_;
};

}  // namespace

std::unique_ptr<Traversal> StartTraversal(bool subdirectories) {
  if (!subdirectories || !StartKeeping()) {
    return PlainTraversal(NewDirectoryReader(Held()));
  }
  CollectChanges();
  if (kept.all_changed) kept.top = std::make_unique<Node>();
  kept.directories_read = 0;
  return std::make_unique<KeptTraversal>();
}

void SetWalkThreads(std::size_t count) {
  forced_threads = count;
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

}  // namespace kelto
