// End to end, the data area's size as KELTO_DATA_AREA chooses it: the fixed
// area unchanged without the variable, the unlimited one on a real tree and
// on listings far beyond the fixed one, the host's own memory as its limit,
// and values the variable does not take refused before anything is done.
#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "listing_model.h"
#include "posix_support.h"
#include "run_kelto.h"
#include "test_support.h"

namespace kelto {
namespace {

using namespace testing;

constexpr const char* kUnlimited = "KELTO_DATA_AREA=unlimited";

RunOptions WithSetting(const std::string& setting) {
  RunOptions options;
  if (!setting.empty()) options.env = {setting};
  return options;
}

std::string Lines(const std::vector<std::string>& lines) {
  std::string bytes;
  for (const std::string& line : lines) bytes += line + "\r\n";
  return bytes;
}

// The built-in SORT's order: bytes unsigned with a-z taken as A-Z, lines
// equal that way by their own bytes, a prefix first.
bool SortsBefore(const std::string& a, const std::string& b) {
  auto folded = [](std::string text) {
    for (char& c : text) {
      if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    }
    return text;
  };
  const std::string x = folded(a), y = folded(b);
  return x != y ? x < y : a < b;
}

// Every entry in and below `dir` with its host path, directories entered
// only when they are real ones.
void WalkTree(const std::string& dir,
              std::vector<std::pair<std::string, std::string>>& entries) {
  DIR* stream = ::opendir(dir.c_str());
  ASSERT_NE(stream, nullptr) << dir;
  while (dirent* entry = ::readdir(stream)) {
    const std::string name = entry->d_name;
    if (name == "." || name == "..") continue;
    const std::string path = dir + "/" + name;
    entries.emplace_back(name, path);
    struct stat info;
    ASSERT_EQ(::lstat(path.c_str(), &info), 0);
    if (S_ISDIR(info.st_mode)) WalkTree(path, entries);
  }
  ::closedir(stream);
}

// What a whole run appends to KELTO.LST for the tree at `top` as it stands:
// per pass, the entries of that initial in either case, in SORT's order,
// through the report's model.
std::string ListFileModel(const std::string& top) {
  std::vector<std::pair<std::string, std::string>> entries;
  WalkTree(top, entries);
  std::string list;
  for (char initial : kInitials) {
    std::vector<std::string> listing;
    for (const auto& [name, path] : entries) {
      const char first = name[0] >= 'a' && name[0] <= 'z'
                             ? static_cast<char>(name[0] - 'a' + 'A')
                             : name[0];
      if (first == initial) listing.push_back(Dos(path));
    }
    std::sort(listing.begin(), listing.end(), SortsBefore);
    list += ReportModel(listing);
  }
  return list;
}

// Empty files in `dir` named as `names` lists them.
void MakeEmptyFiles(const std::string& dir,
                    const std::vector<std::string>& names) {
  const int at = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY);
  ASSERT_GE(at, 0) << dir;
  for (const std::string& name : names) {
    const int fd =
        ::openat(at, name.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0644);
    ASSERT_GE(fd, 0) << name;
    ::close(fd);
  }
  ::close(at);
}

TEST(DataAreaSettingTest, TheUnlimitedAreaListsARealTreeFarBeyondTheFixedOne) {
  // 40 directories that no pass lists, each with 750 files over the
  // initials A, a, B, b, C and 7 whose names recur in about five of them,
  // and a directory Sub of 50 more: some 32,000 entries, 10,000 in the A
  // pass alone.
  TempDir tree;
  const std::string kInitialsUsed = "AaBbC7";
  char name[32];
  for (int d = 0; d < 40; ++d) {
    std::snprintf(name, sizeof name, "_d%02d", d);
    const std::string dir = tree / name;
    ASSERT_EQ(::mkdir(dir.c_str(), 0755), 0);
    std::vector<std::string> names;
    for (int k = 0; k < 750; ++k) {
      std::snprintf(name, sizeof name, "%c%04d", kInitialsUsed[k % 6],
                    (k / 6 * 13 + d) % 1000);
      names.push_back(name);
    }
    MakeEmptyFiles(dir, names);
    ASSERT_EQ(::mkdir((dir + "/Sub").c_str(), 0755), 0);
    names.clear();
    for (int k = 0; k < 50; ++k) {
      std::snprintf(name, sizeof name, "B%04d", (k * 7 + d) % 300);
      names.push_back(name);
    }
    MakeEmptyFiles(dir + "/Sub", names);
  }

  Outcome fixed = RunKelto(tree.path(), {});
  EXPECT_EQ(fixed.out, ProgressLine('A') + FailureLine(14));
  // The A pass's walk saw the names of the directories _d00 to _d39, which
  // no pass of letters and digits looks at: the way out takes -a too.
  EXPECT_EQ(fixed.err,
            "kelto: the listing of the A pass does not fit in the data area "
            "of 57,664 bytes; run again as: kelto -u -a\n");
  EXPECT_EQ(fixed.status, 14);

  Outcome run = RunKelto(tree.path(), WithSetting(kUnlimited));
  EXPECT_EQ(run.out, kCompleteRun);
  EXPECT_EQ(run.err, "");
  EXPECT_EQ(run.status, 0);
  const std::string list = ReadFile(tree / "KELTO.LST");
  EXPECT_GT(list.size(), 1000000u);
  EXPECT_TRUE(list == ListFileModel(tree.path()))
      << "KELTO.LST differs from the model";
}

// 20,000 lines whose names recur in threes and fours.
std::vector<std::string> TwentyThousandLines() {
  std::vector<std::string> lines;
  for (int k = 0; k < 20000; ++k) {
    lines.push_back("\\" + std::to_string(k) + "\\N" +
                    std::to_string(k % 6000));
  }
  return lines;
}

// A path of 40,000 bytes, a key of 39,999, and a short path with the name
// of the long one.
std::vector<std::string> LongPaths() {
  return {"\\" + std::string(39994, 'x') + "\\LONG",
          "\\" + std::string(39999, 'Z'), "\\y\\LONG"};
}

struct ListingCase {
  const char* what;
  std::vector<std::string> lines;
  int fixed_failure;
};

TEST(DataAreaSettingTest, ListingsBeyondTheFixedAreaCompleteInTheUnlimitedOne) {
  const ListingCase kCases[] = {
      {"20,000 lines", TwentyThousandLines(), 9},
      {"a path of 40,000 bytes", LongPaths(), 14},
  };
  for (const ListingCase& c : kCases) {
    for (const std::string setting : {"", kUnlimited}) {
      ScriptedRun scripted;
      scripted.Listing('A', Lines(c.lines))
          .Listing('B', CrLf({"File not found"}));
      Outcome run = scripted.Go(WithSetting(setting));
      const std::string what = std::string(c.what) + " " + setting;
      const std::string list = ReadFile(scripted.tree() / "KELTO.LST");
      if (setting.empty()) {
        EXPECT_EQ(run.out, ProgressLine('A') + FailureLine(c.fixed_failure))
            << what;
        EXPECT_EQ(run.err, NoRoomNote('A')) << what;
        EXPECT_EQ(run.status, c.fixed_failure) << what;
        EXPECT_EQ(list, "") << what;
      } else {
        EXPECT_EQ(run.out, kCompleteRun) << what;
        EXPECT_EQ(run.err, "") << what;
        EXPECT_EQ(run.status, 0) << what;
        EXPECT_FALSE(list.empty()) << what;
        EXPECT_TRUE(list == ReportModel(c.lines)) << what;
      }
    }
  }
}

struct SettingCase {
  std::string setting;  // "" for none at all
  long lines;
  int failure;
};

TEST(DataAreaSettingTest, WithoutAValueTheFixedAreaFailsAtItsEdgeAsBefore) {
  const SettingCase kCases[] = {
      {"", 14287, 0},
      {"", 14288, 7},
      {"KELTO_DATA_AREA=", 14287, 0},
      {"KELTO_DATA_AREA=", 14288, 7},
      {"KELTO_DATA_AREA=Unlimited", 14288, 0},
      {"KELTO_DATA_AREA=UNLIMITED", 16383, 0},
  };
  for (const SettingCase& c : kCases) {
    ScriptedRun scripted;
    scripted.Listing('A', EmptyLines(c.lines));
    Outcome run = scripted.Go(WithSetting(c.setting));
    const std::string what = c.setting + " " + std::to_string(c.lines);
    EXPECT_EQ(run.out, c.failure == 0
                           ? kCompleteRun
                           : ProgressLine('A') + FailureLine(c.failure))
        << what;
    EXPECT_EQ(run.err, c.failure == 0 ? "" : NoRoomNote('A')) << what;
    EXPECT_EQ(run.status, c.failure) << what;
  }
}

// The way out names the command to run again, with the operand as the
// shell takes it back: plain, or in single quotes with each quote escaped.
TEST(DataAreaSettingTest, TheHintNamesTheOperandAsTheShellTakesItBack) {
  struct Case {
    std::string dir;     // the tree, below the directory kelto starts in
    std::string quoted;  // the operand as the hint writes it
  };
  const Case kCases[] = {
      {"plain_dir.1", "plain_dir.1"}, {"a-b+c=d:e,f@g%h", "a-b+c=d:e,f@g%h"},
      {"my dir", "'my dir'"},         {"it's", "'it'\\''s'"},
      {"$HOME", "'$HOME'"},
  };
  for (const Case& c : kCases) {
    TempDir start;
    TempDir script;
    ASSERT_EQ(::mkdir((start / c.dir).c_str(), 0755), 0);
    WriteFile(script / "A.listing", EmptyLines(14288));
    RunOptions options = WithSetting("");
    options.comspec = KELTO_TEST_INTERPRETER;
    options.script = script.path();
    options.args = {c.dir};
    Outcome run = RunKelto(start.path(), options);
    EXPECT_EQ(run.out, ProgressLine('A') + FailureLine(7)) << c.dir;
    EXPECT_EQ(run.err, NoRoomNote('A', c.quoted)) << c.dir;
    EXPECT_EQ(run.status, 7) << c.dir;
  }
}

TEST(DataAreaSettingTest, AnyOtherValueIsRefusedBeforeAnythingIsDone) {
  for (const std::string value : {"yes", "unlimited ", "0", "57664", "fixed"}) {
    ScriptedRun scripted;
    WriteFile(scripted.tree() / "KELTO.LST", "kept\r\n");
    scripted.Listing('A', CrLf({"\\1\\N", "\\2\\N"}));
    Outcome run = scripted.Go(WithSetting("KELTO_DATA_AREA=" + value));
    EXPECT_EQ(run.out, "") << value;
    EXPECT_EQ(run.err,
              "kelto: KELTO_DATA_AREA takes \"unlimited\" (in any letter "
              "case), or no value for the data area of 57,664 bytes\n")
        << value;
    EXPECT_EQ(run.status, 2) << value;
    EXPECT_EQ(ReadFile(scripted.tree() / "KELTO.LST"), "kept\r\n") << value;
    EXPECT_FALSE(Exists(scripted.tree() / "KELTO.TMP")) << value;
    EXPECT_FALSE(Exists(scripted.script() / "commands.log"))
        << value << ": the interpreter ran";
  }
}

TEST(DataAreaSettingTest, TheHostsOwnMemoryIsTheUnlimitedAreasLimit) {
  if (kSanitized) {
    GTEST_SKIP() << "the sanitizer's shadow memory needs more address space "
                    "than any limit that would show the fault";
  }
  // Four million empty lines, 8 MB of listing, ask for a table of 128 MB
  // of slots; 64 MB of address space cannot hold it.
  ScriptedRun scripted;
  scripted.Listing('A', EmptyLines(4000000));
  RunOptions options = WithSetting(kUnlimited);
  options.address_space_limit = 64L << 20;
  Outcome run = scripted.Go(options);
  EXPECT_EQ(run.out, ProgressLine('A'));
  EXPECT_EQ(run.err,
            "kelto: Out of memory: the host has no memory left (failure 7)\n");
  EXPECT_EQ(run.status, 7);
  // Its record says so, for the view.
  RunOptions view;
  view.args = {"--groups", "-m"};
  const Outcome groups = RunKelto(scripted.tree().path(), view);
  if (groups.err.empty()) return;  // a file system without attributes
  EXPECT_EQ(groups.status, 1);
  EXPECT_EQ(groups.err.rfind("kelto: KELTO.LST in '.' is partial: its run ran "
                             "out of memory in the A pass (status 7); run it "
                             "again: kelto -u",
                             0),
            0u)
      << groups.err;
}

}  // namespace
}  // namespace kelto
