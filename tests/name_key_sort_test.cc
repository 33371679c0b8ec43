// Name-key extraction with the remembered backslash position, byte order of
// keys, and the exchange sort.
#include <gtest/gtest.h>

#include "platform/failure.h"
#include "scan/state.h"
#include "scan_state_test.h"
#include "test_support.h"

namespace kelto {
namespace {

using testing::FailureOf;
using testing::FillTable;

using NameKeySortTest = testing::ScanStateTest;

TEST_F(NameKeySortTest, ExtractionTakesTheBytesBehindTheLastBackslash) {
  struct Case {
    std::string path;
    std::string key;
    int position;
  };
  const Case kCases[] = {
      {"C:\\DOS\\COMMAND.COM", "COMMAND.COM", 7},
      {"\\X", "X", 1},
      {"\\A\\B\\C\\name.txt", "name.txt", 7},
      {"C:\\DIR\\", "", 7},                 // trailing backslash: empty key
      {"\\usr/lib:x\\a/b:c", "a/b:c", 11},  // slash and colon are bytes
  };
  for (const Case& c : kCases) {
    FillTable({c.path});
    ExtractNameKey(1, CurrentKey);
    EXPECT_EQ(CurrentKey, c.key) << c.path;
    EXPECT_EQ(LastBackslashPos, c.position) << c.path;
  }
}

TEST_F(NameKeySortTest, APathWithoutBackslashIsCutWhereTheLastExtractionLeft) {
  struct Case {
    std::string path;
    std::string key;
    int failure;
  };
  const Case kCases[] = {
      {"VWXYZ", "YZ", 0},  // longer than 3: its last L - 3 bytes
      {"XYZ", "", 0},      // exactly 3: the empty key
      {"YZ", "", kIllegalFunctionCall},
      {"", "", kIllegalFunctionCall},
  };
  for (const Case& c : kCases) {
    FillTable({"AB\\KEY", c.path});
    ExtractNameKey(1, PreviousKey);
    ASSERT_EQ(LastBackslashPos, 3);
    EXPECT_EQ(FailureOf([] { ExtractNameKey(2, CurrentKey); }), c.failure)
        << "'" << c.path << "'";
    if (c.failure == 0) {
      EXPECT_EQ(CurrentKey, c.key) << c.path;
    }
    EXPECT_EQ(LastBackslashPos, 3);
  }
}

TEST_F(NameKeySortTest, ExtractionFailsWith14WhenTheKeyFindsNoRoom) {
  FillTable({"\\" + std::string(100, 'k')});
  const long hold = FreeRoom() - TextRoom(100) + 1;
  Charge(hold, kOutOfMemory);
  EXPECT_EQ(FailureOf([] { ExtractNameKey(1, CurrentKey); }),
            kOutOfStringSpace);
  Release(1);
  EXPECT_EQ(FailureOf([] { ExtractNameKey(1, CurrentKey); }), 0);
  Release(hold - 1);
}

// Each case lists the table before and after the sort.
struct SortCase {
  const char* what;
  std::vector<std::string> before;
  std::vector<std::string> after;
};

TEST_F(NameKeySortTest, SortOrdersByKeyBytesStably) {
  const SortCase kCases[] = {
      {"one slot", {"\\Z"}, {"\\Z"}},
      {"already in order",
       {"\\a\\A", "\\b\\B", "\\c\\C"},
       {"\\a\\A", "\\b\\B", "\\c\\C"}},
      {"equal keys keep listing order",
       {"C:\\B\\X.TXT", "C:\\A\\X.TXT"},
       {"C:\\B\\X.TXT", "C:\\A\\X.TXT"}},
      {"byte order, not dictionary order",
       {"\\1\\B.TXT", "\\2\\a.txt", "\\3\\A.TXT"},
       {"\\3\\A.TXT", "\\1\\B.TXT", "\\2\\a.txt"}},
      {"a prefix first",
       {"\\README.TXT", "\\README"},
       {"\\README", "\\README.TXT"}},
      {"0x2E before 0x42", {"\\AB", "\\A.B"}, {"\\A.B", "\\AB"}},
      {"bytes from 0x80 last",
       {"\\\xE9t\xE9", "\\zzz", "\\\x80"},
       {"\\zzz", "\\\x80", "\\\xE9t\xE9"}},
      {"empty key first", {"\\A\\X", "\\B\\"}, {"\\B\\", "\\A\\X"}},
      {"reverse order of distinct keys",
       {"\\E", "\\D", "\\C", "\\B", "\\A"},
       {"\\A", "\\B", "\\C", "\\D", "\\E"}},
      {"directories are compared only by their name",
       {"\\Z\\Z\\b", "\\A\\a", "\\Y\\b", "\\B\\a"},
       {"\\A\\a", "\\B\\a", "\\Z\\Z\\b", "\\Y\\b"}},
  };
  for (const SortCase& c : kCases) {
    FillTable(c.before);
    NameKeySort();
    EXPECT_EQ(Slots(), c.after) << c.what;
    EXPECT_EQ(ExchangeFlag, 0) << c.what;
  }
}

TEST_F(NameKeySortTest, LeavesThePositionOfTheLastExtraction) {
  FillTable({"C:\\DOS\\COMMAND.COM"});
  NameKeySort();
  EXPECT_EQ(LastBackslashPos, 7);
  FillTable({"\\AAA\\B", "\\A"});  // swapped: slot 2 ends as \AAA\B
  NameKeySort();
  EXPECT_EQ(LastBackslashPos, 5);
}

TEST_F(NameKeySortTest, ATableThatSwapsForEverEndsAfterNSweeps) {
  // Without a backslash, AB and BA take their keys from their neighbours and
  // change places in every sweep; the path BA ends in slot 1.
  FillTable({"\\\\A", "AB", "BA", "\\B"});
  NameKeySort();
  EXPECT_EQ(Slots(), (std::vector<std::string>{"BA", "\\\\A", "AB", "\\B"}));
  EXPECT_EQ(ExchangeFlag, 0);
  EXPECT_EQ(LastBackslashPos, 1);
}

TEST_F(NameKeySortTest, AnEmptyPathAfterSlot1IsFailure5) {
  FillTable({"\\A", "\\B", ""});
  EXPECT_EQ(FailureOf([] { NameKeySort(); }), kIllegalFunctionCall);
}

}  // namespace
}  // namespace kelto
