// DIR's walk: every outcome of the host's reading classified into the
// messages and failures of the run, from a fake reader; and on disk, a
// directory that vanishes or refuses its read between its open and its
// read, and one whose parent moves while the walk is below it.
#include "interpreter/directory_walk.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <map>
#include <new>
#include <string>
#include <vector>

#include "interpreter/posix/testing.h"
#include "interpreter/testing.h"
#include "platform/diagnostics.h"
#include "platform/failure.h"
#include "posix_support.h"
#include "test_support.h"
#include "walk_threads.h"

namespace kelto {
namespace {

using testing::Dos;
using testing::InDirectory;
using testing::MakeTree;
using testing::TempDir;

// A tree in memory, read through the reader's steps: each directory by its
// path from the top ("" for the top, "a/b" below it), with its entries in
// the order read and what its open, its read and the finding of it again on
// the way up give.
struct FakeDirectory {
  std::vector<std::string> files;
  std::vector<std::string> directories;
  DirectoryOutcome open;
  DirectoryOutcome read;
  DirectoryOutcome found_again;
};

class FakeReader final : public DirectoryReader {
 public:
  FakeReader(std::map<std::string, FakeDirectory> tree, std::string top,
             int top_err = 0)
      : tree_(std::move(tree)), top_(std::move(top)), top_err_(top_err) {}

  bool Top(TopPath& top, int& err) override {
    err = top_err_;
    top.path = top_;
    top.separator = '/';
    return top_err_ == 0;
  }
  DirectoryOutcome OpenTop() override { return Open(""); }
  DirectoryOutcome OpenChild(const DirectoryEntry& entry) override {
    const std::string& above = open_.back();
    return Open(above.empty() ? std::string(entry.name)
                              : above + "/" + std::string(entry.name));
  }
  DirectoryOutcome Read(DirectoryEntries& entries) override {
    entries.clear();
    // Read entry by entry: a failed read has read them all first.
    const FakeDirectory& directory = tree_.at(open_.back());
    for (const std::string& name : directory.files) {
      entries.Add({name, {}, 0, false, false, 0});
    }
    for (const std::string& name : directory.directories) {
      entries.Add({name, {}, 1, true, false, 0});
    }
    return directory.read;
  }
  DirectoryOutcome CloseInnermost() override {
    open_.pop_back();
    return open_.empty() ? DirectoryOutcome{}
                         : tree_.at(open_.back()).found_again;
  }

 private:
  DirectoryOutcome Open(const std::string& path) {
    const DirectoryOutcome outcome = tree_.at(path).open;
    if (outcome.step == DirectoryStep::kDone) open_.push_back(path);
    return outcome;
  }

