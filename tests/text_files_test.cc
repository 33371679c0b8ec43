// The line rule, the at-end test, file numbers and the written list file.
#include "platform/text_files.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <pthread.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "line_cases.h"
#include "platform/data_area.h"
#include "platform/ending.h"
#include "platform/failure.h"
#include "platform/host.h"
#include "posix_support.h"
#include "test_support.h"

namespace kelto {
namespace {

using testing::CrLf;
using testing::FailureOf;
using testing::ReadFile;
using testing::TempDir;
using testing::WriteFile;

// Reads `path` to its end the way the count step does, keeping the lines.
std::vector<std::string> Lines(const std::string& path) {
  int number = FreeFileNumber();
  OpenForReading(path, number);
  std::vector<std::string> lines;
  while (!AtEnd(number)) {
    std::string line;
    ReadLine(number, &line, kMaxTextLength + 1);
    lines.push_back(line);
  }
  CloseFile(number);
  return lines;
}

TEST(LineRuleTest, YieldsTheLinesOfEachByteSequence) {
  TempDir dir;
  for (const testing::LineCase& c : testing::LoaderLineCases()) {
    WriteFile(dir / "L", c.bytes);
    EXPECT_EQ(Lines(dir / "L"), c.lines)
        << "bytes: " << ::testing::PrintToString(c.bytes);
  }
}

TEST(LineRuleTest, HoldsWhereALineEndMeetsTheEndOfAHostBlock) {
  // Reads take 64 KiB at a time: the rule's pairs LF CR and CR LF, a NUL
  // and a 0x1A fall on either side of a block's end. 65 lines of 1,000
  // bytes and 535 bytes of the case's first line come before the block's
  // last byte.
  using namespace std::string_literals;
  std::string lead;
  std::vector<std::string> lead_lines;
  for (int k = 0; k < 65; ++k) {
    lead_lines.push_back(std::string(998, 'X'));
    lead += lead_lines.back() + "\r\n";
  }
  const std::string y(535, 'Y');
  using testing::LineCase;
  const LineCase kCases[] = {
      {y + "\n\rB\r\n", {y + "\n\rB"}},        // LF | CR: the CR is text
      {y + "\r\nB", {y, "B"}},                 // CR | LF: one line end
      {y + "\0\rB"s, {y, "B"}},                // NUL | CR
      {y + "\n\0\rB"s, {y + "\n", "B"}},       // LF | NUL CR: the CR ends
      {y + "\x1A" + "B\r\n", {y}},             // 0x1A as the block's last
      {y + "A\x1A" + "B\r\n", {y + "A"}},      // 0x1A as the next's first
      {y + std::string(65536, 'Z') + "\r\nB",  // over two blocks, cut
       {y + std::string(32233, 'Z'), "B"}},
  };
  TempDir dir;
  for (const LineCase& c : kCases) {
    WriteFile(dir / "L", lead + c.bytes);
    std::vector<std::string> lines = lead_lines;
    lines.insert(lines.end(), c.lines.begin(), c.lines.end());
    EXPECT_EQ(Lines(dir / "L"), lines)
        << "bytes: " << ::testing::PrintToString(c.bytes.substr(530, 12));
  }
}

TEST(LineRuleTest, ReadingAtTheEndIsFailure62) {
  TempDir dir;
  WriteFile(dir / "L",
            "A\r\n\x1A"
            "B\r\n");
  int number = FreeFileNumber();
  OpenForReading(dir / "L", number);
  std::string line;
  ReadLine(number, &line, 100);
  EXPECT_TRUE(AtEnd(number));
  EXPECT_EQ(FailureOf([&] { ReadLine(number, &line, 100); }),
            kInputPastEndOfFile);
  CloseFile(number);
}

TEST(LineRuleTest, KeepsAtMostTheLimitAndConsumesTheRest) {
  TempDir dir;
  WriteFile(dir / "L", std::string(2000, 'Z') + "\r\nNEXT");
  int number = FreeFileNumber();
  OpenForReading(dir / "L", number);
  std::string line;
  ReadLine(number, &line, 700);
  EXPECT_EQ(line, std::string(700, 'Z'));
  ReadLine(number, &line, 700);
  EXPECT_EQ(line, "NEXT");
  CloseFile(number);
}

TEST(LineRuleTest, NulsDroppedDoNotCountTowardsTheLimit) {
  using namespace std::string_literals;
  TempDir dir;
  WriteFile(dir / "L", "\0AB\0\0CD\0EF\r\nG\0\0\r\n"s);
  int number = FreeFileNumber();
  OpenForReading(dir / "L", number);
  std::string line;
  ReadLine(number, &line, 5);
  EXPECT_EQ(line, "ABCDE");
  ReadLine(number, &line, 5);
  EXPECT_EQ(line, "G");
  EXPECT_TRUE(AtEnd(number));
  CloseFile(number);
}

TEST(TextFilesTest, EveryOpeningTakesTheLowestFreeNumberAndItsRoom) {
  TempDir dir;
  WriteFile(dir / "L", "x");
  long free_before = FreeRoom();
  EXPECT_EQ(FreeFileNumber(), 1);
  OpenForReading(dir / "L", 1);
  EXPECT_EQ(FreeRoom(), free_before - kFileBufferRoom);
  EXPECT_EQ(FreeFileNumber(), 2);
  OpenForReading(dir / "L", 2);
  CloseFile(1);
  EXPECT_EQ(FreeFileNumber(), 1);
  CloseFile(2);
  EXPECT_EQ(FreeRoom(), free_before);
}

TEST(TextFilesTest, WrittenLinesEndWithCrLfAndAppendingKeepsWhatWasThere) {
  TempDir dir;
  const std::string path = dir / "KELTO.LST";
  OpenForOutput(path, 1);
  CloseFile(1);
  EXPECT_EQ(ReadFile(path), "");
  const std::string long_line(700, 'p');
  OpenForAppending(path, 1);
  WriteLine(1, "C:\\A\\X.TXT");
  WriteLine(1, long_line);
  CloseFile(1);
  OpenForAppending(path, 1);
  WriteLine(1, "");
  CloseFile(1);
  EXPECT_EQ(ReadFile(path), CrLf({"C:\\A\\X.TXT", long_line, ""}));
}

TEST(TextFilesTest, HostErrorsOnOpeningBecomeFailures) {
  TempDir dir;
  ::mkdir((dir / "D").c_str(), 0755);
  WriteFile(dir / "F", "");
  struct Case {
    std::string path;
    bool for_output;
    int number;
  };
  const Case kCases[] = {
      {dir / "missing", false, kFileNotFound},
      {dir / "F/x", false, kPathNotFound},
      {dir / "D", true, kPathFileAccessError},
      {dir / "missing/x", true, kPathNotFound},
  };
  for (const Case& c : kCases) {
    long free_before = FreeRoom();
    int number = FailureOf([&] {
      if (c.for_output) {
        OpenForOutput(c.path, 1);
      } else {
        OpenForReading(c.path, 1);
      }
    });
    EXPECT_EQ(number, c.number) << c.path;
    if (number == 0) CloseFile(1);
    EXPECT_EQ(FreeRoom(), free_before) << "buffer room kept for " << c.path;
    EXPECT_EQ(FreeFileNumber(), 1);
  }
}

TEST(TextFilesTest, ReadingADirectoryIsFailure75) {
  TempDir dir;
  OpenForReading(dir.path(), 1);
  EXPECT_EQ(FailureOf([] { AtEnd(1); }), kPathFileAccessError);
  CloseFile(1);
}

TEST(TextFilesTest, AFullDeviceIsFailure61AndClosesTheFileAtOnce) {
  OpenForAppending("/dev/full", 1);
  EXPECT_EQ(FailureOf([] {
              for (int k = 0; k < 100; ++k) WriteLine(1, "0123456789");
              CloseFile(1);
            }),
            kDiskFull);
  EXPECT_EQ(FreeFileNumber(), 1);
  EXPECT_NO_THROW(CloseAllFiles());
}

TEST(TextFilesTest, AFullBufferIsWrittenOutAtOnce) {
  // 510 bytes and CR LF fill the buffer: the write-out, and so the failure
  // of a full device, come with that line, not with the next byte.
  OpenForAppending("/dev/full", 1);
  EXPECT_EQ(FailureOf([] { WriteLine(1, std::string(510, 'x')); }), kDiskFull);
  EXPECT_EQ(FreeFileNumber(), 1);
}

TEST(TextFilesTest, AFileInLargeBlocksGoesOutWhenABlockIsFull) {
  // The same bytes reach the file, 64 KiB at a time and at the close; the
  // data area is charged the 512-byte buffer as before.
  TempDir dir;
  const std::string path = dir / "L";
  const long free_before = FreeRoom();
  OpenForOutput(path, 1);
  EXPECT_EQ(FreeRoom(), free_before - kFileBufferRoom);
  WriteLine(1, std::string(300, 'a'));
  WriteInLargeBlocks(1);
  std::string expected = std::string(300, 'a') + "\r\n";
  for (int k = 0; expected.size() < 64 * 1024 - 100; ++k) {
    const std::string text(k % 97, static_cast<char>('b' + k % 20));
    WriteLine(1, text);
    expected += text + "\r\n";
  }
  EXPECT_EQ(ReadFile(path), "");  // one block is not full yet
  WriteLine(1, std::string(200, 'z'));
  expected += std::string(200, 'z') + "\r\n";
  EXPECT_EQ(ReadFile(path), expected.substr(0, 64 * 1024));
  CloseFile(1);
  EXPECT_EQ(ReadFile(path), expected);
  EXPECT_EQ(FreeRoom(), free_before);
  // A full device fails on the first whole block, not on 512 bytes.
  OpenForAppending("/dev/full", 1);
  WriteInLargeBlocks(1);
  EXPECT_NO_THROW(WriteLine(1, std::string(510, 'x')));
  EXPECT_EQ(FailureOf([] { WriteLine(1, std::string(64 * 1024, 'x')); }),
            kDiskFull);
  EXPECT_EQ(FreeFileNumber(), 1);
}

TEST(TextFilesTest, NoRoomForTheBufferIsFailure7) {
  TempDir dir;
  WriteFile(dir / "L", "x");
  long hold = FreeRoom() - kFileBufferRoom + 1;
  Charge(hold, kOutOfMemory);
  EXPECT_EQ(FailureOf([&] { OpenForReading(dir / "L", 1); }), kOutOfMemory);
  Release(1);
  EXPECT_NO_THROW(OpenForReading(dir / "L", 1));
  CloseFile(1);
  Release(hold - 1);
}

// Fills a pipe whose reader does not read, then interrupts the blocked
// write-out with SIGTERM. The buffer then holds the start of an unfinished
// line; what reaches the reader must end with a whole line.
void WriteUntilInterrupted(const std::string& fifo) {
  PrepareHost();
  int reader = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
  OpenForAppending(fifo, 1);
  ::fcntl(reader, F_SETPIPE_SZ, 4096);
  const std::string line(100, 'x');  // 102 bytes with CR LF: never 512
  pthread_t writer = ::pthread_self();
  std::thread interrupter([writer] {
    ::usleep(200 * 1000);
    ::pthread_kill(writer, SIGTERM);
  });
  int signal = 0;
  try {
    for (int k = 0; k < 1000; ++k) WriteLine(1, line);
  } catch (const Interrupted& interrupted) {
    signal = interrupted.signal;
  }
  interrupter.join();
  BeginEnding();
  KeepWholeLines();
  std::string got;
  std::thread drain([&] {
    ::fcntl(reader, F_SETFL, 0);
    char buffer[4096];
    ssize_t n;
    while ((n = ::read(reader, buffer, sizeof buffer)) > 0)
      got.append(buffer, n);
  });
  CloseAllFiles();
  drain.join();
  if (signal != SIGTERM) {
    std::fprintf(stderr, "not interrupted by SIGTERM: %d\n", signal);
    std::_Exit(1);
  }
  if (got.empty() || got.size() % 102 != 0 ||
      got.find_first_not_of("x\r\n") != std::string::npos ||
      got.substr(got.size() - 102) != line + "\r\n") {
    std::fprintf(stderr, "not whole lines: %zu bytes\n", got.size());
    std::_Exit(1);
  }
  std::_Exit(0);
}

TEST(TextFilesDeathTest, AnEndingSignalInABlockedWriteKeepsWholeLines) {
  TempDir dir;
  ASSERT_EQ(::mkfifo((dir / "L").c_str(), 0644), 0);
  // In a child process of its own: the handlers and the recorded signal
  // stay there.
  EXPECT_EXIT(WriteUntilInterrupted(dir / "L"), ::testing::ExitedWithCode(0),
              "");
}

}  // namespace
}  // namespace kelto
