// Trees nobody planned for, through the built-in interpreter: unreadable
// directories, names of every initial byte and of 255 bytes, paths longer
// than a path may be, special files, links of every kind. Each run ends
// complete or with a named failure, and KELTO.LST is compared byte for byte.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <climits>
#include <string>

#include "posix_support.h"
#include "run_kelto.h"
#include "test_support.h"

namespace kelto {
namespace {

using namespace testing;

// Directories named with a tilde are walked but never listed: no pass has
// their initial.
constexpr const char* kHidden = "~sub";

TEST(HostileTreeTest, AnUnreadableDirectoryIsNamedAndTheRestIsListed) {
  if (!CanRunUnprivileged()) GTEST_SKIP() << "needs an unprivileged run";
  TempDir tree;
  MakeTree(tree, {"Same", "other/", "other/Same", "locked/", "locked/Same"});
  ::chmod((tree / "locked").c_str(), 0);
  RunOptions options;
  options.unprivileged = true;
  Outcome run = RunKelto(tree.path(), options);
  EXPECT_EQ(run.out, kCompleteRun);
  EXPECT_EQ(run.status, 1) << "complete, but a directory was left out";
  const std::string t = Dos(tree.path());
  EXPECT_EQ(ReadFile(tree / "KELTO.LST"),
            CrLf({t + "\\Same", t + "\\other\\Same"}));
  EXPECT_EQ(run.err, "kelto: DIR: cannot read directory " + t +
                         "\\locked: Permission denied; its contents are left "
                         "out\n")
      << "named once in the run, not once per pass";
}

TEST(HostileTreeTest,
     NamesOfEveryInitialByteAreReportedOnlyForLettersAndDigits) {
  TempDir tree;
  ASSERT_EQ(::mkdir((tree / kHidden).c_str(), 0755), 0);
  const std::string long_name = "9" + std::string(254, 'x');
  for (int byte = 1; byte < 256; ++byte) {
    if (byte == '/') continue;
    const std::string name = std::string(1, static_cast<char>(byte)) + "_tail";
    WriteFile(tree / name, "");
    WriteFile(tree / (std::string(kHidden) + "/" + name), "");
  }
  WriteFile(tree / long_name, "");
  WriteFile(tree / (std::string(kHidden) + "/" + long_name), "");
  Outcome run = RunKelto(tree.path(), {});
  EXPECT_EQ(run.out, kCompleteRun);
  EXPECT_EQ(run.err, "") << "names that match no pass are left out quietly";
  EXPECT_EQ(run.status, 0);

  // Within a pass the upper-case name sorts before the lower-case one; each
  // pair is written as "the one below, then the one on top".
  const std::string t = Dos(tree.path()) + "\\";
  const std::string hidden = t + kHidden + "\\";
  std::string expected;
  auto pair = [&](const std::string& name) {
    expected += hidden + name + "\r\n" + t + name + "\r\n";
  };
  for (char initial : kInitials) {
    pair(std::string(1, initial) + "_tail");
    if (initial >= 'A' && initial <= 'Z') {
      pair(std::string(1, static_cast<char>(initial - 'A' + 'a')) + "_tail");
    }
    if (initial == '9') pair(long_name);
  }
  EXPECT_EQ(ReadFile(tree / "KELTO.LST"), expected);
}

TEST(HostileTreeTest, APathLongerThanPathMaxIsListedWhole) {
  TempDir tree;
  const std::string level = "~" + std::string(199, 'd');
  std::string deep = tree.path();
  for (int k = 0; k < 100; ++k) deep += "/" + level;
  {
    // Made level by level from inside, since the whole path is too long for
    // one call.
    InDirectory in(tree.path());
    for (int k = 0; k < 100; ++k) {
      ASSERT_EQ(::mkdir(level.c_str(), 0755), 0);
      ASSERT_EQ(::chdir(level.c_str()), 0);
    }
    WriteFile("Deep", "");
  }
  WriteFile(tree / "Deep", "");
  ASSERT_GT(deep.size(), 4u * PATH_MAX);
  Outcome run = RunKelto(tree.path(), {});
  EXPECT_EQ(run.out, kCompleteRun);
  EXPECT_EQ(run.status, 0);
  // Compared whole, but not printed: the path fills pages.
  EXPECT_TRUE(ReadFile(tree / "KELTO.LST") ==
              CrLf({Dos(deep) + "\\Deep", Dos(tree.path()) + "\\Deep"}));
}

TEST(HostileTreeTest, SpecialFilesAndLinksAreListedAndNeverOpened) {
  TempDir tree;
  TempDir outside;
  MakeTree(tree, {"~s/", "Same"});
  WriteFile(outside / "Same", "");
  for (const std::string& dir : {tree.path(), tree / "~s"}) {
    ASSERT_EQ(::mkfifo((dir + "/Fifo").c_str(), 0644), 0);
    ASSERT_TRUE(MakeSocket(dir + "/Sock"));
    ASSERT_EQ(::symlink("nowhere", (dir + "/Dangle").c_str()), 0);
    if (::geteuid() == 0) {
      ASSERT_EQ(::mknod((dir + "/Null").c_str(), S_IFCHR | 0666, makedev(1, 3)),
                0);
    }
  }
  ASSERT_EQ(::symlink(outside.path().c_str(), (tree / "Outside").c_str()), 0);
  ASSERT_EQ(::symlink(".", (tree / "~s/Loop").c_str()), 0);
  Outcome run = RunKelto(tree.path(), {});
  EXPECT_EQ(run.out, kCompleteRun);
  EXPECT_EQ(run.status, 0);
  const std::string t = Dos(tree.path()) + "\\";
  std::string expected =
      CrLf({t + "~s\\Dangle", t + "Dangle", t + "~s\\Fifo", t + "Fifo"});
  if (::geteuid() == 0) expected += CrLf({t + "~s\\Null", t + "Null"});
  expected += CrLf({t + "~s\\Sock", t + "Sock"});
  EXPECT_EQ(ReadFile(tree / "KELTO.LST"), expected)
      << "the link Outside is not followed, so Same is not reported";
}

}  // namespace
}  // namespace kelto
