// The kept tree's notes of what changed (change_notes.h): inotify's
// instances and events, and the lines of the mount table below the top.
#include "interpreter/linux/change_notes.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <optional>
#include <string_view>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "interpreter/linux/filesystem_marks.h"
#include "platform/host_files.h"
#include "platform/posix/signals.h"

namespace kelto {

namespace {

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

int NewInstance() {
  return ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
}

// Whether `fds` holds the run's group of file system marks, not instances.
bool MarksFileSystems(const NotifyDescriptors& fds) {
  return fds[0] >= 0 && filesystem_marks.IsOpen() &&
         fds[0] == filesystem_marks.Descriptor();
}

}  // namespace

WatchKey WatchDirectory(const NotifyDescriptors& fds, int fd, dev_t dev,
                        ino_t ino) {
  if (fds[0] < 0) return kNoWatch;
  if (MarksFileSystems(fds)) return filesystem_marks.Watch(fd, dev);
  std::size_t instance = static_cast<std::size_t>(ino % kNotifiers);
  if (fds[instance] < 0) instance = 0;
  const std::string path = "/proc/self/fd/" + std::to_string(fd);
  const int watch =
      ::inotify_add_watch(fds[instance], path.c_str(), kWatchedEvents);
  return watch < 0 ? kNoWatch : KeyOfWatch(instance, watch);
}

// Each instance but the first closes on a thread of its own (more closers
// than these four would only spin on a lock that the kernel's teardown of
// every watch takes). One whose thread cannot be had is closed by the
// calling thread.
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
  if (MarksFileSystems(fds)) {
    filesystem_marks.Close();
  } else if (fds[0] >= 0) {
    ::close(fds[0]);
  }
  for (std::thread& thread : closing) thread.join();
  fds = kNoNotifiers;
}

bool ChangeNotes::Start(bool notify, bool marks) {
  if (!started_) {
    started_ = true;
    mounts_fd_ = ::open(kMountTable, O_RDONLY | O_CLOEXEC);
    if (mounts_fd_ >= 0) mounts_below_ = MountsBelowCurrentDirectory();
    if (mounts_fd_ >= 0 && notify) {
      fds_[0] = marks && filesystem_marks.Open()
                    ? filesystem_marks.Descriptor()
                    : NewInstance();
    }
  }
  return mounts_fd_ >= 0;
}

void ChangeNotes::CloseInstances() {
  if (closing_.joinable()) closing_.join();
  CloseNotifiers(fds_);
}

void ChangeNotes::CloseInstancesBehind() {
  if (closing_.joinable()) return;
  try {
    const SignalsBlocked blocked;  // the thread leaves signals to the caller
    closing_ = std::thread(
        [](NotifyDescriptors fds) { CloseNotifiers(fds); }, fds_);
    fds_ = kNoNotifiers;
  } catch (const std::system_error&) {
    // No thread: they close at the end, as ever.
  }
}

void ChangeNotes::Stop() {
  CloseInstances();
  others_made_ = false;
  if (mounts_fd_ >= 0) ::close(mounts_fd_);
  mounts_fd_ = -1;
  started_ = false;
}

std::size_t ChangeNotes::Held() const {
  std::size_t held = mounts_fd_ >= 0;
  for (int fd : fds_) held += fd >= 0;
  return held;
}

std::size_t ChangeNotes::InstancesToMake(std::size_t readers) const {
  if (readers == 0 || others_made_ || fds_[0] < 0 || MarksFileSystems(fds_)) {
    return 0;
  }
  return kNotifiers - 1;
}

void ChangeNotes::MakeInstances(std::size_t readers, bool refused) {
  if (InstancesToMake(readers) == 0) return;
  others_made_ = true;
  if (refused) return;
  for (std::size_t k = 1; k < kNotifiers; ++k) fds_[k] = NewInstance();
}

void ChangeNotes::Collect() {
  pollfd mounts{mounts_fd_, POLLPRI, 0};
  if (::poll(&mounts, 1, 0) != 0) {
    std::string below = MountsBelowCurrentDirectory();
    if (below != mounts_below_) all_changed_ = true;
    mounts_below_ = std::move(below);
  }
  for (std::size_t k = 0; k < kNotifiers; ++k) CollectEvents(k);
}

bool ChangeNotes::Touched(WatchKey lowest, WatchKey highest) const {
  for (const std::set<WatchKey>* events : {&changed_, &attributes_}) {
    const auto event = events->lower_bound(lowest);
    if (event != events->end() && *event <= highest) return true;
  }
  return false;
}

void ChangeNotes::Forget() {
  all_changed_ = false;
  changed_.clear();
  attributes_.clear();
}

// The lines of the mount table whose mount point lies below the current
// directory: only these can change what a walk of it finds. The table is
// read whole; empty when it cannot be read, which counts as a change.
std::string ChangeNotes::MountsBelowCurrentDirectory() const {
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
  while ((got = ::pread(mounts_fd_, buffer, sizeof buffer, at)) > 0) {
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

// Takes in what happened since the last walk in the directories watched in
// the instance numbered `instance`.
void ChangeNotes::CollectEvents(std::size_t instance) {
  const int fd = fds_[instance];
  if (fd < 0) return;
  if (MarksFileSystems(fds_)) {
    filesystem_marks.Collect(changed_, attributes_, all_changed_);
    return;
  }
  alignas(inotify_event) char buffer[16 * 1024];
  for (;;) {
    ssize_t got = ::read(fd, buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0 && errno != EAGAIN) all_changed_ = true;
    if (got <= 0) return;
    for (ssize_t at = 0; at < got;) {
      const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
      at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
      const WatchKey watch = KeyOfWatch(instance, event->wd);
      if (event->mask & IN_Q_OVERFLOW) {
        all_changed_ = true;
      } else if (event->mask & IN_ATTRIB) {
        // An entry's own status is its own watch's concern.
        if (event->len == 0) attributes_.insert(watch);
      } else {
        changed_.insert(watch);
      }
    }
  }
}

}  // namespace kelto
