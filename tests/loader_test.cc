// The listing loader: count, load, the first-line guard, and the failures of
// the data area at their exact edges.
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "platform/data_area.h"
#include "platform/failure.h"
#include "scan/state.h"
#include "scan_state_test.h"
#include "test_support.h"

namespace kelto {
namespace {

using testing::CrLf;
using testing::Exists;
using testing::FailureOf;
using testing::ReadFile;
using testing::WriteFile;

class LoaderTest : public testing::ScanStateTest {
 protected:
  // Runs the pass routine on `listing`; the failure number, or 0.
  int Pass(const std::string& listing) {
    WriteFile(dir_ / "KELTO.TMP", listing);
    return FailureOf([] { ListingLoader(); });
  }
  bool ListFileOpened() { return Exists(dir_ / "KELTO.LST"); }
};

TEST_F(LoaderTest, LoadsEveryLineAndStopsAtTheGuardWithoutABackslash) {
  ASSERT_EQ(Pass(CrLf({"File not found", "\\A\\B"})), 0);
  EXPECT_EQ(LineCount, 2);
  EXPECT_EQ(Slots(), (std::vector<std::string>{"File not found", "\\A\\B"}));
  EXPECT_EQ(PathTable[0], "");
  EXPECT_FALSE(ListFileOpened());
}

TEST_F(LoaderTest, AListingThatShrinksBetweenItsCountAndItsLoadIsFailure62) {
  BetweenCountAndLoad = [] { WriteFile("KELTO.TMP", CrLf({"\\a\\N"})); };
  EXPECT_EQ(Pass(CrLf({"\\a\\N", "\\b\\N"})), 62);
  EXPECT_EQ(LineCount, 2) << "the count saw two lines";
  EXPECT_FALSE(ListFileOpened());
}

// Under cmd, with -a, DIR also lists names by their short names: a pass of
// letters keeps what it loads beside its own names, and a pass behind the
// 36 loads only its own names, and none of those; the rest is not charged.
TEST_F(LoaderTest, APassOfItsOwnNamesLoadsThemAloneAndNoneThatALetterLoaded) {
  PassInitial = "G";
  KeepingStrays = true;
  ASSERT_EQ(Pass(CrLf({"\\a\\.gitignore", "\\a\\gamma"})), 0);
  EXPECT_EQ(StrayLines, std::set<std::string>{"\\a\\.gitignore"});
  KeepingStrays = false;
  PassInitial = ".";
  LoadingOwnNames = true;
  ASSERT_EQ(Pass(CrLf({"\\a\\.gitignore", "\\b\\.x", "\\a\\GITIGN~1",
                       "\\c\\.gitignore"})),
            0);
  EXPECT_EQ(LineCount, 2);
  EXPECT_EQ(Slots(), (std::vector<std::string>{"\\c\\.gitignore", "\\b\\.x"}));
  // Charged as a listing of those two lines alone is charged.
  const long free_after_own = FreeRoom();
  LoadingOwnNames = false;
  ASSERT_EQ(Pass(CrLf({"\\b\\.x", "\\c\\.gitignore"})), 0);
  EXPECT_EQ(FreeRoom(), free_after_own);
  LoadingOwnNames = true;
  // A listing of none of its own names has no first line to guard.
  ASSERT_EQ(Pass(CrLf({"\\a\\GITIGN~1"})), 0);
  EXPECT_EQ(LineCount, 0);
}

TEST_F(LoaderTest, EmptyListingsEndThePassWithSlot0Only) {
  for (const std::string listing : {"", "\x1A\\A\\B\r\n"}) {
    ASSERT_EQ(Pass(listing), 0);
    EXPECT_EQ(LineCount, 0);
    EXPECT_EQ(PathTable.size(), 1u);
    EXPECT_FALSE(ListFileOpened());
  }
}

TEST_F(LoaderTest, ABackslashInTheFirstLineGoesOnWhateverFollows) {
  ExchangeFlag = 1;
  ASSERT_EQ(Pass(CrLf({"\\B\\X", "QQQQQ", "\\A\\X"})), 0);
  EXPECT_EQ(LineCount, 3);
  EXPECT_EQ(ExchangeFlag, 0);
  EXPECT_EQ(ReadFile("KELTO.LST"), CrLf({"\\A\\X", "\\B\\X"}));
}

TEST_F(LoaderTest, TheTableIsMadeAnewForEveryPass) {
  ASSERT_EQ(Pass(CrLf({"x", "y", "z"})), 0);
  const long free_after_three = FreeRoom();
  ASSERT_EQ(Pass(CrLf({"x"})), 0);
  EXPECT_EQ(PathTable.size(), 2u);
  EXPECT_EQ(FreeRoom(), free_after_three + 2 * kSlotRoom + 2 * TextRoom(1));
}

TEST_F(LoaderTest, AMissingListingIsFailure53) {
  EXPECT_EQ(Pass(""), 0);
  ::unlink((dir_ / "KELTO.TMP").c_str());
  EXPECT_EQ(FailureOf([] { ListingLoader(); }), kFileNotFound);
}

TEST_F(LoaderTest, MoreThan16382LinesIsFailure9BeforeTheSlotsAreMade) {
  // 16,383 slots would not fit in the data area either; failure 9 comes
  // first.
  std::string lines;
  for (int k = 0; k < kMaxLineCount; ++k) lines += "\r\n";
  EXPECT_EQ(Pass(lines), kOutOfMemory);
  EXPECT_EQ(LineCount, kMaxLineCount);
  EXPECT_EQ(Pass(lines + "x\r\n"), kSubscriptOutOfRange);
  EXPECT_TRUE(PathTable.empty());
  // The listings stay open until the ending closes them; nothing else is
  // left in the data area.
  CloseAllFiles();
  EXPECT_EQ(FreeRoom(), kDataAreaSize);
}

// The room left for slots and texts while the listing is open.
long RoomForTable() {
  return kDataAreaSize - kFileBufferRoom;
}

TEST_F(LoaderTest, Failure7StartsWhenTheSlotsDoNotFit) {
  const long fitting = RoomForTable() / kSlotRoom - 1;  // n + 1 slots fill it
  std::string lines;
  for (long k = 0; k < fitting; ++k) lines += "\r\n";
  EXPECT_EQ(Pass(lines), 0);
  EXPECT_EQ(FreeRoom(), kDataAreaSize - (fitting + 1) * kSlotRoom);
  EXPECT_EQ(Pass(lines + "\r\n"), kOutOfMemory);
}

TEST_F(LoaderTest, Failure14StartsWhenALineDoesNotFit) {
  // Two lines: 12 bytes of slots, the first text of 32,767 bytes.
  const long left = RoomForTable() - 3 * kSlotRoom - TextRoom(32767);
  const std::string first = "x" + std::string(32766, 'a');      // no backslash
  const std::size_t fits = static_cast<std::size_t>(left - 2);  // even
  EXPECT_EQ(Pass(first + "\r\n" + std::string(fits, 'b')), 0);
  EXPECT_EQ(PathTable[2].size(), fits);
  EXPECT_EQ(Pass(first + "\r\n" + std::string(fits + 1, 'b')),
            kOutOfStringSpace);
}

TEST_F(LoaderTest, ALineOfMoreThan32767BytesIsFailure14) {
  EXPECT_EQ(Pass("x" + std::string(32766, 'a')), 0);
  EXPECT_EQ(Pass("x" + std::string(32767, 'a')), kOutOfStringSpace);
  // NULs are dropped before the length counts.
  EXPECT_EQ(Pass("x" + std::string(32766, 'a') + std::string(5, '\0')), 0);
}

}  // namespace
}  // namespace kelto
