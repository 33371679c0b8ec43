// The data area's bookkeeping at its edges, and the choice of its size.
#include "platform/data_area.h"

#include <gtest/gtest.h>

#include <functional>
#include <optional>

#include "platform/failure.h"
#include "test_support.h"

namespace kelto {
namespace {

using testing::FailureOf;

TEST(DataAreaTest, TextRoomIsTheLengthRoundedUpToEvenPlusTwo) {
  // 3 rounds up to 4 and takes 6 bytes, and 32767 takes 32768 + 2. The empty text is the
  // exception: it takes no room, not 2.
  const std::pair<std::size_t, long> kCases[] = {
      {0, 0}, {1, 4}, {2, 4}, {3, 6}, {10, 12}, {32767, 32770}};
  for (auto [length, room] : kCases)
    EXPECT_EQ(TextRoom(length), room) << length;
}

// Takes all but `left` bytes of the area for the life of the object.
class Leave {
 public:
  // `left` must not exceed the room that is free now, or the amount to charge would be negative.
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
  // The refused charge took nothing, so the full 100 bytes are still there for the next one.
  EXPECT_EQ(FreeRoom(), 100);
  EXPECT_EQ(FailureOf([] { Charge(100, kOutOfMemory); }), 0);
  EXPECT_EQ(FreeRoom(), 0);
  // The destructor of `left` gives back only what it took itself, so this charge has to be
  // released here.
  Release(100);
}

TEST(DataAreaTest, NewTextIsChargedBeforeTheOldIsReleased) {
  std::string text;
  // Stored before Leave measures the free room, so the old text's 12 bytes are not among the bytes
  // left.
  StoreText(text, std::string(10, 'a'));  // room 12
  {
    Leave left(11);
    // The new text needs 12 bytes and 11 are free. It would fit if the old text's 12 were released
    // first, so the failure proves the order.
    EXPECT_EQ(FailureOf([&] { StoreText(text, std::string(10, 'b')); }),
              kOutOfStringSpace);
    EXPECT_EQ(text, std::string(10, 'a')) << "a failed store changes nothing";
  }
  {
    Leave left(12);
    // Nine bytes round up to 10 and take 12, exactly what is left. Once the old text's 12 come
    // back, 12 are free again.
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
  // The account is shared by the tests of this process, so this holds only if each of them gives
  // back what it charged.
  EXPECT_EQ(FreeRoom(), kDataAreaSize);
}

TEST(DataAreaTest, TheSettingTakesNothingOrUnlimitedInAnyCase) {
  // nullptr stands for an unset variable and means the same as an empty one. Other values must
  // match as a whole, letter case aside, and nullopt marks a refusal, which is distinct from the
  // fixed size.
  const std::pair<const char*, std::optional<DataAreaSize>> kCases[] = {
      {nullptr, DataAreaSize::kFixed},
      {"", DataAreaSize::kFixed},
      {"unlimited", DataAreaSize::kUnlimited},
      {"UNLIMITED", DataAreaSize::kUnlimited},
      {"UnLiMiTeD", DataAreaSize::kUnlimited},
      {"unlimited ", std::nullopt},
      {" unlimited", std::nullopt},
      {"unlimite", std::nullopt},
      {"unlimitedd", std::nullopt},
      {"57664", std::nullopt},
      {"0", std::nullopt},
      {"fixed", std::nullopt},
  };
  for (auto [value, size] : kCases) {
    // Streaming a null char pointer is undefined, so the unset case gets a text of its own.
    EXPECT_EQ(DataAreaSizeFor(value), size) << (value ? value : "(unset)");
  }
}

// Gives the fixed area back at the end of the test.
class Unlimited {
 public:
  Unlimited() { SetDataAreaSize(DataAreaSize::kUnlimited); }
  ~Unlimited() { SetDataAreaSize(DataAreaSize::kFixed); }
};

TEST(DataAreaTest, TheUnlimitedAreaKeepsAccountButNeverFails) {
  std::string text;
  {
    Unlimited unlimited;
    EXPECT_TRUE(DataAreaUnlimited());
    // Taken after the switch to unlimited, so that the later differences come from the charges
    // alone.
    const long free = FreeRoom();
    EXPECT_EQ(FailureOf([] { Charge(kDataAreaSize * 1000, kOutOfMemory); }), 0);
    EXPECT_EQ(FailureOf([&] { StoreText(text, std::string(100000, 'x')); }), 0);
    EXPECT_EQ(text.size(), 100000u);
    // Charges are still counted in full, the text at 100,000 + 2 bytes, even though none is
    // refused.
    EXPECT_EQ(FreeRoom(), free - kDataAreaSize * 1000 - TextRoom(100000));
    // Both charges are returned before `unlimited` goes out of scope, so the fixed area starts
    // again with all its room.
    Release(kDataAreaSize * 1000);
    ReleaseText(text);
    EXPECT_EQ(FreeRoom(), free);
  }
  EXPECT_FALSE(DataAreaUnlimited());
  EXPECT_EQ(FreeRoom(), kDataAreaSize);
}

TEST(DataAreaTest, AFailureOfTheFixedAreaSaysSo) {
  std::string text;
  // The second action fails on length, not room: 32,770 bytes would fit into the empty area, but a
  // text may not exceed 32,767. Both kinds of failure must carry the data_area mark.
  for (auto action : std::initializer_list<std::function<void()>>{
           [] { Charge(kDataAreaSize + 1, kOutOfMemory); },
           [&] { StoreText(text, std::string(32768, 'x')); },
           [&] { StoreText(text, std::string(kDataAreaSize, 'x')); }}) {
    try {
      action();
      ADD_FAILURE() << "no failure";
    } catch (const Failure& failure) {
      EXPECT_TRUE(failure.data_area) << failure.number;
    }
  }
  // None of the three failed actions may leave anything charged.
  EXPECT_EQ(FreeRoom(), kDataAreaSize);
}

}  // namespace
}  // namespace kelto
