// The kept tree, Linux's own: the tree of directories that one walk read,
// kept for the next, which reads again only what changed. Changes are
// learnt from a watch on each directory (inotify), from the mount table,
// and, for a directory without a watch, from its status and times. It
// drives the same reading of directories as every walk
// (posix/directory_chain.h).
#include "interpreter/linux/kept_tree.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <unistd.h>

#include <algorithm>
#include <bit>
#include <cerrno>
#include <cstdint>
#include <memory>
#include <new>
#include <optional>
#include <set>
#include <thread>
#include <unordered_map>
#include <utility>
#include <vector>

#include "interpreter/linux/kept_readers.h"
#include "interpreter/posix/directory_chain.h"
#include "interpreter/traversal.h"
#include "platform/host.h"
#include "platform/host_files.h"
#include "text/ascii.h"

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

class HostStatusReads final : public StatusSource {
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

// The kept tree as the run left it when it ended.
KeptNode* left_at_end = nullptr;

// Closes every instance of change notification in `fds` and sets it to -1.
// Closing one takes the kernel time for each of its watches, so they are
// closed side by side, each on a thread of its own but the first (more
// closers than these four would only spin on a lock that the kernel's
// teardown of every watch takes). One whose thread cannot be had is closed
// by the calling thread.
void CloseNotifiers(NotifyDescriptors& fds) {
  std::vector<std::thread> closing;
  const SignalsBlocked blocked;  // the threads leave signals to the caller
  for (std::size_t k = 1; k < kNotifiers; ++k) {
    if (fds[k] < 0) continue;
    try {
      closing.emplace_back(::close, fds[k]);
    } catch (...) {
      ::close(fds[k]);
    }
  }
  if (fds[0] >= 0) ::close(fds[0]);
  for (std::thread& thread : closing) thread.join();
  fds = kNoNotifiers;
}

// What a walk that lists names of one initial lists from, while nothing in
// the kept tree changes, instead of going directory by directory: each
// directory's path below the top and its entries, in walk order, and for
// each initial the directories that hold a name of it. It refers to the
// nodes of the tree as the last walk that went directory by directory left
// them, and is dropped before anything can change one.
struct WholeIndex {
  struct Directory {
    std::size_t path_at;  // its path below the top, in `paths`
    std::size_t path_size;
    const DirectoryEntries* entries;
  };
  // The host memory it holds, counted against the kept tree's budget.
  std::size_t Cost() const {
    std::size_t cost =
        paths.capacity() + directories.capacity() * sizeof(Directory);
    for (const auto& list : of_initial) {
      cost += list.capacity() * sizeof(list[0]);
    }
    return cost;
  }

  // Whether it holds the tree: it always holds the top.
  bool Built() const { return !directories.empty(); }

  bool tried = false;  // made, or found too large to make
  std::string paths;
  std::vector<Directory> directories;
  // For each fold of a first byte, the directories (places in
  // `directories`) that hold a name beginning with it, in walk order.
  std::array<std::vector<std::uint32_t>, 256> of_initial;
  // The folds of the first bytes of names that a walk names instead of
  // listing them: a walk of such an initial goes directory by directory.
  DirectoryEntries::Initials unlisted;
};

// The tree kept from one walk to the next, and how its changes are learnt.
struct KeptTree {
  // At the end of the run the host takes the tree's memory back at once;
  // freeing it a node at a time would cost the run's end as much as a pass
  // does. It stays reachable, so a leak check finds nothing lost. The
  // instances of change notification close side by side.
  ~KeptTree() {
    left_at_end = top.release();
    CloseNotifiers(notify_fds);
  }

