// The built-in interpreter: parses the listing command, walks the tree below
// the current directory with directory descriptors, sorts, and writes the
// listing with CR LF line ends.
#include "platform/builtin_interpreter.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <set>
#include <utility>

namespace kelto {

namespace {

constexpr std::string_view kNoMatch = "File not found";
constexpr std::string_view kBadCommand = "Bad command or file name";

// Directory descriptors kept open on the way down; deeper ancestors are
// closed and found again through ".." on the way back up.
constexpr std::size_t kMaxOpenDirectories = 64;

char Upper(char c) {
  return (c >= 'a' && c <= 'z') ? c - 'a' + 'A' : c;
}

bool EqualsIgnoringCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t k = 0; k < a.size(); ++k) {
    if (Upper(a[k]) != Upper(b[k])) return false;
  }
  return true;
}

std::string_view Trim(std::string_view text) {
  std::size_t first = text.find_first_not_of(" \t");
  if (first == std::string_view::npos) return {};
  std::size_t last = text.find_last_not_of(" \t");
  return text.substr(first, last - first + 1);
}

std::vector<std::string_view> Words(std::string_view text) {
  std::vector<std::string_view> words;
  std::size_t k = 0;
  while (k < text.size()) {
    std::size_t start = text.find_first_not_of(" \t", k);
    if (start == std::string_view::npos) break;
    std::size_t end = text.find_first_of(" \t", start);
    if (end == std::string_view::npos) end = text.size();
    words.push_back(text.substr(start, end - start));
    k = end;
  }
  return words;
}

// A byte that a listing line cannot carry: it would split the line, end the
// file, or move the name part.
bool Unlistable(char c) {
  return c == '\\' || c == '\r' || c == '\n' || c == '\x1a';
}

bool HasUnlistable(std::string_view name) {
  return std::any_of(name.begin(), name.end(), Unlistable);
}

// A path for a message: control bytes as \xNN.
std::string Shown(std::string_view path) {
  std::string shown;
  for (char c : path) {
    auto byte = static_cast<unsigned char>(c);
    if (byte < 0x20 || byte == 0x7f) {
      char code[5];
      std::snprintf(code, sizeof code, "\\x%02X", byte);
      shown += code;
    } else {
      shown += c;
    }
  }
  return shown;
}

// An entry's own name for a message: control bytes, and backslashes too,
// since they are no separators here, as \xNN.
std::string ShownName(std::string_view name) {
  std::string shown;
  for (char c : name) {
    if (c == '\\') {
      shown += "\\x5C";
    } else {
      shown += Shown(std::string_view(&c, 1));
    }
  }
  return shown;
}

void Message(const std::string& text) {
  std::string line = "kelto: " + text + "\n";
  std::fwrite(line.data(), 1, line.size(), stderr);
}

// The interpreter's own answer, as it stands.
void BadCommand() {
  std::fwrite(kBadCommand.data(), 1, kBadCommand.size(), stderr);
  std::fputc('\n', stderr);
}

// The lines of a listing, back to back in one buffer: a tree of a million
// entries costs their bytes and a span each, not an allocation each.
class Lines {
 public:
  void Add(std::string_view directory, std::string_view name) {
    spans_.push_back({bytes_.size(), directory.size() + 1 + name.size()});
    bytes_ += directory;
    bytes_ += '\\';
    bytes_ += name;
  }
  void AddWhole(std::string_view line) {
    spans_.push_back({bytes_.size(), line.size()});
    bytes_ += line;
  }
  bool empty() const { return spans_.empty(); }
  std::size_t size() const { return spans_.size(); }
  std::string_view operator[](std::size_t k) const {
    return std::string_view(bytes_).substr(spans_[k].first, spans_[k].second);
  }
  // Orders the lines by `before`, a strict weak order of two lines.
  template <typename Order>
  void Sort(Order before) {
    std::sort(spans_.begin(), spans_.end(), [&](const Span& a, const Span& b) {
      return before(Of(a), Of(b));
    });
  }

 private:
  using Span = std::pair<std::size_t, std::size_t>;  // offset, length
  std::string_view Of(const Span& span) const {
    return std::string_view(bytes_).substr(span.first, span.second);
  }
  std::string bytes_;
  std::vector<Span> spans_;
};

// Writes every line and CR LF to `fd`; false on a write error.
bool WriteLines(int fd, const Lines& lines) {
  std::string chunk;
  auto flush = [&]() {
    std::string_view rest = chunk;
    while (!rest.empty()) {
      ssize_t put = ::write(fd, rest.data(), rest.size());
      if (put < 0 && errno == EINTR) continue;
      if (put <= 0) return false;
      rest.remove_prefix(static_cast<std::size_t>(put));
    }
    chunk.clear();
    return true;
  };
  for (std::size_t k = 0; k < lines.size(); ++k) {
    chunk += lines[k];
    chunk += "\r\n";
    if (chunk.size() >= 65536 && !flush()) return false;
  }
  return flush();
}

