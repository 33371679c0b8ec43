// A walk whose memory runs out at any one allocation, on the walk's thread
// or a reader's: the walk ends as an out-of-memory ends (std::bad_alloc,
// which the driver turns into its own ending), never with a crash, and the
// next walk lists as a fresh one. This binary replaces the global operator
// new, so that the n-th allocation of a walk can be made to fail.
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <new>
#include <string>
#include <vector>

#include "interpreter/builtin_interpreter.h"
#include "interpreter/directory_walk.h"
#include "interpreter/listing_ahead.h"
#include "posix_support.h"
#include "test_support.h"
#ifdef KELTO_KEPT_TREE
#include "interpreter/linux/kept_tree_testing.h"
#endif

namespace {

// While armed, every allocation is counted, and the one numbered fail_at
// fails; 0 fails none.
std::atomic<bool> armed{false};
std::atomic<long> allocations{0};
std::atomic<long> fail_at{0};

}  // namespace

void* operator new(std::size_t size) {
  if (armed.load(std::memory_order_relaxed)) {
    const long n = allocations.fetch_add(1) + 1;
    if (n == fail_at.load()) throw std::bad_alloc();
  }
  if (void* p = std::malloc(size == 0 ? 1 : size)) return p;
  throw std::bad_alloc();
}

// The form a temporary buffer asks for (a stable sort's), which fails by
// giving nothing.
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
  try {
    return ::operator new(size);
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
}

void operator delete(void* p) noexcept {
  std::free(p);
}

void operator delete(void* p, std::size_t) noexcept {
  std::free(p);
}

namespace kelto {
namespace {

using testing::InDirectory;
using testing::MakeTree;
using testing::TempDir;
using testing::WriteFile;

// The lines of a walk of every entry below the current directory.
std::vector<std::string> Walked() {
  const Lines lines = WalkDirectories("*", true);
  std::vector<std::string> walked;
  for (std::size_t k = 0; k < lines.size(); ++k) {
    walked.emplace_back(lines[k]);
  }
  return walked;
}

// Walks with the n-th allocation failing: true when it ran out of memory,
// false when it completed (and then lists `expected`).
bool WalkFailingAt(long n, const std::vector<std::string>& expected,
                   const std::string& what) {
  allocations = 0;
  fail_at = n;
  armed = true;
  bool ran_out = false;
  try {
    const Lines lines = WalkDirectories("*", true);
    armed = false;
    EXPECT_EQ(lines.size(), expected.size()) << what;
  } catch (const std::bad_alloc&) {
    ran_out = true;
  }
  armed = false;
  return ran_out;
}

struct Reading {
  const char* what;
  std::size_t threads;
  bool everywhere;
};

// Each test puts back the walk's threads and drops the kept tree.
class AllocationFailureTest : public ::testing::Test {
 protected:
  void TearDown() override {
    armed = false;
#ifdef KELTO_KEPT_TREE
    SetWalkThreads(0);
    SetReadAheadEverywhere(false);
    ForgetKeptTree();
#endif
  }
};

TEST_F(AllocationFailureTest, AWalkThatRunsOutOfMemoryEndsCleanlyAtEveryStep) {
  const std::vector<Reading> kReadings = {
      {"one thread", 1, false},
#ifdef KELTO_KEPT_TREE
      {"readers everywhere", 4, true},
#endif
  };
  TempDir tree;
  MakeTree(tree, {"Apple", "a/", "a/Apple", "a/b/", "a/b/Banana", "a/c/",
                  "a/c/d/", "a/c/d/Apple", "e/", "e/f/", "e/g/", "e/g/Cherry",
                  "e/h/", "e/h/i/", "e/h/i/j/"});
  WriteFile(tree / "e/h/A\nB", "");  // named once in the run
  InDirectory in(tree.path());
  ::testing::internal::CaptureStderr();
  for (const Reading& reading : kReadings) {
#ifdef KELTO_KEPT_TREE
    SetWalkThreads(reading.threads);
    SetReadAheadEverywhere(reading.everywhere);
#endif
    for (const bool later : {false, true}) {
      // The first walk of a tree, or a later one that reads again a
      // directory whose kept subdirectories it reuses.
      const std::string what =
          std::string(reading.what) + (later ? ", a later walk" : "");
      auto prepare = [&] {
#ifdef KELTO_KEPT_TREE
        ForgetKeptTree();
#endif
        if (later) {
          Walked();
          WriteFile(tree / "a/Anew", "");
          ::unlink((tree / "a/Anew").c_str());
        }
      };
      prepare();
      const std::vector<std::string> expected = Walked();
      prepare();
      allocations = 0;
      fail_at = 0;
      armed = true;
      Walked();
      armed = false;
      const long total = allocations;
      ASSERT_GT(total, 20) << what;
      const long step = std::max(1L, total / 250);
      int ran_out = 0;
      for (long n = 1; n <= total + 10; n += step) {
        prepare();
        ran_out += WalkFailingAt(n, expected,
                                 what + ", allocation " + std::to_string(n));
        EXPECT_EQ(Walked(), expected) << what << ", after allocation " << n;
      }
      EXPECT_GT(ran_out, 0) << what;
    }
  }
  ::testing::internal::GetCapturedStderr();
}

#ifdef KELTO_KEPT_TREE
// The lines of a walk of `pattern`, sorted as SORT sorts.
std::vector<std::string> SortedWalk(std::string_view pattern) {
  Lines lines = WalkDirectories(pattern, true);
  SortAsSort(lines);
  std::vector<std::string> walked;
  for (std::size_t k = 0; k < lines.size(); ++k) walked.emplace_back(lines[k]);
  return walked;
}

// Memory that runs out at any one allocation while listings are made ahead
// (on the walk's thread or theirs) leaves nothing of them behind in the
// kept tree: the next walk, served whole from the same nodes, lists all.
TEST_F(AllocationFailureTest, AListingAheadThatRunsOutOfMemoryLeavesTheTreeWhole) {
  TempDir tree;
  MakeTree(tree, {"Apple", "d/"});
  for (int k = 0; k < 300; ++k) MakeTree(tree, {"d/B" + std::to_string(k)});
  InDirectory in(tree.path());
  const std::vector<std::string> expected = SortedWalk("B*");
  // Makes the listings ahead, with the n-th allocation failing (0: none).
  auto list_ahead = [](long n) {
    ForgetKeptTree();
    WalkDirectories("A*", true);  // directory by directory: the tree sealed
    allocations = 0;
    fail_at = n;
    armed = true;
    try {
      ListNextAhead({"B*", "C*"}, SortAsSort);
      if (NextListingAhead("B*")) TakeListingAhead("B*");
    } catch (const std::bad_alloc&) {
    }
    armed = false;
    DropListingAhead();
    return allocations.load();
  };
  const long total = list_ahead(0);
  ASSERT_GT(total, 20);
  for (long n = 1; n <= total; ++n) {
    list_ahead(n);
    EXPECT_EQ(SortedWalk("B*"), expected) << "allocation " << n;
  }
}
#endif

}  // namespace
}  // namespace kelto
