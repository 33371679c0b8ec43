// The fixture base of the in-process scan tests: a clean slate of the scan's
// state before and after each test, in a fresh current directory.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "scan/state.h"
#include "scan_state.h"
#include "test_support.h"

namespace kelto::testing {

class ScanStateTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(ResetScanState()); }
  void TearDown() override { EXPECT_TRUE(ResetScanState()); }

  // The texts of slots 1 to LineCount.
  std::vector<std::string> Slots() {
    return {PathTable.begin() + 1, PathTable.end()};
  }

  TempDir dir_;
  InDirectory in_dir_{dir_.path()};
};

}  // namespace kelto::testing
