// Change notification by file system marks (filesystem_marks.h).
#include "interpreter/linux/filesystem_marks.h"

#include <fcntl.h>
#include <sys/fanotify.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string_view>

namespace kelto {

namespace {

// What a mark reports, for directories as for files: entries made, removed
// or renamed, the status of a directory itself, and a directory gone or
// moved. An entry's own status (a file's) comes too, and is passed over.
constexpr std::uint64_t kMarkedEvents = FAN_CREATE | FAN_DELETE |
                                        FAN_MOVED_FROM | FAN_MOVED_TO |
                                        FAN_ATTRIB | FAN_DELETE_SELF |
                                        FAN_MOVE_SELF | FAN_ONDIR;
constexpr std::uint64_t kEntryEvents =
    FAN_CREATE | FAN_DELETE | FAN_MOVED_FROM | FAN_MOVED_TO;
constexpr std::uint64_t kSelfEvents = FAN_DELETE_SELF | FAN_MOVE_SELF;

// A handle as the key of a map: the file system's id, the handle's type
// and its bytes.
std::string HandleKey(std::string_view fsid, int type, const unsigned char* bytes,
                      unsigned size) {
  std::string key(fsid);
  key.append(reinterpret_cast<const char*>(&type), sizeof type);
  key.append(reinterpret_cast<const char*>(bytes), size);
  return key;
}

}  // namespace

bool FilesystemMarks::Open() {
  if (const char* setting = std::getenv("KELTO_FILESYSTEM_MARKS");
      setting != nullptr && std::string_view(setting) == "0") {
    return false;
  }
  fd_ = ::fanotify_init(FAN_CLASS_NOTIF | FAN_REPORT_DFID_NAME |
                            FAN_UNLIMITED_QUEUE | FAN_NONBLOCK | FAN_CLOEXEC,
                        O_RDONLY | O_CLOEXEC);
  return fd_ >= 0;
}

WatchKey FilesystemMarks::Watch(int fd, dev_t dev) {
  alignas(file_handle) unsigned char storage[sizeof(file_handle) +
                                             MAX_HANDLE_SZ];
  auto* handle = reinterpret_cast<file_handle*>(storage);
  handle->handle_bytes = MAX_HANDLE_SZ;
  int mount_id;
  if (::name_to_handle_at(fd, "", handle, &mount_id, AT_EMPTY_PATH) != 0) {
    return kNoWatch;
  }
  const std::lock_guard<std::mutex> lock(mutex_);
  auto fsid = fsids_.find(dev);
  if (fsid == fsids_.end()) {
    // The first directory of its file system: marked before it is read.
    std::string id;
    struct statfs info;
    if (::fstatfs(fd, &info) == 0 &&
        ::fanotify_mark(fd_, FAN_MARK_ADD | FAN_MARK_FILESYSTEM, kMarkedEvents,
                        fd, nullptr) == 0) {
      id.assign(reinterpret_cast<const char*>(&info.f_fsid),
                sizeof info.f_fsid);
    }
    fsid = fsids_.emplace(dev, std::move(id)).first;
  }
  if (fsid->second.empty()) return kNoWatch;
  const auto [key, made] = keys_.emplace(
      HandleKey(fsid->second, handle->handle_type, handle->f_handle,
                handle->handle_bytes),
      kNoWatch);
  if (made) key->second = KeyOfWatch(0, ++next_);
  return key->second;
}

void FilesystemMarks::Collect(std::set<WatchKey>& changed,
                              std::set<WatchKey>& attributes, bool& all) {
  if (fd_ < 0) return;
  char buffer[16 * 1024];
  const std::lock_guard<std::mutex> lock(mutex_);
  for (;;) {
    const ssize_t got = ::read(fd_, buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0 && errno != EAGAIN) all = true;
    if (got <= 0) return;
    // The records follow one another without alignment: each part is
    // copied out before it is looked at.
    const auto size = static_cast<std::size_t>(got);
    fanotify_event_metadata event;
    for (std::size_t at = 0; at + sizeof event <= size; at += event.event_len) {
      std::memcpy(&event, buffer + at, sizeof event);
      if (event.event_len < sizeof event || event.event_len > size - at) break;
      if (event.mask & FAN_Q_OVERFLOW) {
        all = true;
        continue;
      }
      // Each record names a directory by its handle, and the entry of it
      // that the event is about, or "." for the directory itself.
      const std::size_t end = at + event.event_len;
      fanotify_event_info_header header;
      file_handle handle;
      constexpr std::size_t kHandleAt = sizeof header + sizeof(__kernel_fsid_t);
      for (std::size_t info = at + event.metadata_len;
           info + kHandleAt + sizeof handle <= end; info += header.len) {
        std::memcpy(&header, buffer + info, sizeof header);
        if (header.len == 0 || header.len > end - info) break;
        if (header.info_type != FAN_EVENT_INFO_TYPE_DFID_NAME &&
            header.info_type != FAN_EVENT_INFO_TYPE_DFID) {
          continue;
        }
        std::memcpy(&handle, buffer + info + kHandleAt, sizeof handle);
        const std::size_t bytes_at = info + kHandleAt + sizeof handle;
        if (handle.handle_bytes > info + header.len - bytes_at) continue;
        const auto key = keys_.find(HandleKey(
            std::string_view(buffer + info + sizeof header,
                             sizeof(__kernel_fsid_t)),
            handle.handle_type,
            reinterpret_cast<const unsigned char*>(buffer + bytes_at),
            handle.handle_bytes));
        if (key == keys_.end()) continue;  // no directory that a walk read
        const std::string_view name(
            buffer + bytes_at + handle.handle_bytes,
            info + header.len - (bytes_at + handle.handle_bytes));
        const bool itself = header.info_type == FAN_EVENT_INFO_TYPE_DFID ||
                            name.substr(0, name.find('\0')) == ".";
        if (itself) {
          if (event.mask & kSelfEvents) changed.insert(key->second);
          if (event.mask & FAN_ATTRIB) attributes.insert(key->second);
        } else if (event.mask & kEntryEvents) {
          changed.insert(key->second);
        }
      }
    }
  }
}

void FilesystemMarks::Close() {
  const std::lock_guard<std::mutex> lock(mutex_);
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
  fsids_.clear();
  keys_.clear();
  next_ = 0;
}

}  // namespace kelto
