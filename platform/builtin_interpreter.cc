// The built-in interpreter: parses the listing command, walks the tree below
// the current directory with directory descriptors, sorts, and writes the
// listing with CR LF line ends, whole or not at all.
#include "platform/builtin_interpreter.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <set>
#include <utility>

#include "platform/diagnostics.h"
#include "platform/failure.h"
#include "platform/host.h"
#include "platform/write_all.h"

namespace kelto {

namespace {

constexpr std::string_view kNoMatch = "File not found";
constexpr std::string_view kBadCommand = "Bad command or file name";

// The listing goes out in chunks of this size; directories are read with a
// buffer of the other.
constexpr std::size_t kWriteChunk = 64 * 1024;
constexpr std::size_t kEntryBufferSize = 32 * 1024;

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

// What the listings of this run have named on the standard error: each
// thing once per run, not once per pass.
std::set<std::string> named;
bool left_out = false;

// Names `text` on the standard error, once per run. `leaves_out` says that
// a listing lacks what the message names, which makes the run's result
// incomplete.
void NameOnce(const std::string& text, bool leaves_out) {
  if (leaves_out) left_out = true;
  if (named.insert(text).second) Diagnose("DIR: " + text);
}

// The interpreter's own answer, as it stands.
void BadCommand() {
  std::string line(kBadCommand);
  line += '\n';
  (void)WriteAll(STDERR_FILENO, line);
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

// Writes every line and CR LF to `fd`; the errno of the first fault, or 0.
int WriteLines(int fd, const Lines& lines) {
  std::string chunk;
  for (std::size_t k = 0; k < lines.size(); ++k) {
    chunk += lines[k];
    chunk += "\r\n";
    if (chunk.size() >= kWriteChunk || k + 1 == lines.size()) {
      if (int err = WriteAll(fd, chunk).err; err != 0) return err;
      chunk.clear();
    }
  }
  return 0;
}

// How many directory descriptors the walk may hold: what the descriptor
// limit leaves after the run's own (the standard ones, the lock, and a few
// for the host).
std::size_t DescriptorBudget() {
  constexpr rlim_t kReserved = 8;
  constexpr rlim_t kMost = 1 << 16;
  rlimit limit;
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0) return 1;
  rlim_t soft = std::min(limit.rlim_cur, kMost + kReserved);
  return soft > kReserved + 1 ? static_cast<std::size_t>(soft - kReserved) : 1;
}

// One directory on the walk's stack.
struct Frame {
  int fd;  // -1 while released to spare descriptors
  dev_t dev;
  ino_t ino;
  std::size_t path_length;            // its full path's length
  std::vector<std::string> children;  // subdirectories still to walk
  std::size_t next = 0;
};

// DIR /S: a depth-first walk that holds a descriptor of every directory on
// its way down, as far as the descriptor limit allows, so that a directory
// moved during the walk is still walked through its descriptor. When
// descriptors run short, the oldest ancestors are released and found again
// through ".." on the way back up.
class Walk {
 public:
  Walk(std::string_view pattern, bool subdirectories, Lines& lines)
      : pattern_(pattern),
        subdirectories_(subdirectories),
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
    char* cwd = ::getcwd(nullptr, 0);
    if (cwd == nullptr) {
      NameOnce("cannot find the path of the current directory: " +
                   ErrorText(errno) + "; nothing is listed",
               true);
      return;
    }
    std::string start = cwd;
    std::free(cwd);
    if (HasUnlistable(start)) {
      NameOnce("the current directory " + ShownName(start) +
                   " holds a byte that a listing line cannot carry; nothing "
                   "is listed",
               true);
      return;
    }
    path_ = start == "/" ? "" : start;
    std::replace(path_.begin(), path_.end(), '/', '\\');
    int fd = OpenDirectory(AT_FDCWD, ".");
    if (fd < 0) {
      Unopened(errno);
      return;
    }
    Enter(fd);
    while (!stack_.empty()) Step();
  }