  HostStatusReads host;
  std::unique_ptr<KeptNode> top = std::make_unique<KeptNode>();
  bool started = false;
  bool disabled = false;  // past the budget: the run walks afresh
  // The instances of change notification, the walk's own first; the others
  // are made, once, by the first walk that may read on threads.
  NotifyDescriptors notify_fds = kNoNotifiers;
  bool others_made = false;
  int mounts_fd = -1;
  std::string mounts_below;  // the mount table's lines below the top
  bool all_changed = false;  // an event was lost, or the mounts changed
  std::set<WatchKey> changed;     // watches with an event in their directory
  std::set<WatchKey> attributes;  // watches whose directory's status changed
  std::size_t directories_read = 0;
  unsigned restarts = 0;  // the knobs' restarts that keeping has seen
  // The top's subtree as the walk that left it last found it, and, while it
  // is sealed and no event touches it, the index that walks of one initial
  // list from, made by the first of them.
  KeptNode::Below whole;
  WholeIndex index;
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

// Drops the index of the whole tree: the tree is about to change, or to be
// walked directory by directory.
void DropIndex() {
  kept.whole = {};
  kept.index = {};
}

// Drops the kept tree, and with it its index: the next walk reads every
// directory.
void ForgetTree() {
  DropIndex();
  kept.top = std::make_unique<KeptNode>();
}

// The initials of names as words of 64 bits.
constexpr std::size_t kInitialWords = 256 / 64;
constexpr DirectoryEntries::Initials kInitialWord(~std::uint64_t{0});

// What MakeIndex() makes, or a failure of memory on the way.
void MakeIndexOrThrow() {
  WholeIndex& index = kept.index;
  std::vector<std::pair<const KeptNode*, std::size_t>> pending = {
      {kept.top.get(), 0}};
  std::string path;
  while (!pending.empty()) {
    const auto [node, above] = pending.back();
    pending.pop_back();
    path.resize(above);
    if (node != kept.top.get()) {
      path += '\\';
      path += node->name;
    }
    const auto place = static_cast<std::uint32_t>(index.directories.size());
    index.directories.push_back(
        {index.paths.size(), path.size(), &node->entries});
    index.paths += path;
    index.unlisted |= node->entries.InitialsOfUnlistedNames();
    // The initials a word of 64 at a time, each set bit in turn.
    const DirectoryEntries::Initials initials = node->entries.InitialsOfNames();
    for (std::size_t word = 0; word < kInitialWords; ++word) {
      std::uint64_t bits =
          ((initials >> (64 * word)) & kInitialWord).to_ullong();
      for (; bits != 0; bits &= bits - 1) {
        index
            .of_initial[64 * word +
                        static_cast<std::size_t>(std::countr_zero(bits))]
            .push_back(place);
      }
    }
    for (auto child = node->children.rbegin(); child != node->children.rend();
         ++child) {
      pending.emplace_back(child->get(), path.size());
    }
  }
  if (kept.whole.cost + index.Cost() > kept_tree_knobs.budget) {
    kept.index = {};
  }
  kept.index.tried = true;
}

// Makes the index of the whole tree as the last walk left it sealed
// (kept.whole), in walk order: each directory before those below it, and
// these in the order of its subdirectories. None when the tree with it
// would take more than the budget, or when the host has no memory for it:
// walks then go directory by directory, as without it.
void MakeIndex() {
  try {
    MakeIndexOrThrow();
  } catch (const std::bad_alloc&) {
    kept.index = {};
    kept.index.tried = true;
  }
}

void StopKeeping() {
  CloseNotifiers(kept.notify_fds);
  kept.others_made = false;
  if (kept.mounts_fd >= 0) ::close(kept.mounts_fd);
  kept.mounts_fd = -1;
  kept.started = false;
  kept.disabled = false;
  ForgetTree();
}

// Opens what tells of changes, once per run; false when the tree cannot be
// kept, since a mount would pass unseen.
bool StartKeeping() {
  if (!kept.started) {
    kept.started = true;
    kept.mounts_fd = ::open(kMountTable, O_RDONLY | O_CLOEXEC);
    if (kept.mounts_fd >= 0) kept.mounts_below = MountsBelowCurrentDirectory();
    if (kept.mounts_fd >= 0 && kept_tree_knobs.source == nullptr) {
      kept.notify_fds[0] = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    }
  }
  return kept.mounts_fd >= 0 && !kept.disabled;
}

// Takes in what happened since the last walk in the directories watched in
// the instance open on `fd`, numbered `instance`.
void CollectEvents(int fd, std::size_t instance) {
  if (fd < 0) return;
  alignas(inotify_event) char buffer[16 * 1024];
  for (;;) {
    ssize_t got = ::read(fd, buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0 && errno != EAGAIN) kept.all_changed = true;
    if (got <= 0) return;
    for (ssize_t at = 0; at < got;) {
      const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
      at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
      const WatchKey watch = KeyOfWatch(instance, event->wd);
      if (event->mask & IN_Q_OVERFLOW) {
        kept.all_changed = true;
      } else if (event->mask & IN_ATTRIB) {
        // An entry's own status is its own watch's concern.
        if (event->len == 0) kept.attributes.insert(watch);
      } else {
        kept.changed.insert(watch);
      }
    }
  }
}

// Takes in what happened since the last walk.
void CollectChanges() {
  pollfd mounts{kept.mounts_fd, POLLPRI, 0};
  if (::poll(&mounts, 1, 0) != 0) {
    std::string below = MountsBelowCurrentDirectory();
    if (below != kept.mounts_below) kept.all_changed = true;
    kept.mounts_below = std::move(below);
  }
  for (std::size_t k = 0; k < kNotifiers; ++k) {
    CollectEvents(kept.notify_fds[k], k);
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
  std::size_t held = kept.mounts_fd >= 0;
  for (int fd : kept.notify_fds) held += fd >= 0;
  return held;
}

// How many instances of change notification a walk with `readers` reader
// threads adds to those held: the others, when they are not made yet and
// the walk watches at all.
std::size_t NotifiersToMake(std::size_t readers) {
  if (readers == 0 || kept.others_made || kept.notify_fds[0] < 0) return 0;
  return kNotifiers - 1;
}

// Makes the instances that NotifiersToMake counts; Held() counts them from
// then on. One refused is left out: its directories are watched in the
// walk's own.
void MakeNotifiers(std::size_t readers) {
  if (NotifiersToMake(readers) == 0) return;
  kept.others_made = true;
  if (kept_tree_knobs.refuse_reader_notifiers) return;
  for (std::size_t k = 1; k < kNotifiers; ++k) {
    kept.notify_fds[k] = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  }
}

// Sets the change notification of `looking` on the directory open on `fd`,
// whose inode is `ino`, before it is read, so that no later change passes
// unseen; none when none can be set (no notification, the watch limit, no
// /proc): the status rule judges it instead.
WatchKey Watch(const Looking& looking, int fd, ino_t ino) {
  if (looking.notify_fds[0] < 0) return kNoWatch;
  std::size_t instance = static_cast<std::size_t>(ino % kNotifiers);
  if (looking.notify_fds[instance] < 0) instance = 0;
  const std::string path = "/proc/self/fd/" + std::to_string(fd);
  const int watch = ::inotify_add_watch(looking.notify_fds[instance],
                                        path.c_str(), kWatchedEvents);
  return watch < 0 ? kNoWatch : KeyOfWatch(instance, watch);
}

// The walk of the kept tree: a directory that is unchanged is not opened;
// its entries are served from its node.
//
// The walk's thread alone owns the kept tree. The tree is whole (every node
// has one owner, no child is null, nothing outside the walk's thread refers
// to a node) wherever the walk polls for a signal and wherever a failure is
// thrown: between two calls of Next(), Enter() only records what it is
// told, and Commit() makes the new list of a directory's subdirectories
// beside the old one, then links it in a step that cannot throw. What a
// reader thread read is the walk's once Take() hands it over, and becomes
// part of the tree only as the walk visits it.
class KeptTraversal final : public Traversal {
 public:
  KeptTraversal()
      : budget_(DirectoryChain::BudgetLeaving(Held())),
        readers_wanted_(ReadersWithin(budget_)),
        chain_(Held(), budget_ -
                           readers_wanted_ *
                               (kDescriptorsPerReader + 1 + kSharedPerReader) -
                           NotifiersToMake(readers_wanted_)) {
    MakeNotifiers(readers_wanted_);
  }
  // A walk left in the middle (a failure, a signal) may leave the directory
  // read last without its subdirectories' nodes: the next walk reads
  // everything afresh. The readers go first, with every result the walk did
  // not take; then the frames, with the results the walk took.
  ~KeptTraversal() override {
    readers_.reset();
    frames_.clear();
    if (started_ && !finished_) ForgetTree();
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
        const std::size_t k = frame.next++;
        KeptNode& child = *frame.node->children[k];
        const KeptNode& parent = *frame.node;
        const bool forced = frame.forced;
        const Source source = k < frame.sources.size()
                                  ? std::exchange(frame.sources[k], Source{})
                                  : Source{};
        // Decided on the parent's note alone, without a look at the child.
        KeptNode::Below& below = frame.node->children_below[k];
        if (!forced && source.ticket == kNoTicket &&
            source.subtree == nullptr && PassOver(below)) {
          kept_bytes_ += below.cost;
          continue;
        }
        below.sealed = false;  // until the walk leaves it (Seal)
        const std::size_t depth = frames_.size();
        relative_.resize(frame.relative_length);
        relative_ += '/';
        relative_ += child.name;
        if (source.ticket != kNoTicket && readers_) {
          std::unique_ptr<AheadSubtree> taken = readers_->Take(source.ticket);
          if (taken) {
            // The reader's node takes the place of the one that stood for
            // it; nothing throws.
            std::unique_ptr<KeptNode>& slot = frame.node->children[k];
            AheadDirectory& root = taken->directories.front();
            if (root.node) slot = std::move(root.node);
            AheadSubtree& subtree = *taken;
            return TakeAhead(*slot, depth, subtree, 0, std::move(taken), visit);
          }
        } else if (source.subtree != nullptr) {
          return TakeAhead(child, depth, *source.subtree, source.at, nullptr,
                           visit);
        }
        const Verdict verdict = forced ? Verdict::kReadSubtree : Judge(child);
        if (verdict == Verdict::kUse) return Serve(child, depth, visit);
        const DirectoryOutcome ready = chain_.OpenUnopened();
        if (ready.step == DirectoryStep::kLost) return Restart(visit);
        if (ready.step != DirectoryStep::kDone) {
          child.Forget();
          visit = {depth, child.name, nullptr, ready, false, false};
          return true;
        }
        return ReadInto(child, depth, verdict, parent.AsAbove(), visit);
      }
      KeptNode& done = *frame.node;
      frames_.pop_back();
      const DirectoryOutcome closed = chain_.CloseInnermost();
      if (!keeping_ || !done.look.keep) {
        done.Forget();
      } else if (!frames_.empty()) {
        Frame& above = frames_.back();
        above.node->children_below[above.next - 1] = Seal(done);
      }
      if (closed.step != DirectoryStep::kDone) {
        visit = {frames_.size() - 1, {}, nullptr, closed, true, false};
        return true;
      }
    }
    Finish();
    return false;
  }