// One directory on the walk's stack.
struct Frame {
  int fd;  // -1 while closed to spare descriptors
  dev_t dev;
  ino_t ino;
  std::size_t path_length;            // its full path's length
  std::vector<std::string> children;  // subdirectories still to walk
  std::size_t next = 0;
};

class Walk {
 public:
  Walk(std::string_view pattern, bool subdirectories, Lines& lines)
      : pattern_(pattern), subdirectories_(subdirectories), lines_(lines) {}

  void Run() {
    char* cwd = ::getcwd(nullptr, 0);
    if (cwd == nullptr) {
      Message("DIR: cannot find the current directory: " +
              std::string(std::strerror(errno)));
      return;
    }
    std::string start = cwd;
    std::free(cwd);
    if (HasUnlistable(start)) {
      Message("DIR: the current directory " + ShownName(start) +
              " holds a byte that a listing line cannot carry; nothing is "
              "listed");
      return;
    }
    path_ = start == "/" ? "" : start;
    std::replace(path_.begin(), path_.end(), '/', '\\');
    int fd = ::open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0 || !Enter(fd)) {
      if (fd < 0)
        Message("DIR: cannot read directory " + Shown(path_) + ": " +
                std::strerror(errno));
      return;
    }
    while (!stack_.empty()) Step();
  }

 private:
  // Reads the directory open on `fd` and pushes it; false when it was given
  // up (fd is closed then).
  bool Enter(int fd) {
    struct stat info;
    if (::fstat(fd, &info) != 0) {
      Message("DIR: cannot read directory " + Shown(path_) + ": " +
              std::strerror(errno));
      ::close(fd);
      return false;
    }
    if (!ancestors_.insert({info.st_dev, info.st_ino}).second) {
      Message("DIR: directory " + Shown(path_) +
              " is one of its own ancestors; not walked again");
      ::close(fd);
      return false;
    }
    Frame frame{fd, info.st_dev, info.st_ino, path_.size(), {}, 0};
    ReadEntries(frame);
    if (stack_.size() >= kMaxOpenDirectories) {
      Frame& oldest = stack_[stack_.size() - kMaxOpenDirectories];
      if (oldest.fd >= 0) ::close(oldest.fd);
      oldest.fd = -1;
    }
    stack_.push_back(std::move(frame));
    return true;
  }

  void ReadEntries(Frame& frame) {
    int reading = ::dup(frame.fd);
    DIR* dir = reading < 0 ? nullptr : ::fdopendir(reading);
    if (dir == nullptr) {
      if (reading >= 0) ::close(reading);
      Message("DIR: cannot read directory " + Shown(path_) + ": " +
              std::strerror(errno));
      return;
    }
    for (;;) {
      errno = 0;
      struct dirent* entry = ::readdir(dir);
      if (entry == nullptr) {
        if (errno != 0) {
          Message("DIR: cannot read all of directory " + Shown(path_) + ": " +
                  std::strerror(errno));
        }
        break;
      }
      std::string_view name = entry->d_name;
      if (name == "." || name == "..") continue;
      bool directory = IsDirectory(frame.fd, *entry);
      bool matches = MatchesPattern(pattern_, name);
      if (HasUnlistable(name)) {
        if (matches || directory) {
          Message("DIR: left out " + Shown(path_) + "\\" + ShownName(name) +
                  ": its name holds a byte that a listing line cannot carry");
        }
        continue;
      }
      if (matches) lines_.Add(path_, name);
      if (directory && subdirectories_) frame.children.emplace_back(name);
    }
    ::closedir(dir);
  }

  static bool IsDirectory(int dir_fd, const struct dirent& entry) {
    if (entry.d_type != DT_UNKNOWN) return entry.d_type == DT_DIR;
    struct stat info;
    return ::fstatat(dir_fd, entry.d_name, &info, AT_SYMLINK_NOFOLLOW) == 0 &&
           S_ISDIR(info.st_mode);
  }

  // Descends into the top frame's next subdirectory, or pops the frame.
  void Step() {
    Frame& top = stack_.back();
    path_.resize(top.path_length);
    if (top.next < top.children.size()) {
      const std::string& name = top.children[top.next++];
      path_ += "\\";
      path_ += name;
      int fd = ::openat(top.fd, name.c_str(),
                        O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
      if (fd < 0) {
        Message("DIR: cannot read directory " + Shown(path_) + ": " +
                std::strerror(errno));
        return;
      }
      Enter(fd);
      return;
    }
    Frame done = std::move(stack_.back());
    stack_.pop_back();
    ancestors_.erase({done.dev, done.ino});
    if (!stack_.empty() && stack_.back().fd < 0) Reopen(done.fd);
    ::close(done.fd);
  }

  // Finds the new top frame's directory again through ".." of its child.
  void Reopen(int child_fd) {
    Frame& parent = stack_.back();
    int fd = ::openat(child_fd, "..", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    struct stat info;
    if (fd >= 0 && ::fstat(fd, &info) == 0 && info.st_dev == parent.dev &&
        info.st_ino == parent.ino) {
      parent.fd = fd;
      return;
    }
    if (fd >= 0) ::close(fd);
    // The tree moved under the walk: what is left of it cannot be found.
    path_.resize(parent.path_length);
    Message("DIR: directory " + Shown(path_) +
            " moved during the listing; the rest of the tree is not walked");
    for (Frame& frame : stack_) {
      if (frame.fd >= 0) ::close(frame.fd);
    }
    stack_.clear();
  }

  std::string_view pattern_;
  bool subdirectories_;
  Lines& lines_;
  std::string path_;
  std::vector<Frame> stack_;
  std::set<std::pair<dev_t, ino_t>> ancestors_;
};

}  // namespace

