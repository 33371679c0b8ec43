// The kept tree: listings after every kind of change between two of them,
// held against a fresh walk, with change notification and with the status
// rule, and the status rule's time margin under coarse file times.
#include <fcntl.h>
#include <ftw.h>
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "interpreter/builtin_interpreter.h"
#include "interpreter/directory_reader.h"
#include "interpreter/directory_walk.h"
#include "interpreter/listing_ahead.h"
#include "interpreter/traversal.h"
#include "interpreter/linux/kept_tree_testing.h"
#include "interpreter/name_rules.h"
#include "interpreter/testing.h"
#include "posix_support.h"
#include "test_support.h"
#include "walk_threads.h"

namespace kelto {
namespace {

using testing::InDirectory;
using testing::MakeTree;
using testing::ReadFile;
using testing::RunUnprivileged;
using testing::TempDir;
using testing::WriteFile;

// The host's status, with a clock that runs ahead: every time read is
// settled, so the status rule judges by the status alone.
class ClockAhead final : public StatusSource {
 public:
  timespec Now() override {
    timespec now = HostStatusSource().Now();
    now.tv_sec += 10;
    return now;
  }
  bool StatusOfOpen(int fd, DirectoryStatus& status) override {
    return HostStatusSource().StatusOfOpen(fd, status);
  }
  bool StatusOf(int dir_fd, const char* path,
                DirectoryStatus& status) override {
    return HostStatusSource().StatusOf(dir_fd, path, status);
  }
};

struct Mode {
  const char* name;
  StatusSource* source;  // nullptr: change notification
};

ClockAhead clock_ahead;
const Mode kModes[] = {{"change notification", nullptr},
                       {"status rule", &clock_ahead}};

void RemoveTree(const std::string& path) {
  ::nftw(
      path.c_str(),
      [](const char* p, const struct stat*, int, struct FTW*) {
        return ::remove(p);
      },
      16, FTW_DEPTH | FTW_PHYS);
}

void MakeBaseTree(const std::string& top) {
  MakeTree(top,
           {"Top", "_a/", "_a/Bfile", "_a/_b/", "_a/_b/Afile", "_a/_b/_deep/",
            "_a/_b/_deep/Dfile", "_c/", "_c/Cfile", "_c/_d/", "_c/_d/Dfile"});
}

// The listing of every entry below `top` through the listing command, as a
// pass makes it, written outside the tree into `out`.
std::string List(const std::string& top, const std::string& out,
                 const std::string& pattern = "*") {
  InDirectory in(top);
  RunBuiltinCommand("DIR " + pattern + " /S /B |SORT > " + out);
  return ReadFile(out);
}

// The same listing from a walk that reads every directory.
std::string ListAfresh(const std::string& top, const std::string& out) {
  ForgetKeptTree();
  return List(top, out);
}

// The base tree in a fresh directory, listed once afresh with `source` (see
// UseStatusSource); its listings are written outside it.
struct ListedTree {
  explicit ListedTree(StatusSource* source) {
    UseStatusSource(source);
    MakeBaseTree(tree.path());
    first = Fresh();
  }
  std::string Kept(const std::string& pattern = "*") {
    return List(tree.path(), out / "listing", pattern);
  }
  std::string Fresh(const std::string& pattern = "*") {
    ForgetKeptTree();
    return List(tree.path(), out / "listing", pattern);
  }