  // Only records the subdirectory: Commit() links it.
  void Enter(const DirectoryEntry& entry) override {
    if (!frames_.back().fresh)
      return;  // served: its subdirectories are its
               // nodes
    entered_.push_back({entry.name, entry.id, entry.index});
  }

  void ListOnly(char initial) override {
    only_ = static_cast<unsigned char>(AsciiUpper(initial));
  }

  // When the walk that left the tree found it sealed and no event since
  // touches it, every directory would be served as kept and nothing named
  // (the index holds no name of this initial that a walk names): the
  // directories that hold a name of the initial are listed from the index,
  // in walk order, without a look at the others. The index is made by the
  // first walk that can be served so: a tree that changes from pass to
  // pass never pays for one.
  bool ServeWhole(const ServedDirectory& list) override {
    if (!only_ || !Untouched(kept.whole) || !TopStillCurrent()) return false;
    if (!kept.index.tried) MakeIndex();
    const WholeIndex& index = kept.index;
    if (!index.Built() || index.unlisted.test(*only_)) return false;
    for (const std::uint32_t place : index.of_initial[*only_]) {
      const WholeIndex::Directory& directory = index.directories[place];
      list(std::string_view(index.paths)
               .substr(directory.path_at, directory.path_size),
           *directory.entries);
    }
    ForgetEvents();
    ++kept_tree_knobs.walks_served_whole;
    return true;
  }

