// The Windows reading of directories: opening a directory is
// FindFirstFileExW on its path, reading it is FindNextFileW; reparse points
// (symbolic links, junctions) are entries of their own, never descended
// into. There is no descriptor budget, no status and no inode.
#include "interpreter/directory_reader.h"

#include <windows.h>

#include <string>
#include <utility>
#include <vector>

#include "platform/win32/host_win32.h"

namespace kelto {

namespace {

// Stands for a character that the code page cannot carry while a name that
// holds one is matched against the pattern: it equals no pattern byte but
// '?' and '*'.
constexpr char kUncarriable = '\x01';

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

class FindReader final : public DirectoryReader {
 public:
  ~FindReader() override {
    for (Level& level : levels_) {
      if (level.search != INVALID_HANDLE_VALUE) ::FindClose(level.search);
    }
  }

  bool Top(TopPath& top, int& err) override {
    std::wstring start;
    DWORD host_err = 0;
    if (!CurrentDirectoryWide(start, host_err)) {
      err = static_cast<int>(host_err);
      return false;
    }
    std::optional<std::string> bytes = ToListingBytes(start);
    top.uncarriable = !bytes;
    top.path = bytes ? *bytes : MatchingForm(start);
    if (!bytes) top.shown = ShownWide(start);
    top.separator = '\\';
    // DIR writes the top without a separator at its end: "C:\" lists
    // "C:\name".
    if (!start.empty() && start.back() == L'\\') start.pop_back();
    top_ = HostPath(start);
    return true;
  }

  DirectoryOutcome OpenTop() override { return Open(top_, {}); }

  DirectoryOutcome OpenChild(const DirectoryEntry& entry) override {
    const Level& innermost = levels_.back();
    std::string below;
    if (EntryPruning().NeedsPaths()) {
      below = innermost.below + '\\';
      below += entry.name;
    }
    return Open(innermost.path + L"\\" + innermost.names[entry.id],
                std::move(below));
  }

  DirectoryOutcome Read(DirectoryEntries& entries) override {
    entries.clear();
    Level& level = levels_.back();
    level.names.clear();
    do {
      Add(level, entries);
    } while (::FindNextFileW(level.search, &level.found));
    const DWORD err = ::GetLastError();
    ::FindClose(level.search);
    level.search = INVALID_HANDLE_VALUE;
    if (err != ERROR_NO_MORE_FILES) {
      return {DirectoryStep::kReadFailed, static_cast<int>(err)};
    }
    return {};
  }

  DirectoryOutcome CloseInnermost() override {
    if (levels_.back().search != INVALID_HANDLE_VALUE) {
      ::FindClose(levels_.back().search);
    }
    levels_.pop_back();
    return {};
  }

 private:
  // A directory open for its search: its host path, its path below the top
  // in the listing's bytes (where the rule of what is pruned needs it), the
  // entry the search found first, and the wide names of its subdirectories
  // by their id.
  struct Level {
    std::wstring path;
    std::string below;
    HANDLE search = INVALID_HANDLE_VALUE;
    WIN32_FIND_DATAW found{};
    std::vector<std::wstring> names;
  };

  DirectoryOutcome Open(std::wstring path, std::string below) {
    Level level;
    level.path = std::move(path);
    level.below = std::move(below);
    const std::wstring query = level.path + L"\\*";
    level.search = ::FindFirstFileExW(query.c_str(), FindExInfoBasic,
                                      &level.found, FindExSearchNameMatch,
                                      nullptr, FIND_FIRST_EX_LARGE_FETCH);
    if (level.search == INVALID_HANDLE_VALUE) {
      return {DirectoryStep::kOpenFailed, static_cast<int>(::GetLastError())};
    }
    levels_.push_back(std::move(level));
    return {};
  }

  // Adds the entry that the search found last, unless it is pruned.
  void Add(Level& level, DirectoryEntries& entries) {
    const WIN32_FIND_DATAW& found = level.found;
    std::wstring_view name = found.cFileName;
    if (name == L"." || name == L"..") return;
    DirectoryEntry entry;
    entry.directory =
        (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0 &&
        (found.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0;
    std::optional<std::string> bytes = ToListingBytes(name);
    std::string matching, shown;
    if (bytes) {
      entry.name = *bytes;
    } else {
      matching = MatchingForm(name);
      shown = ShownWide(name);
      entry.name = matching;
      entry.shown = shown;
      entry.uncarriable = true;
    }
    if (const PruneRule& rule = EntryPruning();
        !rule.empty() &&
        rule.Prunes(level.below, entry.name, entry.directory, prune_room_)) {
      return;
    }
    if (entry.directory) {
      entry.id = level.names.size();
      level.names.emplace_back(name);
    }
    entries.Add(entry);
  }

  std::wstring top_;
  std::vector<Level> levels_;
  std::string prune_room_;
};

}  // namespace

bool StayOnCurrentDevice() {
  return true;
}

std::unique_ptr<DirectoryReader> NewDirectoryReader(std::size_t) {
  return std::make_unique<FindReader>();
}

}  // namespace kelto
