// DIR's walk on Windows: FindFirstFileExW and FindNextFileW below the current
// directory, read afresh on every walk; reparse points are listed, not
// followed.
#include "platform/directory_walk.h"

#include <windows.h>

#include <vector>

#include "platform/builtin_interpreter.h"
#include "platform/diagnostics.h"
#include "platform/failure.h"
#include "platform/host.h"
#include "platform/win32/host_win32.h"

namespace kelto {

namespace {

// Stands for a character that the code page cannot carry while a name that
// holds one is matched against the pattern: it equals no pattern byte but
// '?' and '*'.
constexpr char kUncarriable = '\x01';

std::size_t directories_read = 0;

// `name` for matching only: one byte per character, kUncarriable for those
// that the code page cannot carry.
std::string MatchingForm(std::wstring_view name) {
  std::string form;
  for (wchar_t c : name) {
    std::optional<std::string> bytes = ToListingBytes({&c, 1});
    form += bytes && bytes->size() == 1 ? (*bytes)[0] : kUncarriable;
  }
  return form;
}

// One directory still to be read: its host path and its listing path.
struct Pending {
  std::wstring host;
  std::string listed;
};

class Walk {
 public:
  Walk(std::string_view pattern, bool subdirectories, Lines& lines)
      : pattern_(pattern), subdirectories_(subdirectories), lines_(lines) {}

  void Run() {
    DWORD size = ::GetCurrentDirectoryW(0, nullptr);
    std::vector<wchar_t> buffer(size + 1);
    DWORD got = ::GetCurrentDirectoryW(static_cast<DWORD>(buffer.size()),
                                       buffer.data());
    if (got == 0 || got >= buffer.size()) {
      NameOnce("cannot find the path of the current directory: " +
                   ErrorText(static_cast<int>(::GetLastError())) +
                   "; nothing is listed",
               true);
      return;
    }
    std::wstring start(buffer.data(), got);
    std::optional<std::string> listed = ToListingBytes(start);
    if (!listed) {
      NameOnce("the current directory " + ShownWide(start) +
                   " holds a character that a listing line cannot carry; "
                   "nothing is listed",
               true);
      return;
    }
    // DIR writes the top without a separator at its end: "C:\" lists
    // "C:\name".
    if (!start.empty() && start.back() == L'\\') start.pop_back();
    if (!listed->empty() && listed->back() == '\\') listed->pop_back();
    std::vector<Pending> stack;
    stack.push_back({HostPath(start), *listed});
    while (!stack.empty()) {
      Pending directory = std::move(stack.back());
      stack.pop_back();
      std::vector<Pending> below = Read(directory);
      // Depth first, in the order read: the first subdirectory on top.
      for (auto k = below.rbegin(); k != below.rend(); ++k) {
        stack.push_back(std::move(*k));
      }
    }
  }

 private:
  // Lists the matching entries of `directory` and returns its
  // subdirectories to walk.
  std::vector<Pending> Read(const Pending& directory) {
    PollSignal();
    std::vector<Pending> below;
    WIN32_FIND_DATAW found;
    const std::wstring query = directory.host + L"\\*";
    HANDLE search = ::FindFirstFileExW(query.c_str(), FindExInfoBasic, &found,
                                       FindExSearchNameMatch, nullptr,
                                       FIND_FIRST_EX_LARGE_FETCH);
    if (search == INVALID_HANDLE_VALUE) {
      Unopened(directory, ::GetLastError());
      return below;
    }
    ++directories_read;
    do {
      Entry(directory, found, below);
    } while (::FindNextFileW(search, &found));
    DWORD err = ::GetLastError();
    ::FindClose(search);
    if (err != ERROR_NO_MORE_FILES) {
      Fail(kDeviceIoError, static_cast<int>(err),
           "DIR: cannot read all of directory " + Shown(directory.listed) +
               ": " + ErrorText(static_cast<int>(err)));
    }
    return below;
  }

  void Entry(const Pending& directory, const WIN32_FIND_DATAW& found,
             std::vector<Pending>& below) {
    std::wstring_view name = found.cFileName;
    if (name == L"." || name == L"..") return;
    // A reparse point (symbolic link, junction) is an entry of its own; what
    // it points to is not walked.
    const bool directory_entry =
        (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0 &&
        (found.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0;
    std::optional<std::string> bytes = ToListingBytes(name);
    const bool matches = MatchesPattern(
        pattern_, bytes ? std::string_view(*bytes) : MatchingForm(name));
    if (!bytes || HasUnlistable(*bytes)) {
      if (matches || directory_entry) {
        NameOnce("left out " + Shown(directory.listed) + "\\" +
                     ShownWide(name) +
                     ": its name holds a character that a listing line "
                     "cannot carry",
                 true);
      }
      return;
    }
    if (matches) lines_.Add(directory.listed, *bytes);
    if (directory_entry && subdirectories_) {
      below.push_back({directory.host + L"\\" + std::wstring(name),
                       directory.listed + "\\" + *bytes});
    }
  }

  // The outcome of a directory that could not be read.
  static void Unopened(const Pending& directory, DWORD err) {
    switch (err) {
      case ERROR_ACCESS_DENIED:
        NameOnce("cannot read directory " + Shown(directory.listed) + ": " +
                     ErrorText(static_cast<int>(err)) +
                     "; its contents are left out",
                 true);
        return;
      case ERROR_FILE_NOT_FOUND:  // nothing in it, not even "." (a root)
      case ERROR_PATH_NOT_FOUND:  // gone since its parent was read
      case ERROR_DIRECTORY:       // replaced by a file
        return;
      default:
        Fail(kDeviceIoError, static_cast<int>(err),
             "DIR: cannot read directory " + Shown(directory.listed) + ": " +
                 ErrorText(static_cast<int>(err)));
    }
  }

  std::string_view pattern_;
  bool subdirectories_;
  Lines& lines_;
};

}  // namespace

Lines WalkDirectories(std::string_view pattern, bool subdirectories) {
  directories_read = 0;
  Lines lines;
  Walk(pattern, subdirectories, lines).Run();
  return lines;
}

// The Windows walk keeps no tree: every walk reads every directory.
void ForgetKeptTree() {}

void LimitKeptTree(std::size_t) {}

std::size_t DirectoriesReadByLastWalk() {
  return directories_read;
}

}  // namespace kelto