  std::size_t DirectoriesRead() const override { return kept.directories_read; }

 private:
  enum class Verdict {
    kUse,         // unchanged: served as kept
    kRead,        // read again; what is below is judged on its own
    kReadSubtree  // read again, and everything below it too
  };

  // Where a subdirectory's reading comes from, when not from the walk: a
  // record of a subtree that the walk took from a reader, or a ticket of a
  // subtree handed to the readers.
  struct Source {
    AheadSubtree* subtree = nullptr;
    std::size_t at = 0;
    Ticket ticket = kNoTicket;
  };

  // One directory on the walk's way down.
  struct Frame {
    Frame(KeptNode* of, bool all_below, std::size_t length, bool read_now)
        : node(of),
          forced(all_below),
          relative_length(length),
          fresh(read_now) {}
    KeptNode* node;
    bool forced;                  // everything below is read again
    std::size_t relative_length;  // its path's length from the top
    bool fresh;  // read in this walk: its subdirectories come from Enter
    std::size_t next = 0;  // its next subdirectory to walk
    // Empty, or where each of its subdirectories' reading comes from.
    std::vector<Source> sources;
    // Read by a reader: the record it came from, and, at the top of a
    // subtree taken from the readers, the subtree, which the records below
    // it come from too.
    AheadSubtree* ahead = nullptr;
    std::size_t ahead_at = 0;
    std::unique_ptr<AheadSubtree> taken;
  };

