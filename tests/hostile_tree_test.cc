// Trees nobody planned for, through the built-in interpreter: unreadable
// directories, names of every initial byte and of 255 bytes, paths longer
// than a path may be, special files, links of every kind. Each run ends
// complete or with a named failure, and KELTO.LST is compared byte for byte.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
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
  EXPECT_EQ(run.err, "kelto: DIR: cannot read directory " + tree.path() +
                         "/locked: Permission denied; its contents are left "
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

// /proc mounted below the tree, in a mount namespace of the run's own,
// while short processes come and go: a directory of a process that has just
// ended reads as EINVAL or ENOENT. The walk names what it leaves out and
// goes on; it never ends the run with failure 57.
TEST(HostileTreeTest, AProcMountedInTheTreeWhileProcessesComeAndGoIsWalked) {
  if (::geteuid() != 0 || ::access("/usr/bin/unshare", X_OK) != 0) {
    GTEST_SKIP() << "mounting proc in a namespace of its own needs root and "
                    "unshare";
  }
  TempDir tree, out;
  MakeTree(tree, {"a/", "a/Apple", "b/", "b/Apple", "sub/", "sub/p/"});
  const std::string script = out / "run.sh";
  WriteFile(script,
            "mount --make-rprivate / && mount -t proc proc sub/p || exit 99\n"
            "( while :; do for i in 1 2 3 4 5 6 7 8; do /bin/true & done; "
            "wait; done ) &\n"
            "churn=$!\n"
            "KELTO_DATA_AREA=unlimited \"$1\" > \"$2/out\" 2> \"$2/err\"\n"
            "status=$?\n"
            "kill $churn\n"
            "exit $status\n");
  const pid_t pid = ::fork();
  if (pid == 0) {
    if (::chdir(tree.path().c_str()) != 0) ::_exit(98);
    ::execl("/usr/bin/unshare", "unshare", "-m", "/bin/sh", script.c_str(),
            KELTO_BINARY, out.path().c_str(), static_cast<char*>(nullptr));
    ::_exit(97);
  }
  int wait_status = 0;
  ::waitpid(pid, &wait_status, 0);
  ASSERT_TRUE(WIFEXITED(wait_status));
  const int status = WEXITSTATUS(wait_status);
  if (status == 99) GTEST_SKIP() << "proc cannot be mounted here";
  const std::string err = ReadFile(out / "err");
  EXPECT_EQ(ReadFile(out / "out"), kCompleteRun) << err;
  EXPECT_NE(status, 57) << err;
  // As root, a kernel may refuse some directories (fdinfo) or none.
  const bool left_out = err.find("left out") != std::string::npos;
  EXPECT_EQ(status, left_out ? 1 : 0) << err;
  const std::string t = Dos(tree.path());
  const std::string list = ReadFile(tree / "KELTO.LST");
  EXPECT_NE(list.find(t + "\\a\\Apple\r\n"), std::string::npos);
  EXPECT_NE(list.find(t + "\\b\\Apple\r\n"), std::string::npos);
}

}  // namespace
}  // namespace kelto