std::optional<ListingCommand> ParseListingCommand(std::string_view text) {
  ListingCommand command;
  std::size_t redirect = text.find('>');
  if (redirect != std::string_view::npos) {
    std::string_view file = Trim(text.substr(redirect + 1));
    if (file.empty() || file.find_first_of(" \t>|") != std::string_view::npos) {
      return std::nullopt;
    }
    command.output = std::string(file);
    text = text.substr(0, redirect);
  }
  std::size_t pipe = text.find('|');
  if (pipe != std::string_view::npos) {
    if (!EqualsIgnoringCase(Trim(text.substr(pipe + 1)), "SORT")) {
      return std::nullopt;
    }
    command.sorted = true;
    text = text.substr(0, pipe);
  }
  std::vector<std::string_view> words = Words(text);
  if (words.empty() || !EqualsIgnoringCase(words[0], "DIR")) {
    return std::nullopt;
  }
  bool bare = false;
  bool have_pattern = false;
  for (std::size_t k = 1; k < words.size(); ++k) {
    std::string_view word = words[k];
    if (EqualsIgnoringCase(word, "/S")) {
      command.subdirectories = true;
    } else if (EqualsIgnoringCase(word, "/B")) {
      bare = true;
    } else if (word[0] != '/' && !have_pattern) {
      command.pattern = std::string(word);
      have_pattern = true;
    } else {
      return std::nullopt;
    }
  }
  if (!bare) return std::nullopt;
  return command;
}

bool MatchesPattern(std::string_view pattern, std::string_view name) {
  // Greedy match with one remembered star: on a mismatch, let the last star
  // swallow one more byte.
  std::size_t p = 0, n = 0;
  std::size_t star = std::string_view::npos, star_n = 0;
  while (n < name.size()) {
    if (p < pattern.size() && pattern[p] == '*') {
      star = p++;
      star_n = n;
    } else if (p < pattern.size() &&
               (pattern[p] == '?' || Upper(pattern[p]) == Upper(name[n]))) {
      ++p;
      ++n;
    } else if (star != std::string_view::npos) {
      p = star + 1;
      n = ++star_n;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == '*') ++p;
  return p == pattern.size();
}

bool SortsBefore(std::string_view a, std::string_view b) {
  std::size_t common = std::min(a.size(), b.size());
  for (std::size_t k = 0; k < common; ++k) {
    auto x = static_cast<unsigned char>(Upper(a[k]));
    auto y = static_cast<unsigned char>(Upper(b[k]));
    if (x != y) return x < y;
  }
  if (a.size() != b.size()) return a.size() < b.size();
  return a < b;
}

namespace {

Lines Listing(std::string_view pattern, bool subdirectories) {
  Lines lines;
  Walk(pattern, subdirectories, lines).Run();
  if (lines.empty()) lines.AddWhole(kNoMatch);
  return lines;
}

}  // namespace

std::vector<std::string> ListEntries(std::string_view pattern,
                                     bool subdirectories) {
  Lines lines = Listing(pattern, subdirectories);
  std::vector<std::string> copies;
  for (std::size_t k = 0; k < lines.size(); ++k) {
    copies.emplace_back(lines[k]);
  }
  return copies;
}

void RunBuiltinCommand(std::string_view text) {
  std::optional<ListingCommand> command = ParseListingCommand(text);
  if (!command) {
    BadCommand();
    return;
  }
  Lines lines = Listing(command->pattern, command->subdirectories);
  if (command->sorted) lines.Sort(SortsBefore);
  int fd = STDOUT_FILENO;
  if (command->output) {
    // Opened only now that DIR has finished, as SORT's output would be; a
    // FIFO that nobody reads is refused rather than waited for.
    fd = ::open(command->output->c_str(),
                O_WRONLY | O_CREAT | O_TRUNC | O_NONBLOCK | O_CLOEXEC, 0666);
    if (fd >= 0 && ::fcntl(fd, F_SETFL, 0) != 0) {
      ::close(fd);
      fd = -1;
    }
    if (fd < 0) {
      Message("cannot write " + *command->output + ": " + std::strerror(errno));
      return;
    }
  }
  bool written = WriteLines(fd, lines);
  int err = errno;
  if (command->output && ::close(fd) != 0 && written) {
    written = false;
    err = errno;
  }
  if (!written) {
    Message("cannot write " + command->output.value_or("the standard output") +
            ": " + std::strerror(err));
  }
}

}  // namespace kelto