  // A subdirectory that Enter() named.
  struct Entered {
    std::string_view name;  // in the entries of the directory read last
    std::uint64_t id;
    std::size_t index;
  };

  Looking LookingNow() const {
    return {&KeptStatus(), kept.notify_fds, keeping_};
  }

  // Whether the current directory is still the one the kept top was read
  // as.
  static bool TopStillCurrent() {
    const KeptNode& top = *kept.top;
    DirectoryStatus now;
    return KeptStatus().StatusOf(AT_FDCWD, ".", now) &&
           now.dev == top.look.status.dev && now.ino == top.look.status.ino;
  }

  bool VisitTop(Visit& visit) {
    DropIndex();  // the walk goes directory by directory, and may change any
    KeptNode& top = *kept.top;
    relative_.assign(1, '.');  // not = ".": GCC 12 warns of a false overlap
    if (top.read && !TopStillCurrent()) {
      top.Forget();  // another directory is current now
    }
    const Verdict verdict = Judge(top);
    if (verdict == Verdict::kUse) return Serve(top, 0, visit);
    return ReadInto(top, 0, verdict, AboveLook{}, visit);
  }

  // Hands over a kept directory as it was read.
  bool Serve(KeptNode& node, std::size_t depth, Visit& visit) {
    chain_.PushUnopened(node.name, node.look.status.dev, node.look.status.ino);
    frames_.emplace_back(&node, false, relative_.size(), false);
    visit = {depth, node.name, &node.entries, {}, false, false, true};
    Count(node);
    return true;
  }

  // Opens and reads `node`, below the directory of `above` (none for the
  // top).
  bool ReadInto(KeptNode& node, std::size_t depth, Verdict verdict,
                const AboveLook& above, Visit& visit) {
    node.read = false;
    const KeptRead read = ReadKept(
        chain_,
        [&] {
          if (depth == 0) return chain_.OpenTop();
          DirectoryEntry entry;
          entry.name = node.name;
          return chain_.OpenChild(entry);
        },
        above, LookingNow(), node.look, node.entries);
    visit = {depth, node.name, nullptr, read.outcome, false, false};
    if (read.outcome.step != DirectoryStep::kDone) node.Forget();
    // Open until it is walked, read whole or not.
    if (!read.open) return true;
    const bool whole = read.outcome.step == DirectoryStep::kDone;
    frames_.emplace_back(&node, verdict == Verdict::kReadSubtree,
                         relative_.size(), whole);
    if (!whole) return true;
    node.read = true;
    ++kept.directories_read;
    visit.entries = &node.entries;
    return true;
  }

  // Hands over a directory that a reader read, whose node the tree holds
  // now: the record at `at` of `subtree`, which `taken` holds when this
  // directory is its top.
  bool TakeAhead(KeptNode& node, std::size_t depth, AheadSubtree& subtree,
                 std::size_t at, std::unique_ptr<AheadSubtree> taken,
                 Visit& visit) {
    const AheadDirectory& read = subtree.directories[at];
    if (read.outcome.step != DirectoryStep::kDone) {
      visit = {depth, node.name, nullptr, read.outcome, false, false};
      node.Forget();
      return true;
    }
    chain_.PushUnopened(node.name, node.look.status.dev, node.look.status.ino);
    Frame& frame = frames_.emplace_back(&node, true, relative_.size(), true);
    frame.ahead = &subtree;
    frame.ahead_at = at;
    frame.taken = std::move(taken);
    ++kept.directories_read;
    visit = {depth, node.name, &node.entries, {}, false, false};
    return true;
  }

