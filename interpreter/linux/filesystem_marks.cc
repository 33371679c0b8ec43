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
  alignas(fanotify_event_metadata) char buffer[16 * 1024];
  const std::lock_guard<std::mutex> lock(mutex_);
  for (;;) {
    const ssize_t got = ::read(fd_, buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0 && errno != EAGAIN) all = true;
    if (got <= 0) return;
    ssize_t left = got;
    for (const auto* event =
             reinterpret_cast<const fanotify_event_metadata*>(buffer);
         FAN_EVENT_OK(event, left); event = FAN_EVENT_NEXT(event, left)) {
      if (event->mask & FAN_Q_OVERFLOW) {
        all = true;
        continue;
      }
      // Each record names a directory by its handle, and the entry of it
      // that the event is about, or "." for the directory itself.
      const char* at = reinterpret_cast<const char*>(event) + event->metadata_len;
      const char* end = reinterpret_cast<const char*>(event) + event->event_len;
      while (at < end) {
        const auto* info = reinterpret_cast<const fanotify_event_info_fid*>(at);
        at += info->hdr.len;
        if (info->hdr.len == 0) break;
        if (info->hdr.info_type != FAN_EVENT_INFO_TYPE_DFID_NAME &&
            info->hdr.info_type != FAN_EVENT_INFO_TYPE_DFID) {
          continue;
        }
        const auto* handle = reinterpret_cast<const file_handle*>(info->handle);
        const std::string_view fsid(reinterpret_cast<const char*>(&info->fsid),
                                    sizeof info->fsid);
        const auto key = keys_.find(HandleKey(
            fsid, handle->handle_type, handle->f_handle, handle->handle_bytes));
        if (key == keys_.end()) continue;  // no directory that a walk read
        const char* name = reinterpret_cast<const char*>(handle->f_handle) +
                           handle->handle_bytes;
        const bool itself =
            info->hdr.info_type == FAN_EVENT_INFO_TYPE_DFID ||
            std::strcmp(name, ".") == 0;
        if (itself) {
          if (event->mask & kSelfEvents) changed.insert(key->second);
          if (event->mask & FAN_ATTRIB) attributes.insert(key->second);
        } else if (event->mask & kEntryEvents) {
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
