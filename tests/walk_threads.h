// The ways a walk of the kept tree reads, for the tests that walk trees on
// disk: on the walk's thread alone, on eight threads that read ahead where
// a run's would, on eight that read ahead wherever they can, and on eight
// with a watch in every directory where root would mark the file system
// instead. A test of such a fixture runs once for each; without the kept
// tree, once.
#pragma once

#include <gtest/gtest.h>

#include <cstddef>
#include <ostream>
#include <string>

#ifdef KELTO_KEPT_TREE
#include "interpreter/linux/kept_tree_testing.h"
#endif

namespace kelto::testing {

struct WalkThreads {
  const char* name;
  std::size_t threads;  // 0: as a run chooses
  bool everywhere;
  bool watches = false;  // a watch in every directory, never marks
};

#ifdef KELTO_KEPT_TREE
inline constexpr WalkThreads kWalkThreads[] = {
    {"threads1", 1, false},
    {"threads8", 8, false},
    {"everywhere8", 8, true},
    {"watches8", 8, false, true}};
#else
inline constexpr WalkThreads kWalkThreads[] = {{"fresh", 0, false}};
#endif

// Sets the test's way of reading before it, and puts the run's back after.
class WalkThreadsTest : public ::testing::TestWithParam<WalkThreads> {
 protected:
  void SetUp() override { Set(GetParam()); }
  void TearDown() override { Set({"", 0, false}); }

 private:
  static void Set([[maybe_unused]] const WalkThreads& way) {
#ifdef KELTO_KEPT_TREE
    SetWalkThreads(way.threads);
    SetReadAheadEverywhere(way.everywhere);
    RefuseFilesystemMarks(way.watches);
#endif
  }
};

// Shown by its name in a test's name and message.
inline void PrintTo(const WalkThreads& way, std::ostream* out) {
  *out << way.name;
}

inline std::string WalkThreadsName(
    const ::testing::TestParamInfo<WalkThreads>& info) {
  return info.param.name;
}

}  // namespace kelto::testing

// Runs every test of `suite`, a WalkThreadsTest, once for each way.
#define KELTO_FOR_EACH_WAY_OF_READING(suite)                           \
  INSTANTIATE_TEST_SUITE_P(, suite,                                    \
                           ::testing::ValuesIn(testing::kWalkThreads), \
                           testing::WalkThreadsName)