  // The place among the old subdirectories of `node` of each one entered,
  // when it is still the one read before, or kNew.
  void MatchEarlier(const KeptNode& node) {
    matched_.assign(entered_.size(), kNew);
    const auto& old = node.children;
    std::size_t cursor = 0;
    bool mapped = false;
    for (std::size_t k = 0; k < entered_.size(); ++k) {
      const Entered& entry = entered_[k];
      std::size_t at = kNew;
      if (cursor < old.size() && old[cursor]->name == entry.name) {
        at = cursor++;
      } else if (!old.empty()) {
        // Not in the order read before: look it up by name.
        if (!mapped) {
          earlier_.clear();
          for (std::size_t j = 0; j < old.size(); ++j) {
            earlier_.emplace(old[j]->name, j);
          }
          mapped = true;
        }
        const auto found = earlier_.find(entry.name);
        if (found != earlier_.end()) at = found->second;
      }
      if (at != kNew && old[at]->entry_ino == entry.id) matched_[k] = at;
    }
  }

  // For a directory that a reader read, where each subdirectory entered
  // comes from: its record in the subtree, in the order of the entries.
  // The subtrees handed on for those not entered are noted for dropping.
  std::vector<Source> SourcesOf(const Frame& frame) {
    AheadSubtree& subtree = *frame.ahead;
    const std::size_t end =
        frame.ahead_at + subtree.directories[frame.ahead_at].extent;
    std::vector<Source> sources(entered_.size());
    std::size_t at = frame.ahead_at + 1;
    auto pass = [&] {
      if (subtree.directories[at].ticket != kNoTicket) {
        unwanted_.push_back(subtree.directories[at].ticket);
      }
      at += subtree.directories[at].extent;
    };
    for (std::size_t k = 0; k < entered_.size(); ++k) {
      while (at < end &&
             subtree.directories[at].entry_index < entered_[k].index) {
        pass();
      }
      if (at < end &&
          subtree.directories[at].entry_index == entered_[k].index) {
        const AheadDirectory& record = subtree.directories[at];
        sources[k] = record.ticket != kNoTicket
                         ? Source{nullptr, 0, record.ticket}
                         : Source{&subtree, at, kNoTicket};
        at += record.extent;
      }
    }
    while (at < end) pass();
    return sources;
  }

  // Gives the directory read last the subdirectories that Enter named.
  void Commit() {
    if (frames_.empty() || !frames_.back().fresh) return;
    Frame& frame = frames_.back();
    KeptNode& node = *frame.node;
    // What may throw comes first and leaves the tree as it is: the new list
    // is made beside the old one.
    unwanted_.clear();
    std::vector<Source> sources;
    if (frame.ahead != nullptr) sources = SourcesOf(frame);
    MatchEarlier(node);
    // A subdirectory that a reader read comes with its node.
    auto read_ahead = [&](std::size_t k) -> std::unique_ptr<KeptNode>* {
      if (k >= sources.size() || sources[k].subtree == nullptr) return nullptr;
      std::unique_ptr<KeptNode>& made =
          sources[k].subtree->directories[sources[k].at].node;
      return made ? &made : nullptr;
    };
    std::vector<std::unique_ptr<KeptNode>> below(entered_.size());
    for (std::size_t k = 0; k < entered_.size(); ++k) {
      if (matched_[k] == kNew && read_ahead(k) == nullptr) {
        below[k] = std::make_unique<KeptNode>(entered_[k].name, entered_[k].id);
      }
    }
    // Nothing from here to the swap throws: a subdirectory that is still
    // the one read before moves its node from the old list to the new, and
    // one that a reader read moves the node it made.
    for (std::size_t k = 0; k < entered_.size(); ++k) {
      if (matched_[k] != kNew) {
        below[k] = std::move(node.children[matched_[k]]);
      } else if (std::unique_ptr<KeptNode>* made = read_ahead(k)) {
        below[k] = std::move(*made);
      }
    }
    node.children.swap(below);
    node.children_below.assign(node.children.size(), {});
    frame.sources = std::move(sources);
    frame.fresh = false;
    entered_.clear();
    below.clear();  // the old list, with what is not entered any more
    if (readers_) {
      for (Ticket ticket : unwanted_) readers_->Drop(ticket);
    }
    Count(node);
    if (frame.forced && frame.ahead == nullptr &&
        ReadersTakeBelow(frames_.size() - 1, node.children.size())) {
      ReadBelowAhead(frame);
    }
  }