  std::map<std::string, FakeDirectory> tree_;
  std::string top_;
  int top_err_;
  std::vector<std::string> open_;
};

constexpr const char* kRanOutOfMemory = "(the host's memory ran out)";

struct Walked {
  std::vector<std::string> lines;
  std::string named;  // the standard error
  int failure = 0;
  std::string detail;
};

Walked WalkFake(std::map<std::string, FakeDirectory> tree,
                const std::string& pattern, std::string top = "/t",
                int top_err = 0) {
  Walked walked;
  ::testing::internal::CaptureStderr();
  try {
    Lines lines = WalkWith(PlainTraversal(std::make_unique<FakeReader>(
                               std::move(tree), std::move(top), top_err)),
                           pattern, true);
    for (std::size_t k = 0; k < lines.size(); ++k) {
      walked.lines.emplace_back(lines[k]);
    }
  } catch (const Failure& failure) {
    walked.failure = failure.number;
    walked.detail = failure.detail;
  } catch (const std::bad_alloc&) {
    // Ends the run as the host's memory running out ends it.
    walked.failure = kOutOfMemory;
    walked.detail = kRanOutOfMemory;
  }
  walked.named = ::testing::internal::GetCapturedStderr();
  return walked;
}

// The top holds Afile and the directories _a and _sub; _sub holds Bfile and
// _deep, which holds Cfile.
std::map<std::string, FakeDirectory> FakeTree() {
  return {{"", {{"Afile"}, {"_a", "_sub"}, {}, {}, {}}},
          {"_a", {{}, {}, {}, {}, {}}},
          {"_sub", {{"Bfile"}, {"_deep"}, {}, {}, {}}},
          {"_sub/_deep", {{"Cfile"}, {}, {}, {}, {}}}};
}

// What an index of kept entries hands a pattern that begins with a plain
// byte: every directory, and every other entry whose first byte folds to
// the pattern's, each with its place, in the order read; built once, it
// serves every initial, and entries added after it are indexed afresh.
TEST(DirectoryWalkTest, TheIndexOfKeptEntriesHandsOverWhatAPatternMayTake) {
  const std::string kFirsts = "aAbBzZ_.1\x01\xc3\xe9~";
  std::uint32_t seed = 7;
  const auto next = [&seed] { return seed = seed * 1103515245u + 12345u; };
  for (int round = 0; round < 200; ++round) {
    DirectoryEntries entries;
    std::vector<DirectoryEntry> added;
    std::vector<std::string> names;
    const std::size_t count = next() % 40;
    names.reserve(count + 1);  // the entries hold views of them
    for (std::size_t k = 0; k < count; ++k) {
      names.push_back(std::string(1, kFirsts[(next() >> 8) % kFirsts.size()]) +
                      std::to_string(k));
    }
    for (std::size_t k = 0; k < count; ++k) {
      DirectoryEntry entry;
      entry.name = names[k];
      entry.directory = (next() >> 9) % 3 == 0;
      entry.id = k;
      entry.index = k;
      entries.Add(entry);
      added.push_back(entry);
    }
    // Every initial twice (the index made, then used); then once more
    // after an entry is added.
    for (int pass = 0; pass < 3; ++pass) {
      if (pass == 2) {
        DirectoryEntry late;
        names.push_back("a-late");
        late.name = names.back();
        late.index = added.size();
        entries.Add(late);
        added.push_back(late);
      }
      for (char initial : kFirsts) {
        std::vector<std::pair<std::size_t, std::string>> expected, got;
        for (const DirectoryEntry& entry : added) {
          if (entry.directory ||
              AsciiUpper(entry.name[0]) == AsciiUpper(initial)) {
            expected.emplace_back(entry.index, std::string(entry.name));
          }
        }
        entries.ForEachDirectoryOrInitial(
            initial, [&](const DirectoryEntry& entry) {
              got.emplace_back(entry.index, std::string(entry.name));
              EXPECT_EQ(entry.directory, added[entry.index].directory);
              if (entry.directory) {
                EXPECT_EQ(entry.id, added[entry.index].id);
              }
            });
        EXPECT_EQ(got, expected)
            << "round " << round << ", initial " << static_cast<int>(initial);
      }
    }
  }
}

TEST(DirectoryWalkTest, ListsEachDirectoryThenWalksItsSubdirectoriesInOrder) {
  const Walked walked = WalkFake(FakeTree(), "*");
  EXPECT_EQ(walked.failure, 0) << walked.detail;
  EXPECT_EQ(walked.named, "");
  EXPECT_EQ(walked.lines,
            (std::vector<std::string>{"\\t\\Afile", "\\t\\_a", "\\t\\_sub",
                                      "\\t\\_sub\\Bfile", "\\t\\_sub\\_deep",
                                      "\\t\\_sub\\_deep\\Cfile"}));
  EXPECT_EQ(WalkFake(FakeTree(), "?FILE").lines,
            (std::vector<std::string>{"\\t\\Afile", "\\t\\_sub\\Bfile",
                                      "\\t\\_sub\\_deep\\Cfile"}));
}

TEST(DirectoryWalkTest, EveryOutcomeOfTheReadingEndsAsItsKindSays) {
  const std::vector<std::string> kOutside = {"\\t\\Afile", "\\t\\_a",
                                             "\\t\\_sub"};
  struct Case {
    const char* what;
    std::string directory;  // whose outcome is set
    DirectoryOutcome FakeDirectory::*step;
    DirectoryOutcome outcome;
    int failure;        // 0: the walk goes on, and lists kOutside
    std::string named;  // what the standard error holds; "" for nothing
  };
  const std::string left_out = "; its contents are left out\n";
  const Case kCases[] = {
      {"gone before its open",
       "_sub",
       &FakeDirectory::open,
       {DirectoryStep::kOpenFailed, ENOENT},
       0,
       ""},
      {"replaced by a file",
       "_sub",
       &FakeDirectory::open,
       {DirectoryStep::kOpenFailed, ENOTDIR},
       0,
       ""},
      {"replaced by a link",
       "_sub",
       &FakeDirectory::open,
       {DirectoryStep::kOpenFailed, ELOOP},
       0,
       ""},
      {"gone between its open and its read",
       "_sub",
       &FakeDirectory::read,
       {DirectoryStep::kReadFailed, ENOENT},
       0,
       ""},
      {"its open refused",
       "_sub",
       &FakeDirectory::open,
       {DirectoryStep::kOpenFailed, EACCES},
       0,
       "kelto: DIR: cannot read directory /t/_sub: " + ErrorText(EACCES) +
           left_out},
      {"its read refused",
       "_sub",
       &FakeDirectory::read,
       {DirectoryStep::kReadFailed, EPERM},
       0,
       "kelto: DIR: cannot read directory /t/_sub: " + ErrorText(EPERM) +
           left_out},
      {"one of its own ancestors",
       "_sub",
       &FakeDirectory::open,
       {DirectoryStep::kCycle, 0},
       0,
       "kelto: DIR: directory /t/_sub is one of its own ancestors; not "
       "walked again\n"},
      {"a fault at its open",
       "_sub",
       &FakeDirectory::open,
       {DirectoryStep::kOpenFailed, EIO},
       57,
       ""},
      {"a fault while it is read",
       "_sub",
       &FakeDirectory::read,
       {DirectoryStep::kReadFailed, EIO},
       57,
       ""},
      {"no descriptor left",
       "_sub",
       &FakeDirectory::open,
       {DirectoryStep::kNoDescriptor, EMFILE},
       67,
       ""},
      {"the top gone while it is read",
       "",
       &FakeDirectory::read,
       {DirectoryStep::kReadFailed, ENOENT},
       57,
       ""},
      {"the top gone before its open",
       "",
       &FakeDirectory::open,
       {DirectoryStep::kOpenFailed, ENOENT},
       0,
       ""},
      {"lost after a move",
       "_sub",
       &FakeDirectory::found_again,
       {DirectoryStep::kLost, ENOENT},
       76,
       ""},
      {"no descriptor to find it again",
       "_sub",
       &FakeDirectory::found_again,
       {DirectoryStep::kNoDescriptor, EMFILE},
       67,
       ""},
      // Below the top, what says nothing of the device or of kelto leaves
      // the directory out: a /proc directory whose process has just ended,
      // a stale handle, a file system that cannot be read so.
      {"an invalid read (a process that ended)",
       "_sub",
       &FakeDirectory::read,
       {DirectoryStep::kReadFailed, EINVAL},
       0,
       "kelto: DIR: cannot read directory /t/_sub: " + ErrorText(EINVAL) +
           left_out},
      {"no such process at its open",
       "_sub",
       &FakeDirectory::open,
       {DirectoryStep::kOpenFailed, ESRCH},
       0,
       "kelto: DIR: cannot read directory /t/_sub: " + ErrorText(ESRCH) +
           left_out},
      {"a stale handle at its read",
       "_sub",
       &FakeDirectory::read,
       {DirectoryStep::kReadFailed, ESTALE},
       0,
       "kelto: DIR: cannot read directory /t/_sub: " + ErrorText(ESTALE) +
           left_out},
      {"an open the file system cannot do",
       "_sub",
       &FakeDirectory::open,
       {DirectoryStep::kOpenFailed, EOPNOTSUPP},
       0,
       "kelto: DIR: cannot read directory /t/_sub: " + ErrorText(EOPNOTSUPP) +
           left_out},
      {"a bad message from the device",
       "_sub",
       &FakeDirectory::read,
       {DirectoryStep::kReadFailed, EBADMSG},
       57,
       ""},
      {"no memory for its read",
       "_sub",
       &FakeDirectory::read,
       {DirectoryStep::kReadFailed, ENOMEM},
       kOutOfMemory,
       ""},
      {"no memory for its open",
       "_sub",
       &FakeDirectory::open,
       {DirectoryStep::kOpenFailed, ENOMEM},
       kOutOfMemory,
       ""},
      {"no memory for the top's open",
       "",
       &FakeDirectory::open,
       {DirectoryStep::kOpenFailed, ENOMEM},
       kOutOfMemory,
       ""},
      {"no descriptor for its read",
       "_sub",
       &FakeDirectory::read,
       {DirectoryStep::kReadFailed, EMFILE},
       67,
       ""},
      {"no descriptor in the system for its open",
       "_sub",
       &FakeDirectory::open,
       {DirectoryStep::kOpenFailed, ENFILE},
       67,
       ""},
      // The top keeps its failures.
      {"an invalid read of the top",
       "",
       &FakeDirectory::read,
       {DirectoryStep::kReadFailed, EINVAL},
       57,
       ""},
      {"no such process at the top's open",
       "",
       &FakeDirectory::open,
       {DirectoryStep::kOpenFailed, ESRCH},
       57,
       ""},
  };
  const std::map<int, std::string> kDetails = {
      {kOutOfMemory, kRanOutOfMemory},
      {57, "DIR: cannot read "},
      {67, "DIR: no descriptor is left to open directory /t/_sub"},
      {76,
       "DIR: directory /t/_sub moved during the listing and cannot be "
       "found again"}};
  for (const Case& c : kCases) {
    std::map<std::string, FakeDirectory> tree = FakeTree();
    tree[c.directory].*c.step = c.outcome;
    const Walked walked = WalkFake(tree, "*");
    EXPECT_EQ(walked.failure, c.failure) << c.what << ": " << walked.detail;
    EXPECT_EQ(walked.named, c.named) << c.what;
    if (c.failure != 0) {
      EXPECT_EQ(walked.detail.rfind(kDetails.at(c.failure), 0), 0u)
          << c.what << ": " << walked.detail;
    } else if (c.directory.empty()) {
      EXPECT_TRUE(walked.lines.empty()) << c.what;
    } else {
      EXPECT_EQ(walked.lines, kOutside) << c.what;
    }
  }
}

TEST(DirectoryWalkTest, TheTwoFaultsOfTheReadingKeepTheirOwnTexts) {
  std::map<std::string, FakeDirectory> tree = FakeTree();
  tree["_sub"].open = {DirectoryStep::kOpenFailed, EIO};
  EXPECT_EQ(WalkFake(tree, "*").detail,
            "DIR: cannot read directory /t/_sub: " + ErrorText(EIO));
  tree = FakeTree();
  tree["_sub"].read = {DirectoryStep::kReadFailed, EIO};
  EXPECT_EQ(WalkFake(tree, "*").detail,
            "DIR: cannot read all of directory /t/_sub: " + ErrorText(EIO));
}

TEST(DirectoryWalkTest, WhatALineCannotCarryIsLeftOutAndNamedOnce) {
  std::map<std::string, FakeDirectory> tree = FakeTree();
  tree[""].files.push_back("A\nB");
  tree[""].directories.push_back("_x\\y");
  tree["_x\\y"] = {{"Inside"}, {}, {}, {}, {}};
  const Walked walked = WalkFake(tree, "A*");
  EXPECT_EQ(walked.lines, (std::vector<std::string>{"\\t\\Afile"}));
  EXPECT_EQ(walked.named,
            "kelto: DIR: left out /t/A\\x0AB: its name holds a byte that a "
            "listing line cannot carry\n"
            "kelto: DIR: left out /t/_x\\x5Cy: its name holds a byte that a "
            "listing line cannot carry\n");
  EXPECT_EQ(WalkFake(tree, "A*").named, "") << "named once per run";
  EXPECT_TRUE(WalkLeftOut());
}

TEST(DirectoryWalkTest, WhatAFaultyReadReadFirstIsNamedBeforeTheFailure) {
  std::map<std::string, FakeDirectory> tree = FakeTree();
  tree["_sub"].files.push_back("B\rC");
  tree["_sub"].read = {DirectoryStep::kReadFailed, EIO};
  const Walked walked = WalkFake(tree, "B*");
  EXPECT_EQ(walked.failure, 57);
  EXPECT_EQ(walked.named,
            "kelto: DIR: left out /t/_sub/B\\x0DC: its name holds a byte "
            "that a listing line cannot carry\n");
}

TEST(DirectoryWalkTest, ATopThatCannotBeListedListsNothingAndSaysWhy) {
  const Walked no_path = WalkFake(FakeTree(), "*", "", ENOENT);
  EXPECT_TRUE(no_path.lines.empty());
  EXPECT_EQ(no_path.named,
            "kelto: DIR: cannot find the path of the current directory: " +
                ErrorText(ENOENT) + "; nothing is listed\n");
  const Walked unlistable = WalkFake(FakeTree(), "*", "/t/a\rb");
  EXPECT_TRUE(unlistable.lines.empty());
  EXPECT_EQ(unlistable.named,
            "kelto: DIR: the current directory /t/a\\x0Db holds a byte that "
            "a listing line cannot carry; nothing is listed\n");
  EXPECT_EQ(WalkFake(FakeTree(), "Afile", "/").lines,
            (std::vector<std::string>{"\\Afile"}));
}

TEST(DirectoryWalkTest, AFakeTreeListsAsTheSameTreeOnDisk) {
  TempDir tree;
  MakeTree(tree, {"Afile", "_a/", "_sub/", "_sub/Bfile", "_sub/_deep/",
                  "_sub/_deep/Cfile"});
  std::vector<std::string> on_disk;
  {
    InDirectory in(tree.path());
    on_disk = ListEntries("*", true);
  }
  std::vector<std::string> fake = WalkFake(FakeTree(), "*", tree.path()).lines;
  // The host gives a directory's entries in an order of its own.
  std::sort(on_disk.begin(), on_disk.end());
  std::sort(fake.begin(), fake.end());
  EXPECT_EQ(fake, on_disk);
}

// On disk, through the seam between a directory's open and its read.
class BetweenOpenAndReadTest : public testing::WalkThreadsTest {
 protected:
  void TearDown() override {
    SetBetweenOpenAndRead({});
    WalkThreadsTest::TearDown();
  }