 private:
  // Opens directory `name` below `dir_fd`. When descriptors run out, it
  // releases one of the ancestors' and tries again; with none left to
  // release, failure 67. Any other fault: -1 and errno.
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
        if (!ReleaseOne()) {
          Fail(kTooManyFiles, errno,
               "DIR: no descriptor is left to open directory " + Shown(path_));
        }
      } else {
        return -1;
      }
    }
  }

  // Closes the descriptor of the oldest ancestor that holds one, but never
  // the innermost directory's, which the walk reads from.
  bool ReleaseOne() {
    for (std::size_t k = 0; k + 1 < stack_.size(); ++k) {
      if (stack_[k].fd >= 0) {
        Close(stack_[k].fd);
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

  // Reads the directory open on `fd` and pushes it; a directory that is one
  // of its own ancestors is not walked again.
  void Enter(int fd) {
    PollSignal();
    struct stat info;
    if (::fstat(fd, &info) != 0) {
      int err = errno;
      Close(fd);
      Fail(
          kDeviceIoError, err,
          "DIR: cannot read directory " + Shown(path_) + ": " + ErrorText(err));
    }
    if (!ancestors_.insert({info.st_dev, info.st_ino}).second) {
      Close(fd);
      NameOnce("directory " + Shown(path_) +
                   " is one of its own ancestors; not walked again",
               false);
      return;
    }
    stack_.push_back({fd, info.st_dev, info.st_ino, path_.size(), {}, 0});
    ReadEntries(stack_.back());
    while (open_ > budget_ && ReleaseOne()) {
    }
  }

  void ReadEntries(Frame& frame) {
    for (;;) {
      ssize_t got = ::getdents64(frame.fd, entries_.data(), entries_.size());
      if (got == 0) return;
      if (got < 0) {
        if (errno == EINTR) continue;
        Fail(kDeviceIoError, errno,
             "DIR: cannot read all of directory " + Shown(path_) + ": " +
                 ErrorText(errno));
      }
      for (ssize_t at = 0; at < got;) {
        const auto* entry =
            reinterpret_cast<const struct dirent64*>(entries_.data() + at);
        at += entry->d_reclen;
        Consider(frame, entry->d_name, entry->d_type);
      }
    }
  }

  void Consider(Frame& frame, std::string_view name, unsigned char type) {
    if (name == "." || name == "..") return;
    bool directory = type == DT_DIR;
    if (type == DT_UNKNOWN) {
      struct stat info;
      std::string copy(name);
      directory =
          ::fstatat(frame.fd, copy.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0 &&
          S_ISDIR(info.st_mode);
    }
    bool matches = MatchesPattern(pattern_, name);
    if (HasUnlistable(name)) {
      if (matches || directory) {
        NameOnce("left out " + Shown(path_) + "\\" + ShownName(name) +
                     ": its name holds a byte that a listing line cannot "
                     "carry",
                 true);
      }
      return;
    }
    if (matches) lines_.Add(path_, name);
    if (directory && subdirectories_) frame.children.emplace_back(name);
  }

  // Descends into the top frame's next subdirectory, or pops the frame.
  void Step() {
    Frame& top = stack_.back();
    path_.resize(top.path_length);
    if (top.next < top.children.size()) {
      const std::string& name = top.children[top.next++];
      path_ += "\\";
      path_ += name;
      int fd = OpenDirectory(top.fd, name.c_str());
      if (fd < 0) {
        Unopened(errno);
        return;
      }
      Enter(fd);
      return;
    }
    Frame done = std::move(stack_.back());
    stack_.pop_back();
    ancestors_.erase({done.dev, done.ino});
    if (!stack_.empty() && stack_.back().fd < 0) Reopen(done.fd);
    Close(done.fd);
  }

  // Finds the new top frame's directory again through ".." of its child;
  // failure 76 when that is no longer the directory the walk left.
  void Reopen(int child_fd) {
    Frame& parent = stack_.back();
    path_.resize(parent.path_length);
    int fd = OpenDirectory(child_fd, "..");
    struct stat info;
    if (fd >= 0 && ::fstat(fd, &info) == 0 && info.st_dev == parent.dev &&
        info.st_ino == parent.ino) {
      parent.fd = fd;
      return;
    }
    int err = errno;
    if (fd >= 0) Close(fd);
    Fail(kPathNotFound, err,
         "DIR: directory " + Shown(path_) +
             " moved during the listing and cannot be found again");
  }

  std::string_view pattern_;
  bool subdirectories_;
  Lines& lines_;
  std::size_t budget_;
  std::size_t open_ = 0;  // directory descriptors held
  std::string path_;
  std::vector<Frame> stack_;
  std::set<std::pair<dev_t, ino_t>> ancestors_;
  std::vector<char> entries_ = std::vector<char>(kEntryBufferSize);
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

namespace {

// What a file that is no regular file is, for a message.
std::string_view KindOf(mode_t mode) {
  if (S_ISFIFO(mode)) return "a FIFO";
  if (S_ISSOCK(mode)) return "a socket";
  if (S_ISCHR(mode) || S_ISBLK(mode)) return "a device";
  return "a file of another kind";
}

// Opens the command's output file as SORT's output would be opened: only
// now that DIR has finished, never through a symbolic link, and only when it
// is a regular file, which is cut to zero length only then. A FIFO that
// nobody reads is refused rather than waited for. Any fault fails the run.
int OpenOutput(const std::string& name) {
  int fd;
  while ((fd = ::open(name.c_str(),
                      O_WRONLY | O_CREAT | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC,
                      0666)) < 0 &&
         errno == EINTR) {
    PollSignal();
  }
  if (fd < 0) {
    int err = errno;
    Fail(FailureForErrno(Operation::kOpenListFile, err), err,
         "cannot write " + Shown(name) + ": " + OpenErrorText(err));
  }
  struct stat info;
  int err = ::fstat(fd, &info) != 0 ? errno : 0;
  if (err == 0 && !S_ISREG(info.st_mode)) {
    ::close(fd);
    bool pipe = S_ISFIFO(info.st_mode) || S_ISSOCK(info.st_mode);
    Fail(pipe ? kDeviceUnavailable : kPathFileAccessError, 0,
         "cannot write " + Shown(name) + ": it is " +
             std::string(KindOf(info.st_mode)) + ", not a regular file");
  }
  if (err == 0 && (::fcntl(fd, F_SETFL, 0) != 0 || ::ftruncate(fd, 0) != 0)) {
    err = errno;
  }
  if (err != 0) {
    ::close(fd);
    Fail(FailureForErrno(Operation::kWriteListFile, err), err,
         "cannot write " + Shown(name) + ": " + ErrorText(err));
  }
  return fd;
}

// Writes the listing into the file `name`, whole, or fails the run: a
// listing cut short must never be loaded as if it were complete.
void WriteOutput(const std::string& name, const Lines& lines) {
  int fd = OpenOutput(name);
  int err = WriteLines(fd, lines);
  if (::close(fd) != 0 && err == 0) err = errno;
  if (err == EINTR) PollSignal();
  if (err != 0) {
    Fail(FailureForErrno(Operation::kWriteListFile, err), err,
         "cannot write " + Shown(name) + ": " + ErrorText(err));
  }
}

}  // namespace

void RunBuiltinCommand(std::string_view text) {
  std::optional<ListingCommand> command = ParseListingCommand(text);
  if (!command) {
    BadCommand();
    return;
  }
  Lines lines = Listing(command->pattern, command->subdirectories);
  if (command->sorted) lines.Sort(SortsBefore);
  if (command->output) {
    WriteOutput(*command->output, lines);
    return;
  }
  int err = WriteLines(STDOUT_FILENO, lines);
  if (err == EINTR) PollSignal();
  if (err != 0) Diagnose("cannot write the standard output: " + ErrorText(err));
}

bool BuiltinListingsLeftOut() {
  return left_out;
}

}  // namespace kelto