  // Has the reader threads read each subdirectory of `frame`, just read in
  // full, with everything below it.
  void ReadBelowAhead(Frame& frame) {
    const KeptNode& node = *frame.node;
    if (readers_wanted_ == 0 || !keeping_ || node.children.empty()) return;
    if (!readers_) {
      readers_ = std::make_unique<Readers>(readers_wanted_);
    }
    const std::shared_ptr<SharedDescriptor> above =
        readers_->Share(chain_.InnermostDescriptor());
    if (!above) return;  // the walk reads them itself
    std::vector<Handout> handouts;
    handouts.reserve(node.children.size());
    for (const auto& child : node.children) {
      handouts.push_back({child->name, child->entry_ino});
    }
    const std::vector<Ticket> tickets = readers_->Queue(
        above, handouts, chain_.Identities(), node.AsAbove(), LookingNow());
    std::vector<Source> sources(tickets.size());
    for (std::size_t k = 0; k < tickets.size(); ++k) {
      sources[k].ticket = tickets[k];
    }
    frame.sources = std::move(sources);
  }

  // Counts what a kept node takes; past the budget, the run walks afresh.
  void Count(const KeptNode& node) {
    if (!keeping_ || !node.look.keep) return;
    kept_bytes_ += node.Cost();
    if (kept_bytes_ <= kept_tree_knobs.budget) return;
    keeping_ = false;
    kept.disabled = true;
    readers_.reset();  // none of them sets a watch any more
    // Every later walk reads afresh: its watches, one per directory and
    // counted against the user's limit, go at once with their queues.
    CloseNotifiers(kept.notify_fds);
  }

  // What to do with `node`, whose path from the top is relative_.
  Verdict Judge(const KeptNode& node) {
    const DirectoryLook& look = node.look;
    if (!keeping_ || !node.read || !look.keep) return Verdict::kReadSubtree;
    if (look.watch != kNoWatch) {
      if (kept.attributes.count(look.watch)) return Verdict::kReadSubtree;
      return kept.changed.count(look.watch) ? Verdict::kRead : Verdict::kUse;
    }
    DirectoryStatus now;
    if (!KeptStatus().StatusOf(AT_FDCWD, relative_.c_str(), now)) {
      return Verdict::kReadSubtree;  // gone, or out of reach: a fresh look
    }
    const DirectoryStatus& was = look.status;
    if (now.dev != was.dev || now.ino != was.ino) return Verdict::kReadSubtree;
    bool same_times = Same(now.mtime, was.mtime) && Same(now.ctime, was.ctime);
    // A change of its own status (mode, owner, or a change time that moved
    // alone) may bar the way to what is below.
    if (now.mode != was.mode || now.uid != was.uid || now.gid != was.gid ||
        (!Same(now.ctime, was.ctime) && Same(now.mtime, was.mtime))) {
      return Verdict::kReadSubtree;
    }
    if (!same_times || !SettledBefore(was.mtime, look.opened_at) ||
        !SettledBefore(was.ctime, look.opened_at)) {
      return Verdict::kRead;
    }
    return Verdict::kUse;
  }

  // What the walk, leaving `node` with everything below it walked or passed
  // over, needs to pass over its subtree whole next time.
  static KeptNode::Below Seal(KeptNode& node) {
    KeptNode::Below below;
    below.sealed = node.read && node.look.watch != kNoWatch &&
                   node.children.size() == node.entries.Directories();
    if (below.sealed) {
      below.lowest_watch = below.highest_watch = node.look.watch;
      below.cost = node.Cost();
      below.initials = node.entries.InitialsOfNames();
      for (const KeptNode::Below& under : node.children_below) {
        if (!under.sealed) {
          below.sealed = false;
          break;
        }
        below.lowest_watch = std::min(below.lowest_watch, under.lowest_watch);
        below.highest_watch =
            std::max(below.highest_watch, under.highest_watch);
        below.cost += under.cost;
        below.initials |= under.initials;
      }
    }
    return below;
  }