  // Calls `call` when the walk has opened the directory `path`.
  void When(const std::string& path, std::function<int()> call) {
    struct stat info;
    ASSERT_EQ(::stat(path.c_str(), &info), 0) << path;
    SetBetweenOpenAndRead([ino = info.st_ino, call](int fd) {
      struct stat opened;
      if (::fstat(fd, &opened) != 0 || opened.st_ino != ino) return 0;
      return call();
    });
  }
  std::vector<std::string> List(const std::string& pattern) {
    InDirectory in(tree.path());
    ::testing::internal::CaptureStderr();
    std::vector<std::string> lines = ListEntries(pattern, true);
    named = ::testing::internal::GetCapturedStderr();
    return lines;
  }

  TempDir tree;
  std::string named;
};

TEST_P(BetweenOpenAndReadTest,
       ADirectoryRemovedAfterItsOpenIsSilentlyNotWalked) {
  MakeTree(tree, {"_a/", "_a/_gone/", "_a/_gone/Afile", "_a/_gone/_below/",
                  "_a/Astays"});
  const std::string gone = tree / "_a/_gone";
  When(gone, [gone] {
    std::filesystem::remove_all(gone);
    return 0;
  });
  const std::string t = Dos(tree.path());
  std::vector<std::string> lines = List("*");
  std::sort(lines.begin(), lines.end());
  EXPECT_EQ(lines, (std::vector<std::string>{t + "\\_a", t + "\\_a\\Astays",
                                             t + "\\_a\\_gone"}));
  EXPECT_EQ(named, "");
}

TEST_P(BetweenOpenAndReadTest, ADirectoryWhoseReadIsRefusedIsLeftOutAndNamed) {
  MakeTree(tree, {"_a/", "_a/Ahidden", "Aseen"});
  When(tree / "_a", [] { return EACCES; });
  const std::string t = Dos(tree.path());
  std::vector<std::string> lines = List("A*");
  EXPECT_EQ(lines, (std::vector<std::string>{t + "\\Aseen"}));
  EXPECT_EQ(named, "kelto: DIR: cannot read directory " + tree.path() +
                       "/_a: " + ErrorText(EACCES) +
                       "; its contents are left out\n");
}

TEST_P(BetweenOpenAndReadTest, EachErrorOfARealReadEndsAsItsKindSays) {
  struct Case {
    int err;
    bool top;     // the top's read fails, else that of _a below it
    int failure;  // 0: _a is left out and named, the rest listed
  };
  const Case kCases[] = {
      {EINVAL, false, 0},
      {ESRCH, false, 0},
      {ESTALE, false, 0},
      {EIO, false, 57},
      {ENOMEM, false, kOutOfMemory},
      {EMFILE, false, 67},
      {EINVAL, true, 57},
      {ENOMEM, true, kOutOfMemory},
  };
  int k = 0;
  for (const Case& c : kCases) {
    const std::string what = ErrorText(c.err) + (c.top ? ", the top" : "");
    // A top of its own for each: nothing of it was read before.
    const std::string top = tree / ("top" + std::to_string(++k));
    MakeTree(tree, {"top" + std::to_string(k) + "/"});
    MakeTree(top, {"_a/", "_a/Ahidden", "Aseen"});
    const std::string t = Dos(top);
    When(c.top ? top : top + "/_a", [err = c.err] { return err; });
    InDirectory in(top);
    int failure = 0;
    std::vector<std::string> lines;
    ::testing::internal::CaptureStderr();
    try {
      lines = ListEntries("A*", true);
    } catch (const Failure& caught) {
      failure = caught.number;
    } catch (const std::bad_alloc&) {
      failure = kOutOfMemory;
    }
    named = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(failure, c.failure) << what;
    if (c.failure != 0) continue;
    EXPECT_EQ(lines, (std::vector<std::string>{t + "\\Aseen"})) << what;
    EXPECT_EQ(named, "kelto: DIR: cannot read directory " + top + "/_a: " +
                         ErrorText(c.err) + "; its contents are left out\n")
        << what;
  }
}

TEST_P(BetweenOpenAndReadTest, ATopRemovedBetweenItsOpenAndItsReadIsFailure57) {
  const std::string top = tree / "top";
  MakeTree(tree, {"top/", "top/Afile"});
  When(top, [top] {
    std::filesystem::remove_all(top);
    return 0;
  });
  InDirectory in(top);
  int failure = 0;
  try {
    ListEntries("*", true);
  } catch (const Failure& caught) {
    failure = caught.number;
  }
  EXPECT_EQ(failure, 57);
}

// Walks top/_a/_b/_c while _b moves from _a to _elsewhere as _c is opened,
// with only a few descriptors (so the ancestors are let go) or with the
// host's plenty. Exits with the failure's number, 0 when the listing named
// the file in _c by the path the walk began with, or 1 when it did not.
void WalkWhileAParentMoves(const std::string& top, bool few_descriptors) {
  MakeTree(top,
           {"_a/", "_a/_b/", "_a/_b/_c/", "_a/_b/_c/Cfile", "_elsewhere/"});
  struct stat c;
  if (::stat((top + "/_a/_b/_c").c_str(), &c) != 0) std::_Exit(2);
  const std::string from = top + "/_a/_b", to = top + "/_elsewhere/_b";
  SetBetweenOpenAndRead([&, moved = false](int fd) mutable {
    struct stat opened;
    if (!moved && ::fstat(fd, &opened) == 0 && opened.st_ino == c.st_ino) {
      moved = true;
      ::rename(from.c_str(), to.c_str());
    }
    return 0;
  });
  if (few_descriptors) {
    // Every descriptor below the highest one open is taken, and above it
    // room is left for what the walk's driver holds of its own and two
    // directories at a time (or one and ".." of it on the way up), so that
    // ancestors are let go on the way down.
    int highest = 0;
    for (int fd = 0; fd < 1024; ++fd) {
      if (::fcntl(fd, F_GETFD) != -1) highest = fd;
    }
    for (int fd; (fd = ::open("/dev/null", O_RDONLY)) < highest;) {
    }
    ::close(highest + 1);
    const auto limit = static_cast<rlim_t>(highest + 3 + kWalkOwnDescriptors);
    rlimit nofile{limit, limit};
    ::setrlimit(RLIMIT_NOFILE, &nofile);
  }
  InDirectory in(top);
  std::vector<std::string> lines;
  try {
    lines = ListEntries("C*", true);
  } catch (const Failure& failure) {
    std::fprintf(stderr, "%s\n", failure.detail.c_str());
    std::_Exit(failure.number);
  }
  const bool found = std::find(lines.begin(), lines.end(),
                               Dos(top) + "\\_a\\_b\\_c\\Cfile") != lines.end();
  std::_Exit(found ? 0 : 1);
}

// Each way of reading, but for the test of a descriptor limit below, which
// leaves threads no room: a walk left to choose reads on its own thread
// then.
class MovedDirectoryDeathTest : public testing::WalkThreadsTest {};

TEST_P(MovedDirectoryDeathTest, ADirectoryMovedDuringTheWalkIsWalkedThroughIt) {
  TempDir tree;
  EXPECT_EXIT(WalkWhileAParentMoves(tree.path(), false),
              ::testing::ExitedWithCode(0), "");
}

TEST(DirectoryWalkDeathTest, AnAncestorLetGoAndLostAfterAMoveIsFailure76) {
  TempDir tree;
  EXPECT_EXIT(WalkWhileAParentMoves(tree.path(), true),
              ::testing::ExitedWithCode(76),
              "DIR: directory .*_a moved during the listing and cannot be "
              "found again");
}

KELTO_FOR_EACH_WAY_OF_READING(BetweenOpenAndReadTest);
KELTO_FOR_EACH_WAY_OF_READING(MovedDirectoryDeathTest);

}  // namespace
}  // namespace kelto
