// Faults made for real, end to end: list files that cannot be written, full
// disks, listings that are missing, unreadable or shrink, interpreters that
// cannot start or die, and the data area at its exact edges. Each run's
// console bytes, KELTO.LST and exit status are compared.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <string>

#include "posix_support.h"
#include "run_kelto.h"
#include "test_support.h"

namespace kelto {
namespace {

using namespace testing;

#define REQUIRE_UNPRIVILEGED()                              \
  if (!CanRunUnprivileged()) {                              \
    GTEST_SKIP() << "running as root without " << kSetpriv  \
                 << ": permissions cannot be made to hold"; \
  }

RunOptions Unprivileged() {
  RunOptions options;
  options.unprivileged = true;
  return options;
}

RunOptions FileSizeLimit(long bytes) {
  RunOptions options;
  options.file_size_limit = bytes;
  return options;
}

TEST(FaultTest, AReadOnlyListFileStopsTheRunBeforeAnyPass) {
  REQUIRE_UNPRIVILEGED();
  TempDir tree;
  WriteFile(tree / "KELTO.LST", "kept\r\n");
  ::chmod((tree / "KELTO.LST").c_str(), 0444);
  Outcome run = RunKelto(tree.path(), Unprivileged());
  EXPECT_EQ(run.out, "");
  EXPECT_EQ(run.err,
            "kelto: cannot empty KELTO.LST: Permission denied (failure 75)\n");
  EXPECT_EQ(run.status, 75);
  EXPECT_EQ(ReadFile(tree / "KELTO.LST"), "kept\r\n");
  EXPECT_FALSE(Exists(tree / "KELTO.TMP"));
}

TEST(FaultTest, AListFileMadeReadOnlyBetweenPassesIsFailure75) {
  REQUIRE_UNPRIVILEGED();
  ScriptedRun scripted;
  scripted.Listing('A', SameNames(2))
      .Listing('B', SameNames(3))
      .Action('B', "chmod 0444 KELTO.LST\n");
  Outcome run = scripted.Go(Unprivileged());
  EXPECT_EQ(run.out, ProgressUpTo('B') + FailureLine(75));
  EXPECT_EQ(run.status, 75);
  EXPECT_EQ(ReadFile(scripted.tree() / "KELTO.LST"), ReportOfSameNames(2));
}

TEST(FaultTest, AFileSizeLimitIsDiskFullAndKeepsWhatTheDiskTook) {
  ScriptedRun scripted;
  scripted.Listing('A', SameNames(12));
  Outcome run = scripted.Go(FileSizeLimit(100));
  EXPECT_EQ(run.out, ProgressLine('A') + FailureLine(61));
  EXPECT_EQ(run.err, "");
  EXPECT_EQ(run.status, 61);
  ASSERT_GT(ReportOfSameNames(12).size(), 100u);
  EXPECT_EQ(ReadFile(scripted.tree() / "KELTO.LST"),
            ReportOfSameNames(12).substr(0, 100));
}

TEST(FaultTest, AListFileOnAFullDeviceIsFailure61) {
  if (::geteuid() != 0) GTEST_SKIP() << "making a device node needs root";
  ScriptedRun scripted;
  ASSERT_EQ(::mknod((scripted.tree() / "KELTO.LST").c_str(), S_IFCHR | 0666,
                    makedev(1, 7)),
            0)
      << "a node of the full device";
  scripted.Listing('A', CrLf({"File not found"})).Listing('C', SameNames(2));
  Outcome run = scripted.Go();
  EXPECT_EQ(run.out, ProgressUpTo('C') + FailureLine(61));
  EXPECT_EQ(run.status, 61);
}

TEST(FaultTest, AFailureWhileTheEndingClosesFilesHasItsOwnDiagnostic) {
  // Failure 14 arises in the report while the buffer holds the first pair;
  // the ending's write-out then meets the file-size limit.
  ScriptedRun scripted;
  scripted.Listing('A', ReportFailsAfterOnePair());
  Outcome run = scripted.Go(FileSizeLimit(5));
  EXPECT_EQ(run.out, ProgressLine('A') + FailureLine(14));
  EXPECT_EQ(run.err, NoRoomNote('A') +
                         "kelto: Disk full (failure 61) while closing "
                         "KELTO.LST at the end of the run\n");
  EXPECT_EQ(run.status, 61);
  EXPECT_EQ(ReadFile(scripted.tree() / "KELTO.LST"), "\\2\\AA");
}

struct ListingFault {
  const char* what;
  std::string action;  // shell, run in the pass of B after the listing is set
  int failure;
};

TEST(FaultTest, ListingsThatCannotBeReadAreNamedFailures) {
  const ListingFault kFaults[] = {
      {"missing", "rm -f KELTO.TMP\n", 53},
      {"a directory", "rm -f KELTO.TMP && mkdir KELTO.TMP\n", 75},
      // A FIFO that an interpreter leaves as the listing is no listing,
      // whether nobody writes it or a process holds both its ends with two
      // lines in it.
      {"a FIFO", "rm -f KELTO.TMP && mkfifo KELTO.TMP\n", 75},
      {"a FIFO with a writer",
       "rm -f KELTO.TMP && mkfifo KELTO.TMP && exec 3<>KELTO.TMP\n"
       "printf '\\\\1\\\\N\\r\\n\\\\2\\\\N\\r\\n' >&3\n"
       "sleep 1 >/dev/null 2>&1 &\n",
       75},
  };
  for (const ListingFault& fault : kFaults) {
    ScriptedRun scripted;
    scripted.Listing('A', SameNames(2)).Action('B', fault.action);
    Outcome run = scripted.Go();
    EXPECT_EQ(run.out, ProgressUpTo('B') + FailureLine(fault.failure))
        << fault.what;
    EXPECT_EQ(run.status, fault.failure) << fault.what;
    EXPECT_EQ(ReadFile(scripted.tree() / "KELTO.LST"), ReportOfSameNames(2))
        << fault.what;
  }
}

TEST(FaultTest, AnUnreadableListingIsFailure75) {
  REQUIRE_UNPRIVILEGED();
  ScriptedRun scripted;
  scripted.Listing('A', SameNames(2)).Action('A', "chmod 0 KELTO.TMP\n");
  Outcome run = scripted.Go(Unprivileged());
  EXPECT_EQ(run.out, ProgressLine('A') + FailureLine(75));
  EXPECT_EQ(run.status, 75);
  EXPECT_EQ(ReadFile(scripted.tree() / "KELTO.LST"), "");
}

TEST(FaultTest, AnInterpreterThatCannotBeStartedIsFailure5) {
  TempDir tree;
  WriteFile(tree / "not-executable", "#!/bin/sh\n");
  ::chmod((tree / "not-executable").c_str(), 0644);
  for (const std::string& comspec :
       {tree / "missing", tree.path(), tree / "not-executable"}) {
    RunOptions options;
    options.comspec = comspec;
    Outcome run = RunKelto(tree.path(), options);
    EXPECT_EQ(run.out, ProgressLine('A') + FailureLine(5)) << comspec;
    EXPECT_EQ(run.status, 5) << comspec;
    const std::string named = "kelto: cannot start the command interpreter " +
                              comspec + " that COMSPEC names: ";
    EXPECT_EQ(run.err.substr(0, named.size()), named) << run.err;
  }
}

TEST(FaultTest, AnInterpreterKilledByASignalIsNotExamined) {
  ScriptedRun scripted;
  scripted.Listing('A', SameNames(2))
      .Action('A', "kill -KILL $PPID\n")
      .Listing('B', CrLf({"File not found"}));
  Outcome run = scripted.Go();
  EXPECT_EQ(run.out, kCompleteRun);
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(ReadFile(scripted.tree() / "KELTO.LST"), ReportOfSameNames(2));
}

struct RoomCase {
  const char* what;
  std::string listing;
  int failure;  // 0: the run completes
};

// Every pass loads the same listing, since the test interpreter leaves it;
// the first pass meets the edge with an empty data area.
TEST(FaultTest, TheDataAreaFailsAtItsExactEdges) {
  // 57,664 bytes, less the listing's buffer, hold 14,288 slots.
  const std::string x_32766 = "x" + std::string(32766, 'a');
  const RoomCase kCases[] = {
      {"14,287 lines fit", EmptyLines(14287), 0},
      {"14,288 lines do not", EmptyLines(14288), 7},
      {"16,382 lines do not fit either", EmptyLines(16382), 7},
      {"16,383 lines are too many", EmptyLines(16383), 9},
      {"a text that fits to the byte",
       x_32766 + "\r\n" + std::string(24368, 'b'), 0},
      {"one byte more", x_32766 + "\r\n" + std::string(24369, 'b'), 14},
      {"a line of 32,768 bytes", x_32766 + "a", 14},
      // One path: its key, with the path and the key before it, in the
      // sort; again, with the list file's buffer, in the report.
      {"a key that fits the report", "\\" + std::string(19045, 'k'), 0},
      {"a key one byte over in the report", "\\" + std::string(19046, 'k'), 14},
      {"a key that fits the sort, leaving no room for the list file",
       "\\" + std::string(28825, 'k'), 7},
      {"a key one byte over in the sort", "\\" + std::string(28826, 'k'), 14},
  };
  for (const RoomCase& c : kCases) {
    ScriptedRun scripted;
    scripted.Listing('A', c.listing);
    Outcome run = scripted.Go();
    EXPECT_EQ(run.out, c.failure == 0
                           ? kCompleteRun
                           : ProgressLine('A') + FailureLine(c.failure))
        << c.what;
    EXPECT_EQ(run.status, c.failure) << c.what;
  }
}

}  // namespace
}  // namespace kelto