  // Whether the walk passes over the subtree of a subdirectory, noted as
  // `below`, that it would judge on its own: when every directory of it would
  // be served as kept (no event of this walk touches its watches) without
  // naming anything or crossing the budget, and none of its names begins as the
  // walk lists. The order of the listing and of the messages is then the
  // same as that of a walk through it, which would add nothing to either.
  bool PassOver(const KeptNode::Below& below) const {
    return only_ && keeping_ && !below.initials.test(*only_) &&
           kept_bytes_ + below.cost <= kept_tree_knobs.budget &&
           Untouched(below);
  }

  // Whether the subtree noted as `below` is sealed and no event that the
  // walk learnt of touches its watches.
  static bool Untouched(const KeptNode::Below& below) {
    if (!below.sealed) return false;
    for (const std::set<WatchKey>* events : {&kept.changed, &kept.attributes}) {
      const auto event = events->lower_bound(below.lowest_watch);
      if (event != events->end() && *event <= below.highest_watch) return false;
    }
    return true;
  }

  // A kept directory that must be opened is no longer where it was: the
  // tree changed during the walk, which starts afresh from the top.
  bool Restart(Visit& visit) {
    readers_.reset();
    frames_.clear();
    entered_.clear();
    chain_.Clear();
    ForgetTree();
    started_ = false;
    kept_bytes_ = 0;
    visit = {};
    visit.restart = true;
    return true;
  }

  void Finish() {
    finished_ = true;
    ForgetEvents();
    if (kept.disabled) {
      ForgetTree();
    } else {
      kept.whole = Seal(*kept.top);  // the tree as this walk leaves it
    }
  }

  // The events learnt before the walk have had their effect.
  static void ForgetEvents() {
    kept.all_changed = false;
    kept.changed.clear();
    kept.attributes.clear();
  }

  static constexpr std::size_t kNew = static_cast<std::size_t>(-1);

  const std::size_t budget_;          // the walk's descriptors, threads'
                                      // shares included
  const std::size_t readers_wanted_;  // reader threads, 0 for none
  DirectoryChain chain_;
  std::unique_ptr<Readers> readers_;  // started with the first read ahead
  bool finished_ = false;
  bool keeping_ = true;
  bool started_ = false;
  std::size_t kept_bytes_ = 0;  // what the kept nodes walked so far take
  // The fold of the first byte of every name the walk lists, when only
  // names of one such byte are listed.
  std::optional<unsigned char> only_;
  std::string relative_;        // the host path from the top, for status
  std::vector<Frame> frames_;
  // What Commit() works with, kept from one directory to the next.
  std::vector<Entered> entered_;  // since the last Next()
  std::vector<std::size_t> matched_;
  std::unordered_map<std::string_view, std::size_t> earlier_;
  std::vector<Ticket> unwanted_;
};

}  // namespace

StatusSource& KeptStatus() {
  return kept_tree_knobs.source != nullptr ? *kept_tree_knobs.source
                                           : kept.host;
}

int BeforeRead(int fd, const AboveLook& above, const Looking& looking,
               DirectoryLook& look) {
  if (!looking.source->StatusOfOpen(fd, look.status)) return errno;
  if (!above.any || above.dev != look.status.dev) {
    look.keep = looking.keeping && Keepable(fd);
  } else {
    look.keep = looking.keeping && above.keep;
  }
  look.watch = look.keep ? Watch(looking, fd, look.status.ino) : kNoWatch;
  return 0;
}

std::unique_ptr<Traversal> StartTraversal(bool subdirectories) {
  if (kept_tree_knobs.restarts != kept.restarts) {
    StopKeeping();  // keeping begins anew, watches and all
    kept.restarts = kept_tree_knobs.restarts;
  }
  if (kept_tree_knobs.forget) {
    ForgetTree();
    kept_tree_knobs.forget = false;
  }
  if (!subdirectories || !StartKeeping()) {
    return PlainTraversal(NewDirectoryReader(Held()));
  }
  CollectChanges();
  if (kept.all_changed) ForgetTree();
  kept.directories_read = 0;
  return std::make_unique<KeptTraversal>();
}

StatusSource& HostStatus() {
  return kept.host;
}

}  // namespace kelto
