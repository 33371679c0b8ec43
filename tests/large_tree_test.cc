// Trees larger than a pass can hold, through the built-in interpreter: the
// run ends with the data area's failure for the first pass too large to
// load, in bounded host memory, whose peak is recorded.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <iostream>
#include <string>

#include "posix_support.h"
#include "run_kelto.h"
#include "test_support.h"

namespace kelto {
namespace {

using namespace testing;

// Far above what a pass of a million lines needs; a leak or a copy per entry
// would cross it.
constexpr long kPeakLimitKib = 512 * 1024;

void MakeFiles(const std::string& dir, const char* format, int first,
               int count) {
  int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY);
  ASSERT_GE(fd, 0) << dir;
  char name[64];
  for (int k = first; k < first + count; ++k) {
    std::snprintf(name, sizeof name, format, k);
    int file = ::openat(fd, name, O_WRONLY | O_CREAT | O_EXCL, 0644);
    ASSERT_GE(file, 0) << name;
    ::close(file);
  }
  ::close(fd);
}

void Record(const char* what, const Outcome& run) {
  ::testing::Test::RecordProperty(what, std::to_string(run.peak_rss_kib));
  std::cout << what << ": peak resident size " << run.peak_rss_kib << " KiB\n";
}

TEST(LargeTreeTest, ADirectoryOf200000EntriesIsFailure9InItsPass) {
  TempDir tree;
  MakeFiles(tree.path(), "C%06d", 0, 200000);
  Outcome run = RunKelto(tree.path(), {});
  EXPECT_EQ(run.out, ProgressUpTo('C') + FailureLine(9));
  EXPECT_EQ(run.status, 9);
  EXPECT_EQ(ReadFile(tree / "KELTO.LST"), "");
  Record("200000 entries", run);
  EXPECT_LT(run.peak_rss_kib, kPeakLimitKib);
}

TEST(LargeTreeTest, ATreeOfAMillionEntriesEndsInBoundedMemory) {
  // A thousand directories that no pass lists, a thousand files each, all
  // named with F: the passes A to E walk the whole tree and list nothing.
  TempDir tree;
  char name[16];
  for (int d = 0; d < 1000; ++d) {
    std::snprintf(name, sizeof name, "~%03d", d);
    ASSERT_EQ(::mkdir((tree / name).c_str(), 0755), 0);
    MakeFiles(tree / name, "F%07d", d * 1000, 1000);
  }
  Outcome run = RunKelto(tree.path(), {});
  EXPECT_EQ(run.out, ProgressUpTo('F') + FailureLine(9));
  EXPECT_EQ(run.status, 9);
  EXPECT_EQ(ReadFile(tree / "KELTO.LST"), "");
  Record("1001000 entries", run);
  EXPECT_LT(run.peak_rss_kib, kPeakLimitKib);
}

}  // namespace
}  // namespace kelto