  TempDir tree, out;
  std::string first;
};

struct Change {
  const char* what;
  std::function<void(const std::string& top)> make;
  std::string named;  // what the listing after it names on the standard error
};

std::function<void(const std::string&)> Renamed(std::string from,
                                                std::string to) {
  return [=](const std::string& t) {
    ::rename((t + "/" + from).c_str(), (t + "/" + to).c_str());
  };
}

const Change kChanges[] = {
    {"a new file deep down",
     [](const std::string& t) { WriteFile(t + "/_a/_b/_deep/Anew", ""); }, ""},
    {"a file removed",
     [](const std::string& t) { ::unlink((t + "/_a/_b/Afile").c_str()); }, ""},
    {"a file renamed", Renamed("_a/Bfile", "_a/Cfile"), ""},
    {"a file moved to another directory", Renamed("_a/_b/Afile", "_c/Afile"),
     ""},
    {"a directory renamed", Renamed("_a/_b", "_a/_z"), ""},
    {"a directory moved below another", Renamed("_a/_b", "_c/_d/_b"), ""},
    {"a new directory with entries",
     [](const std::string& t) {
       MakeTree(t, {"_c/_n/", "_c/_n/Nfile"});
     },
     ""},
    {"a directory removed with what is below",
     [](const std::string& t) { RemoveTree(t + "/_a/_b"); }, ""},
    {"a directory replaced by another of the same name",
     [](const std::string& t) {
       MakeTree(t, {"_a/_new/", "_a/_new/Other"});
       RemoveTree(t + "/_a/_b");
       ::rename((t + "/_a/_new").c_str(), (t + "/_a/_b").c_str());
     },
     ""},
    {"a file replaced by a directory of the same name",
     [](const std::string& t) {
       ::unlink((t + "/_a/Bfile").c_str());
       MakeTree(t, {"_a/Bfile/", "_a/Bfile/Inside"});
     },
     ""},
    {"a directory replaced by a symbolic link",
     [](const std::string& t) {
       RemoveTree(t + "/_c/_d");
       ::symlink("..", (t + "/_c/_d").c_str());
     },
     ""},
    {"KELTO.TMP written by a pass",
     [](const std::string& t) {
       InDirectory in(t);
       RunBuiltinCommand("DIR K* /S /B |SORT > KELTO.TMP");
     },
     ""},
    {"a name that a listing line cannot carry",
     [](const std::string& t) { WriteFile(t + "/_c/A\nB", ""); },
     "A\\x0AB: its name holds a byte"},
};

// Each test puts back what it set: the host's status with notification,
// and the kept tree's budget.
class KeptTreeTest : public testing::WalkThreadsTest {
 protected:
  void TearDown() override {
    LoosenNames({});
    PruneEntries(PruneRule());
    RefuseReaderNotifiers(false);
    RefuseFilesystemMarks(false);
    UseStatusSource(nullptr);
    LimitKeptTree(kKeptTreeBudget);
    WalkThreadsTest::TearDown();
  }
};

// Listed after a change by every pattern, and by patterns of one initial,
// whose walks pass over kept subtrees without such a name when nothing in
// them changed: of the initials of the names a change makes or takes away,
// and of none; then by each pattern again, from what that first walk after
// the change left.
TEST_P(KeptTreeTest, EveryChangeBetweenListingsIsListedAsAFreshWalkLists) {
  const char* const kPatterns[] = {"*", "A*", "D*", "I*", "N*", "O*", "Z*"};
  for (const Mode& mode : kModes) {
    UseStatusSource(mode.source);
    for (const Change& change : kChanges) {
      for (const std::string pattern : kPatterns) {
        const std::string what =
            std::string(mode.name) + ": " + change.what + ", " + pattern;
        ListedTree listed(mode.source);
        change.make(listed.tree.path());
        ::testing::internal::CaptureStderr();
        const std::string kept = listed.Kept(pattern);
        const std::string named = ::testing::internal::GetCapturedStderr();
        // What a later pattern names first is not this test's concern.
        ::testing::internal::CaptureStderr();
        std::vector<std::string> later;
        for (const std::string again : kPatterns) {
          later.push_back(listed.Kept(again));
        }
        const std::string fresh = listed.Fresh(pattern);
        std::vector<std::string> fresh_later;
        for (const std::string again : kPatterns) {
          fresh_later.push_back(listed.Fresh(again));
        }
        ::testing::internal::GetCapturedStderr();
        EXPECT_EQ(kept, fresh) << what;
        for (std::size_t k = 0; k < later.size(); ++k) {
          EXPECT_EQ(later[k], fresh_later[k])
              << what << ", then " << kPatterns[k];
        }
        if (pattern != "*") continue;
        if (change.named.empty()) {
          EXPECT_NE(listed.first, fresh)
              << what << ": the change shows in the listing";
        } else {
          EXPECT_NE(named.find(change.named), std::string::npos)
              << what << ": " << named;
        }
      }
    }
  }
}

TEST_P(KeptTreeTest, OnlyTheChangedDirectoryIsReadAgain) {
  if (::access("/proc/self/fd", F_OK) != 0) GTEST_SKIP() << "no /proc";
  for (const Mode& mode : kModes) {
    ListedTree listed(mode.source);
    EXPECT_EQ(DirectoriesReadByLastWalk(), 6u) << mode.name;
    listed.Kept();
    EXPECT_EQ(DirectoriesReadByLastWalk(), 0u) << mode.name;
    WriteFile(listed.tree / "_a/_b/Anew", "");
    EXPECT_NE(listed.Kept().find("\\_a\\_b\\Anew\r\n"), std::string::npos)
        << mode.name;
    EXPECT_EQ(DirectoriesReadByLastWalk(), 1u) << mode.name;
  }
}

// Served whole from the index of a tree in which nothing changed: a walk of
// one initial lists what a fresh walk lists, also of names equal under
// folding whose subtrees interleave in the sorted listing. A walk of an
// initial that has a name a line cannot carry, a walk after a change, and
// a walk of another current directory go directory by directory; the walk
// after a change leaves the index anew for the next.
TEST_P(KeptTreeTest,
       AnUnchangedTreeIsListedWholeFromItsIndexAsAFreshWalkLists) {
  ListedTree listed(nullptr);
  MakeTree(listed.tree.path(), {"A/", "a/", "A/ay", "a/ax", "A.b", "A_b",
                                "_c/_d/_e/", "_c/_d/_e/Deeper"});
  WriteFile(listed.tree / "_c/Q\nx", "");
  ::testing::internal::CaptureStderr();
  listed.Fresh();  // names the Q name, once for the run
  // Each listing's pattern, and whether its walk is served whole.
  const std::pair<std::string, bool> kListings[] = {
      {"A*", true}, {"a?b", true}, {"D*", true}, {"Z*", true},
      {"_*", true}, {"Q*", false}, {"T*", true},
  };
  for (const auto& [pattern, whole] : kListings) {
    const std::size_t before = WalksServedWhole();
    const std::string kept = listed.Kept(pattern);
    EXPECT_EQ(WalksServedWhole() - before, whole ? 1u : 0u) << pattern;
    EXPECT_EQ(DirectoriesReadByLastWalk(), 0u) << pattern;
    EXPECT_EQ(kept, listed.Fresh(pattern)) << pattern;
  }
  ::testing::internal::GetCapturedStderr();

  // A change: the next walk reads the directory changed; the one after it
  // is served whole again, with the change.
  WriteFile(listed.tree / "_c/_d/_e/Dnew", "");
  std::size_t before = WalksServedWhole();
  const std::string after_change = listed.Kept("D*");
  EXPECT_EQ(WalksServedWhole(), before);
  EXPECT_EQ(DirectoriesReadByLastWalk(), 1u);
  const std::string next = listed.Kept("A*");
  EXPECT_EQ(WalksServedWhole(), before + 1);
  EXPECT_NE(after_change.find("\\_c\\_d\\_e\\Dnew\r\n"), std::string::npos);
  EXPECT_EQ(after_change, listed.Fresh("D*"));
  EXPECT_EQ(next, listed.Fresh("A*"));

  // Another directory is current: it is read, not served from the index.
  TempDir other;
  MakeTree(other.path(), {"Apart/", "Apart/Alone"});
  listed.Kept("A*");
  before = WalksServedWhole();
  const std::string elsewhere = List(other.path(), listed.out / "other", "A*");
  EXPECT_EQ(WalksServedWhole(), before);
  EXPECT_NE(elsewhere.find("\\Apart\\Alone\r\n"), std::string::npos)
      << elsewhere;
}

// With --prune, a pruned directory is neither kept nor watched: a change in
// it is no change to the tree, whose walks are served whole from the index
// and list what a fresh walk with the same rule lists.
TEST_P(KeptTreeTest, APrunedDirectoryLeavesTheTreeServedWholeFromItsIndex) {
  PruneEntries(PruneRule({".git", "Abuild/*"}, kPosixViewPatterns, "/"));
  ListedTree listed(nullptr);
  MakeTree(listed.tree.path(), {"A/", "A/.git/", "A/.git/Ahead", "A/Abuild/",
                                "A/Abuild/Ao/", "A/Abuild/Ao/Aout", "A/Amain"});
  listed.Fresh();
  for (const std::string pattern : {"A*", "D*"}) listed.Kept(pattern);
  // Below the pruned directories: no walk reads anything again.
  WriteFile(listed.tree / "A/.git/Anew", "");
  WriteFile(listed.tree / "A/Abuild/Ao/Anew", "");
  const std::size_t before = WalksServedWhole();
  const std::string kept = listed.Kept("A*");
  EXPECT_EQ(WalksServedWhole(), before + 1);
  EXPECT_EQ(DirectoriesReadByLastWalk(), 0u);
  const std::string fresh = listed.Fresh("A*");
  PruneEntries(PruneRule());
  EXPECT_EQ(kept, fresh);
  EXPECT_NE(kept.find("\\A\\Amain\r\n"), std::string::npos) << kept;
  EXPECT_NE(kept.find("\\A\\Abuild\r\n"), std::string::npos) << kept;
  EXPECT_EQ(kept.find(".git"), std::string::npos) << kept;
  EXPECT_EQ(kept.find("Aout"), std::string::npos) << kept;
  EXPECT_EQ(kept.find("Anew"), std::string::npos) << kept;
}

// Under a loosening each name is in the pass of its key's initial, in the
// kept tree and its index too: the Kelvin sign folds to k, and its walks
// are served whole as a fresh walk lists them.
TEST_P(KeptTreeTest, UnderALooseningEachNameIsListedInThePassOfItsKey) {
  LoosenNames({true, false, false});
  ListedTree listed(nullptr);
  MakeTree(listed.tree.path(), {"A/", "A/\xE2\x84\xAA" "elvin", "A/kelvin"});
  listed.Fresh();
  listed.Kept("A*");
  const std::size_t before = WalksServedWhole();
  const std::string kept = listed.Kept("K*");
  EXPECT_EQ(WalksServedWhole(), before + 1);
  const std::string fresh = listed.Fresh("K*");
  const std::string exact_k = [&] {
    LoosenNames({});
    return listed.Fresh("K*");
  }();
  EXPECT_EQ(kept, fresh);
  EXPECT_NE(kept.find("\\A\\\xE2\x84\xAA" "elvin\r\n"), std::string::npos)
      << kept;
  EXPECT_NE(kept.find("\\A\\kelvin\r\n"), std::string::npos) << kept;
  EXPECT_EQ(exact_k.find("\xE2\x84\xAA"), std::string::npos) << exact_k;
}

// The inode numbers of the directories that each instance of change
// notification that the process holds open watches, one list per instance,
// read from its descriptor's information.
std::vector<std::vector<std::uint64_t>> WatchesByInstance() {
  std::vector<std::vector<std::uint64_t>> instances;
  for (int fd = 0; fd < 1024; ++fd) {
    char target[64] = {};
    const std::string link = "/proc/self/fd/" + std::to_string(fd);
    if (::readlink(link.c_str(), target, sizeof target - 1) <= 0 ||
        std::string(target) != "anon_inode:inotify") {
      continue;
    }
    const std::string info =
        ReadFile("/proc/self/fdinfo/" + std::to_string(fd));
    std::vector<std::uint64_t>& inodes = instances.emplace_back();
    for (std::size_t at = 0;
         (at = info.find("inotify wd:", at)) != std::string::npos; ++at) {
      const std::size_t ino = info.find(" ino:", at);
      inodes.push_back(std::stoull(info.substr(ino + 5), nullptr, 16));
    }
  }
  return instances;
}

std::uint64_t InodeOf(const std::string& path) {
  struct stat info {};
  EXPECT_EQ(::stat(path.c_str(), &info), 0) << path;
  return info.st_ino;
}

// Where the walk may read on threads, watches go to four instances of
// change notification, each directory to the one its inode number picks;
// when the other three are refused, the walk's own takes every watch, as on
// one thread. Either way each directory has one watch, also after it is
// read again, and a change below is seen at the next listing, which reads
// only the directory changed.
TEST_P(KeptTreeTest, WatchesGoToTheInstanceThatTheDirectorysInodePicks) {
  if (::access("/proc/self/fd", F_OK) != 0) GTEST_SKIP() << "no /proc";
  const bool threads = GetParam().threads > 1;
  RefuseFilesystemMarks(true);  // as root, one group of marks would do
  for (const bool refused : {false, true}) {
    const std::string what = refused ? "refused" : "made";
    RefuseReaderNotifiers(refused);
    ListedTree listed(nullptr);
    const std::size_t instances = threads && !refused ? 4 : 1;
    EXPECT_EQ(WatchesByInstance().size(), instances) << what;
    listed.Kept();
    EXPECT_EQ(DirectoriesReadByLastWalk(), 0u) << what;
    for (const char* made : {"_a/_b/_deep/Anew", "_c/_d/Anew", "Anew"}) {
      WriteFile(listed.tree / made, "");
      const std::string kept = listed.Kept();
      EXPECT_EQ(DirectoriesReadByLastWalk(), 1u) << what << ": " << made;
      EXPECT_EQ(kept, listed.Fresh()) << what << ": " << made;
      EXPECT_NE(kept.find("Anew\r\n"), std::string::npos) << what;
    }
    std::multiset<std::uint64_t> watched;
    for (const auto& inodes : WatchesByInstance()) {
      for (std::uint64_t ino : inodes) {
        watched.insert(ino);
        if (instances > 1) {
          EXPECT_EQ(ino % 4, inodes.front() % 4) << what << ": " << ino;
        }
      }
    }
    std::multiset<std::uint64_t> directories;
    for (const char* directory :
         {"", "/_a", "/_a/_b", "/_a/_b/_deep", "/_c", "/_c/_d"}) {
      directories.insert(InodeOf(listed.tree.path() + directory));
    }
    EXPECT_EQ(watched, directories) << what << ": one watch a directory";
  }
}

// Under file system marks (as root) every change anywhere on the tree's
// file system is an event: those of directories the walk never read are
// passed over. Busy writes beside the tree, between two walks, neither drop
// what was kept nor change what is listed; a change inside it still shows.
TEST_P(KeptTreeTest, BusyWritesBesideTheTreeNeitherForgetItNorChangeAListing) {
  ListedTree listed(nullptr);
  EXPECT_EQ(listed.Kept(), listed.first);
  TempDir beside;
  for (int round = 0; round < 3; ++round) {
    for (int k = 0; k < 3000; ++k) {
      const std::string name = beside / ("f" + std::to_string(k));
      WriteFile(name, "x");
      ::chmod(name.c_str(), 0600);
      if (k % 2 == 0) ::rename(name.c_str(), (name + ".moved").c_str());
    }
    ::system(("rm -rf '" + beside.path() + "'/*").c_str());
    const std::string kept = listed.Kept();
    EXPECT_EQ(DirectoriesReadByLastWalk(), 0u) << "round " << round;
    EXPECT_EQ(kept, listed.first) << "round " << round;
  }
  WriteFile(listed.tree / "_c/_d/Anew", "");
  const std::string kept = listed.Kept();
  EXPECT_EQ(DirectoriesReadByLastWalk(), 1u);
  EXPECT_EQ(kept, listed.Fresh());
}

// A directory's own status (its mode) changed: it and everything below it
// are read again, whether the file system is marked or each directory
// watched.
TEST_P(KeptTreeTest, ADirectorysOwnStatusChangedReadsItsSubtreeAgain) {
  ListedTree listed(nullptr);
  EXPECT_EQ(listed.Kept(), listed.first);
  ASSERT_EQ(::chmod((listed.tree / "_c").c_str(), 0700), 0);
  const std::string kept = listed.Kept();
  EXPECT_EQ(DirectoriesReadByLastWalk(), 2u) << "_c and _c/_d";
  EXPECT_EQ(kept, listed.Fresh());
}

// Once the run said that no walk follows, what tells of changes closes
// behind it; a walk that comes all the same keeps anew and misses nothing.
TEST_P(KeptTreeTest, AWalkAfterTheLastKeepsAnewAndMissesNoChange) {
  ListedTree listed(nullptr);
  EXPECT_EQ(listed.Kept(), listed.first);
  NoMoreWalks();
  WriteFile(listed.tree / "_c/_d/Anew", "");
  const std::string kept = listed.Kept();
  EXPECT_NE(kept.find("Anew\r\n"), std::string::npos);
  EXPECT_EQ(kept, listed.Fresh());
  EXPECT_EQ(listed.Kept(), kept);
  EXPECT_EQ(DirectoriesReadByLastWalk(), 0u) << "kept again";
}

// A pass served from the kept tree looks only at the directories and at the
// names its pattern's first byte can begin: what it lists is what a fresh
// walk gives, for every kind of pattern. (What it names keeps the order read
// by the index's own test.)
TEST_P(KeptTreeTest, EveryPatternOverKeptDirectoriesListsAsAFreshWalkLists) {
  TempDir tree, out;
  MakeTree(tree.path(),
           {"Apple",      "apple",  "_a/",         "_a/Avocado",
            "_a/banana",  "A dir/", "A dir/Apple", "a dir/",
            "a dir/_x",   "B/",     "B/b",         "B/B2/",
            "B/B2/apple", "1one",   "_x",          "\xc3\xa9t\xc3\xa9",
            "A\nB",       "Q\nR/",  "Q\nR/Apple",  "_a/K\nL/"});
  const std::string listing = out / "listing";
  const char* const kPatterns[] = {"A*", "a*", "B*", "_*",  "1*",  "\xc3\xa9*",
                                   "Q*", "K*", "*",  "?p*", "A*e", "*pple"};
  List(tree.path(), listing, "Z*");      // every directory kept
  ::testing::internal::CaptureStderr();  // the names left out, named once
  for (const char* pattern : kPatterns) {
    const std::string kept = List(tree.path(), listing, pattern);
    if (::access("/proc/self/fd", F_OK) == 0) {
      EXPECT_EQ(DirectoriesReadByLastWalk(), 0u) << pattern << ": served";
    }
    ForgetKeptTree();
    const std::string fresh = List(tree.path(), listing, pattern);
    EXPECT_EQ(kept, fresh) << pattern;
    List(tree.path(), listing, "Z*");  // kept again
  }
  ::testing::internal::GetCapturedStderr();
}

// The walk of names only reads a changed directory again and names
// nothing: a directory in it whose name a line cannot carry is named by the
// next listing that serves it, whatever its pattern.
TEST_P(KeptTreeTest, WhatOnlyTheWalkOfNamesReadIsNamedByTheNextListing) {
  struct Nothing final : NameSink {
    void Name(std::string_view, const DirectoryEntry&) override {}
    void Restart() override {}
  };
  TempDir tree, out;
  MakeTree(tree.path(), {"a/", "a/Apple"});
  const std::string listing = out / "listing";
  List(tree.path(), listing, "*");
  MakeTree(tree.path(), {"a/Q\nR/"});
  {
    InDirectory in(tree.path());
    Nothing sink;
    ::testing::internal::CaptureStderr();
    WalkNames(sink);
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
  }
  ::testing::internal::CaptureStderr();
  List(tree.path(), listing, "Z*");
  const std::string named = ::testing::internal::GetCapturedStderr();
  EXPECT_NE(named.find("/a/Q\\x0AR: its name holds a byte"), std::string::npos)
      << named;
}

TEST_P(KeptTreeTest, PastItsBudgetTheTreeIsWalkedAfreshAndListedTheSame) {
  LimitKeptTree(1000);  // a few directories' nodes
  ListedTree listed(nullptr);
  EXPECT_EQ(listed.Kept(), listed.first);
  EXPECT_EQ(DirectoriesReadByLastWalk(), 6u) << "walked afresh";
  WriteFile(listed.tree / "_a/_b/Anew", "");
  const std::string kept = listed.Kept();
  EXPECT_EQ(DirectoriesReadByLastWalk(), 6u) << "walked afresh";
  EXPECT_NE(kept.find("\\_a\\_b\\Anew\r\n"), std::string::npos);
  EXPECT_TRUE(WatchesByInstance().empty()) << "its watches gone";
  LimitKeptTree(kKeptTreeBudget);
  listed.Kept();
  listed.Kept();
  EXPECT_EQ(DirectoriesReadByLastWalk(), 0u) << "within the budget";
}

// Listings made ahead side by side share the room the budget leaves
// beside the tree and its index: from budgets where they pass it to one
// where all fit, every listing taken is the one a walk lists, and one that
// passed its room is not taken.
TEST_P(KeptTreeTest, ListingsMadeAheadWithinTheirRoomAreTheWalksListings) {
  TempDir tree;
  MakeTree(tree, {"Apple", "d/", "d/e/"});
  const std::vector<std::string> kPatterns = {"B*", "C*", "D*", "E*"};
  for (int k = 0; k < 300; ++k) {
    for (const char* initial : {"B", "C", "D", "E"}) {
      MakeTree(tree, {std::string(k % 2 ? "d/" : "d/e/") + initial +
                      std::to_string(k)});
    }
  }
  InDirectory in(tree.path());
  auto sorted_walk = [](std::string_view pattern) {
    Lines lines = WalkDirectories(pattern, true);
    SortAsSort(lines);
    return lines;
  };
  auto text = [](const Lines& lines) {
    std::string all;
    for (std::size_t k = 0; k < lines.size(); ++k) {
      all += lines[k];
      all += '\n';
    }
    return all;
  };
  std::vector<std::string> expected;
  for (const std::string& pattern : kPatterns) {
    expected.push_back(text(sorted_walk(pattern)));
  }
  bool passed_its_room = false;
  std::size_t taken = 0;
  for (std::size_t budget = 8 << 10; budget <= (8 << 20);
       budget += budget / 4) {
    LimitKeptTree(budget);
    WalkDirectories("A*", true);  // directory by directory: the tree sealed
    ListNextAhead(kPatterns, SortAsSort);
    taken = 0;
    for (std::size_t k = 0; k < kPatterns.size(); ++k) {
      if (!NextListingAhead(kPatterns[k])) break;
      const std::optional<ListingMade> made = TakeListingAhead(kPatterns[k]);
      if (!made) {
        passed_its_room = true;
        break;
      }
      EXPECT_EQ(text(made->lines), expected[k])
          << kPatterns[k] << ", budget " << budget;
      ++taken;
    }
    DropListingAhead();
  }
  EXPECT_TRUE(passed_its_room) << "no budget left too little room";
  EXPECT_EQ(taken, kPatterns.size()) << "the largest budget takes them all";
}

TEST_P(KeptTreeTest, AMountOverASubdirectoryIsSeen) {
  if (::geteuid() != 0) GTEST_SKIP() << "mounting a tmpfs needs root";
  for (const Mode& mode : kModes) {
    ListedTree listed(mode.source);
    const std::string below = listed.tree / "_c/_d";
    if (::mount("tmpfs", below.c_str(), "tmpfs", 0, "size=64k") != 0) {
      GTEST_SKIP() << "no tmpfs: " << std::strerror(errno);
    }
    WriteFile(below + "/Mounted", "");
    const std::string kept = listed.Kept();
    const std::string fresh = listed.Fresh();
    ::umount2(below.c_str(), MNT_DETACH);
    EXPECT_NE(fresh.find("\\_c\\_d\\Mounted\r\n"), std::string::npos);
    EXPECT_EQ(kept, fresh) << mode.name;
  }
}

TEST_P(KeptTreeTest, AMountElsewhereDoesNotMakeTheWalkReadAgain) {
  if (::geteuid() != 0) GTEST_SKIP() << "mounting a tmpfs needs root";
  for (const Mode& mode : kModes) {
    ListedTree listed(mode.source);
    TempDir elsewhere;
    if (::mount("tmpfs", elsewhere.path().c_str(), "tmpfs", 0, "size=64k") !=
        0) {
      GTEST_SKIP() << "no tmpfs: " << std::strerror(errno);
    }
    const std::string kept = listed.Kept();
    const std::size_t read = DirectoriesReadByLastWalk();
    ::umount2(elsewhere.path().c_str(), MNT_DETACH);
    EXPECT_EQ(kept, listed.first) << mode.name;
    EXPECT_EQ(read, 0u) << mode.name;
  }
}

struct Barrier {
  const char* what;
  std::function<void(const std::string& top)> make;
  std::string named;  // the directory whose contents are left out
};

// What a fresh walk may no longer enter: the kept tree below it is not used.
TEST_P(KeptTreeTest, ADirectoryMadeUnreadableIsLeftOutAsAFreshWalkLeavesItOut) {
  const Barrier kBarriers[] = {
      {"a directory made unreadable",
       [](const std::string& t) { ::chmod((t + "/_c/_d").c_str(), 0); },
       "/_c/_d:"},
      {"a directory that can no longer be searched",
       [](const std::string& t) { ::chmod((t + "/_a").c_str(), 0600); },
       "/_a/_b:"},
      {"a directory made readable again",
       [](const std::string& t) { ::chmod((t + "/_c/_d").c_str(), 0755); }, ""},
  };
  for (const Mode& mode : kModes) {
    for (const Barrier& barrier : kBarriers) {
      const std::string what = std::string(mode.name) + ": " + barrier.what;
      TempDir tree, out;
      ::chmod(tree.path().c_str(), 0777);
      ::chmod(out.path().c_str(), 0777);
      const std::string top = tree / "t";
      const bool again = barrier.named.empty();
      int status = RunUnprivileged([&] {
        ::mkdir(top.c_str(), 0755);
        MakeBaseTree(top);
        UseStatusSource(mode.source);
        const std::string listing = out / "listing";
        if (again) ::chmod((top + "/_c/_d").c_str(), 0);
        ListAfresh(top, listing);
        barrier.make(top);
        int saved = ::dup(2);
        int err = ::open((out / "named").c_str(), O_WRONLY | O_CREAT, 0644);
        ::dup2(err, 2);
        WriteFile(out / "kept", List(top, listing));
        ::dup2(saved, 2);
        WriteFile(out / "fresh", ListAfresh(top, listing));
      });
      ASSERT_EQ(status, 0) << what;
      EXPECT_EQ(ReadFile(out / "kept"), ReadFile(out / "fresh")) << what;
      const std::string named = ReadFile(out / "named");
      if (again) {
        EXPECT_NE(ReadFile(out / "kept").find("\\_c\\_d\\Dfile"),
                  std::string::npos)
            << what;
      } else {
        EXPECT_NE(named.find("cannot read directory"), std::string::npos)
            << what << ": " << named;
        EXPECT_NE(named.find(barrier.named), std::string::npos)
            << what << ": " << named;
      }
      ::chmod(top.c_str(), 0755);
    }
  }
}

// A file system whose times all read as one coarse tick, so that they tell
// nothing of a change, and a clock that the test sets.
class CoarseTimes final : public StatusSource {
 public:
  timespec Now() override { return now; }
  bool StatusOfOpen(int fd, DirectoryStatus& status) override {
    return HostStatusSource().StatusOfOpen(fd, status) && Coarsen(status);
  }
  bool StatusOf(int dir_fd, const char* path,
                DirectoryStatus& status) override {
    return HostStatusSource().StatusOf(dir_fd, path, status) && Coarsen(status);
  }
  // The clock `seconds` and `nanoseconds` after the tick.
  void After(time_t seconds, long nanoseconds) {
    now = {tick.tv_sec + seconds, nanoseconds};
  }

