// The data area's bookkeeping at its edges.
#include "platform/data_area.h"

#include <gtest/gtest.h>

#include "platform/failure.h"
#include "test_support.h"

namespace kelto {
namespace {

using testing::FailureOf;

TEST(DataAreaTest, TextRoomIsTheLengthRoundedUpToEvenPlusTwo) {
  const std::pair<std::size_t, long> kCases[] = {
      {0, 0}, {1, 4}, {2, 4}, {3, 6}, {10, 12}, {32767, 32770}};
  for (auto [length, room] : kCases)
    EXPECT_EQ(TextRoom(length), room) << length;
}

// Takes all but `left` bytes of the area for the life of the object.
class Leave {
 public:
  explicit Leave(long left) : held_(FreeRoom() - left) {
    Charge(held_, kOutOfMemory);
  }
  ~Leave() { Release(held_); }

 private:
  long held_;
};

TEST(DataAreaTest, ChargeFitsToTheLastByteAndFailsOneByteOver) {
  Leave left(100);
  EXPECT_EQ(FailureOf([] { Charge(101, kOutOfMemory); }), kOutOfMemory);
  EXPECT_EQ(FreeRoom(), 100);
  EXPECT_EQ(FailureOf([] { Charge(100, kOutOfMemory); }), 0);
  EXPECT_EQ(FreeRoom(), 0);
  Release(100);
}

TEST(DataAreaTest, NewTextIsChargedBeforeTheOldIsReleased) {
  std::string text;
  StoreText(text, std::string(10, 'a'));  // room 12
  {
    Leave left(11);
    EXPECT_EQ(FailureOf([&] { StoreText(text, std::string(10, 'b')); }),
              kOutOfStringSpace);
    EXPECT_EQ(text, std::string(10, 'a')) << "a failed store changes nothing";
  }
  {
    Leave left(12);
    EXPECT_EQ(FailureOf([&] { StoreText(text, std::string(9, 'b')); }), 0);
    EXPECT_EQ(FreeRoom(), 12);
  }
  ReleaseText(text);
}

TEST(DataAreaTest, ATextOfMoreThan32767BytesNeverFindsRoom) {
  std::string text;
  EXPECT_EQ(FailureOf([&] { StoreText(text, std::string(32767, 'x')); }), 0);
  EXPECT_EQ(FailureOf([&] { StoreText(text, std::string(32768, 'x')); }),
            kOutOfStringSpace);
  EXPECT_EQ(text.size(), 32767u);
  ReleaseText(text);
  EXPECT_EQ(FreeRoom(), kDataAreaSize);
}

}  // namespace
}  // namespace kelto
