// Faults of the file system itself, made for real: a full file system, one
// without free entries, one made read-only in the middle of a run (these on a
// small tmpfs, so only as root), and sockets, FIFOs or devices where the
// listing or the list file should be.
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <functional>
#include <string>

#include "posix_support.h"
#include "run_kelto.h"
#include "test_support.h"

namespace kelto {
namespace {

using namespace testing;

// The tree of a scripted run, with a tmpfs of the given options mounted on
// it for the life of the object.
class MountedTree {
 public:
  MountedTree(ScriptedRun& run, const std::string& options)
      : path_(run.tree().path()) {
    if (::mount("tmpfs", path_.c_str(), "tmpfs", 0, options.c_str()) != 0) {
      error_ = std::strerror(errno);
    }
    ::chmod(path_.c_str(), 0777);
  }
  ~MountedTree() {
    if (error_.empty()) ::umount2(path_.c_str(), MNT_DETACH);
  }
  bool mounted() const { return error_.empty(); }
  const std::string& error() const { return error_; }

 private:
  std::string path_;
  std::string error_;
};

#define MOUNT_OR_SKIP(tree)                                            \
  if (::geteuid() != 0) GTEST_SKIP() << "mounting a tmpfs needs root"; \
  if (!(tree).mounted()) GTEST_SKIP() << "no tmpfs: " << (tree).error()

TEST(FileSystemFaultTest, NoRoomForTheListFilesEntryIsFailure67) {
  ScriptedRun scripted;
  MountedTree mount(scripted, "size=1m,nr_inodes=16");
  MOUNT_OR_SKIP(mount);
  scripted.Listing('A', SamePair())
      .Listing('B', SamePair())
      .Action('B',
              "rm KELTO.LST\n"
              "i=0; while : 2>/dev/null > fill$i; do i=$((i+1)); done\n");
  Outcome run = scripted.Go();
  EXPECT_EQ(run.out, ProgressUpTo('B') + FailureLine(67));
  EXPECT_EQ(run.status, 67);
  EXPECT_FALSE(Exists(scripted.tree() / "KELTO.LST"));
}

TEST(FileSystemFaultTest, AFullFileSystemIsFailure61) {
  ScriptedRun scripted;
  MountedTree mount(scripted, "size=64k");
  MOUNT_OR_SKIP(mount);
  scripted.Listing('A', SamePair())
      .Action('A', "dd if=/dev/zero of=fill bs=4096 2>/dev/null\n");
  Outcome run = scripted.Go();
  EXPECT_EQ(run.out, ProgressLine('A') + FailureLine(61));
  EXPECT_EQ(run.status, 61);
  EXPECT_EQ(ReadFile(scripted.tree() / "KELTO.LST"), "")
      << "the disk took nothing";
}

TEST(FileSystemFaultTest, AFileSystemMadeReadOnlyIsFailure70) {
  ScriptedRun scripted;
  MountedTree mount(scripted, "size=1m");
  MOUNT_OR_SKIP(mount);
  scripted.Listing('A', SamePair())
      .Listing('B', SamePair())
      .Action('B', "mount -o remount,ro .\n");
  Outcome run = scripted.Go();
  EXPECT_EQ(run.out, ProgressUpTo('B') + FailureLine(70));
  EXPECT_EQ(run.status, 70);
  EXPECT_EQ(ReadFile(scripted.tree() / "KELTO.LST"), ReportOfSamePair());
}

TEST(FileSystemFaultTest, AReadOnlyFileSystemStopsTheRunAtTheStart) {
  ScriptedRun scripted;
  MountedTree mount(scripted, "size=1m");
  MOUNT_OR_SKIP(mount);
  ASSERT_EQ(::mount(nullptr, scripted.tree().path().c_str(), nullptr,
                    MS_REMOUNT | MS_RDONLY, nullptr),
            0);
  Outcome run = scripted.Go();
  EXPECT_EQ(run.out, "");
  EXPECT_EQ(run.err,
            "kelto: cannot empty KELTO.LST: Read-only file system (failure "
            "70)\n"
            "kelto: '.' is not writable; scan it with: kelto -o SOMEWHERE .\n");
  EXPECT_EQ(run.status, 70);
}

struct OddFile {
  const char* what;
  std::function<void(const TempDir&)> make;
  bool before_any_pass;  // the list file is odd: the start fails
  int failure;           // 0: the run completes
  bool needs_root = false;
};

TEST(FileSystemFaultTest, OddThingsWhereTheFilesShouldBeAreNamedFailures) {
  const OddFile kCases[] = {
      {"a socket as the listing",
       [](const TempDir& t) { ASSERT_TRUE(MakeSocket(t / "KELTO.TMP")); },
       false, 68},
      {"a socket as the list file",
       [](const TempDir& t) { ASSERT_TRUE(MakeSocket(t / "KELTO.LST")); }, true,
       68},
      {"a FIFO that nobody reads as the list file",
       [](const TempDir& t) { ::mkfifo((t / "KELTO.LST").c_str(), 0644); },
       true, 68},
      {"a FIFO that nobody writes as the listing",
       [](const TempDir& t) { ::mkfifo((t / "KELTO.TMP").c_str(), 0644); },
       false, 75},
      {"a device that never ends as the listing",
       [](const TempDir& t) {
         ASSERT_EQ(
             ::mknod((t / "KELTO.TMP").c_str(), S_IFCHR | 0666, makedev(1, 5)),
             0);
       },
       false, 75, true},
  };
  for (const OddFile& c : kCases) {
    if (c.needs_root && ::geteuid() != 0) continue;  // mknod needs root
    ScriptedRun scripted;  // serves no listing: KELTO.TMP stays as made
    c.make(scripted.tree());
    Outcome run = scripted.Go();
    const std::string expected =
        c.before_any_pass ? ""
        : c.failure == 0  ? kCompleteRun
                          : ProgressLine('A') + FailureLine(c.failure);
    EXPECT_EQ(run.out, expected) << c.what;
    EXPECT_EQ(run.status, c.failure) << c.what;
    if (c.before_any_pass) {
      EXPECT_NE(run.err.find("cannot empty KELTO.LST"), std::string::npos)
          << c.what << ": " << run.err;
    }
  }
}

}  // namespace
}  // namespace kelto