  timespec tick{1'700'000'000, 0};
  timespec now = tick;

 private:
  bool Coarsen(DirectoryStatus& status) const {
    status.mtime = tick;
    status.ctime = tick;
    return true;
  }
};

TEST_P(KeptTreeTest, ADirectoryChangedWithinTwoSecondsOfItsTimesIsReadAgain) {
  struct Case {
    time_t seconds;
    long nanoseconds;
    bool read_again;
  };
  const Case kCases[] = {
      {0, 0, true},  {1, 500'000'000, true}, {2, 0, true},
      {2, 1, false}, {3, 0, false},
  };
  CoarseTimes coarse;
  for (const Case& c : kCases) {
    const std::string what = "read " + std::to_string(c.seconds) + " s " +
                             std::to_string(c.nanoseconds) +
                             " ns after the times";
    coarse.After(c.seconds, c.nanoseconds);
    ListedTree listed(&coarse);
    WriteFile(listed.tree / "_a/_b/Anew", "");  // right after the read
    const std::string kept = listed.Kept();
    if (c.read_again) {
      EXPECT_EQ(DirectoriesReadByLastWalk(), 6u) << what;
      EXPECT_EQ(kept, listed.Fresh()) << what;
    } else {
      EXPECT_EQ(DirectoriesReadByLastWalk(), 0u) << what;
    }
  }
}

TEST_P(KeptTreeTest, ADirectoryReadWithinTheWindowIsReadAgainNextTime) {
  CoarseTimes coarse;
  coarse.After(1, 0);
  ListedTree listed(&coarse);
  WriteFile(listed.tree / "_c/Anew", "");
  coarse.After(5, 0);  // read at 1 s: its times tell nothing yet
  const std::string kept = listed.Kept();
  EXPECT_EQ(DirectoriesReadByLastWalk(), 6u);
  EXPECT_NE(kept.find("\\_c\\Anew\r\n"), std::string::npos);
  listed.Kept();  // read at 5 s: settled
  EXPECT_EQ(DirectoriesReadByLastWalk(), 0u);
}

KELTO_FOR_EACH_WAY_OF_READING(KeptTreeTest);

}  // namespace
}  // namespace kelto
