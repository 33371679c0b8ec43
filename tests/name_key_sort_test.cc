// Name-key extraction with the remembered backslash position, byte order of
// keys, the exchange sort, and the stable sort held against it.
#include <gtest/gtest.h>

#include <random>

#include "platform/failure.h"
#include "scan/state.h"
#include "scan_state_test.h"
#include "test_support.h"

namespace kelto {
namespace {

using testing::FailureOf;
using testing::FillTable;
using testing::SortOutcome;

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

// A pass's table with what the pass before it left.
struct SortSetup {
  std::vector<std::string> paths;
  std::string previous_key;
  std::string current_key;
  int last_backslash = 0;
  long left = -1;  // the room left free after the load; -1: all there is
  bool unlimited = false;
};

class SortDifferentialTest : public NameKeySortTest {
 protected:
  // Makes the state of `setup` and runs `sort` on it; `exact` tells whether
  // the stable sort was found exact before it.
  SortOutcome Run(const SortSetup& setup, void (*sort)(), bool* exact) {
    EXPECT_TRUE(testing::ResetScanState());
    SetDataAreaSize(setup.unlimited ? DataAreaSize::kUnlimited
                                    : DataAreaSize::kFixed);
    StoreText(PreviousKey, setup.previous_key);
    StoreText(CurrentKey, setup.current_key);
    FillTable(setup.paths);
    LastBackslashPos = setup.last_backslash;
    const long held = setup.left < 0 ? 0 : FreeRoom() - setup.left;
    Charge(held, kOutOfMemory);
    *exact = StableKeySortIsExact();
    const SortOutcome outcome = testing::SortOutcomeNow(FailureOf(sort));
    Release(held);
    return outcome;
  }

  // Holds NameKeySort against the exchange sort on `setup`; true when the
  // stable sort was taken. The exchange sort's failure goes to `*failure`.
  bool Compare(const SortSetup& setup, const std::string& what,
               int* failure = nullptr) {
    bool exact = false;
    const SortOutcome exchange = Run(setup, ExchangeSort, &exact);
    const SortOutcome chosen = Run(setup, NameKeySort, &exact);
    EXPECT_EQ(chosen.failure, exchange.failure) << what;
    EXPECT_EQ(chosen.table, exchange.table) << what;
    EXPECT_EQ(chosen.previous_key, exchange.previous_key) << what;
    EXPECT_EQ(chosen.current_key, exchange.current_key) << what;
    EXPECT_EQ(chosen.last_backslash, exchange.last_backslash) << what;
    EXPECT_EQ(chosen.exchange_flag, exchange.exchange_flag) << what;
    EXPECT_EQ(chosen.free_room, exchange.free_room) << what;
    if (failure != nullptr) *failure = exchange.failure;
    return exact;
  }
};

TEST_F(SortDifferentialTest, TheStableSortLeavesWhatTheExchangeSortLeaves) {
  std::mt19937 random(9);
  auto below = [&](int n) {
    return static_cast<int>(random() % static_cast<unsigned>(n));
  };
  const std::string kBytes = "0aAbB.~\x80\xff";
  auto text = [&](int length) {
    std::string bytes;
    for (int k = 0; k < length; ++k) bytes += kBytes[below(kBytes.size())];
    return bytes;
  };
  int stable = 0, exchange_with_backslashes = 0, failed = 0;
  for (int round = 0; round < 1500; ++round) {
    SortSetup setup;
    setup.unlimited = below(5) == 0;
    // A few keys, some long, so that equal keys and the room limit are met.
    std::vector<std::string> keys;
    for (int k = below(6) + 1; k > 0; --k) {
      keys.push_back(text(below(4) == 0 ? below(3000) : below(4)));
    }
    const bool some_without_backslash = below(4) == 0;
    for (int slot = below(40) + 1; slot > 0; --slot) {
      if (some_without_backslash && below(3) == 0) {
        setup.paths.push_back(text(below(8)));
      } else {
        setup.paths.push_back(text(below(3)) + "\\" + text(below(3)) + "\\" +
                              keys[below(keys.size())]);
      }
    }
    setup.previous_key = text(below(3) == 0 ? below(2000) : below(3));
    setup.current_key = text(below(3) == 0 ? below(2000) : below(3));
    setup.last_backslash = below(6);
    long longest = 0;
    for (const std::string& key : keys) {
      longest = std::max(longest, TextRoom(key.size()));
    }
    if (!setup.unlimited && below(2) == 0) {
      setup.left = std::max(0L, 3 * longest + below(13) - 6);
    }
    long total = TextRoom(setup.previous_key.size()) +
                 TextRoom(setup.current_key.size()) +
                 kSlotRoom * (static_cast<long>(setup.paths.size()) + 1);
    for (const std::string& path : setup.paths) total += TextRoom(path.size());
    if (!setup.unlimited && total + std::max(setup.left, 0L) > kDataAreaSize) {
      continue;  // the table itself would not load
    }
    int failure = 0;
    const bool exact =
        Compare(setup, "round " + std::to_string(round), &failure);
    if (HasFailure()) return;
    if (exact) {
      ++stable;
    } else if (!some_without_backslash) {
      ++exchange_with_backslashes;
      if (failure != 0) ++failed;
    }
  }
  // Both ways, and exchange sorts that fail for lack of room, were met.
  EXPECT_GT(stable, 300);
  EXPECT_GT(exchange_with_backslashes, 50);
  EXPECT_GT(failed, 10);
}

TEST_F(SortDifferentialTest, TheSpanSortLeavesWhatTheExchangeSortLeaves) {
  // The unlimited area with paths without a backslash: their keys hang on
  // the position the extraction before left, short ones fail with 5, and
  // tables may swap back and forth until the last sweep.
  std::mt19937 random(16);
  auto below = [&](int n) {
    return static_cast<int>(random() % static_cast<unsigned>(n));
  };
  const std::string kBytes = "0aAb.\x80\xff";
  auto text = [&](int length) {
    std::string bytes;
    for (int k = 0; k < length; ++k) bytes += kBytes[below(kBytes.size())];
    return bytes;
  };
  int failed = 0, completed = 0;
  for (int round = 0; round < 600; ++round) {
    SortSetup setup;
    setup.unlimited = true;
    for (int slot = below(30) + 1; slot > 0; --slot) {
      if (below(3) == 0) {
        setup.paths.push_back(text(below(9)));
      } else {
        setup.paths.push_back(text(below(4)) + "\\" + text(below(4)));
      }
    }
    if (setup.paths[0].find('\\') == std::string::npos) {
      setup.paths[0] += "\\";
    }
    setup.paths.push_back("none");  // at least one path without a backslash
    setup.previous_key = text(below(3));
    setup.current_key = text(below(3));
    setup.last_backslash = below(6);
    int failure = 0;
    EXPECT_FALSE(Compare(setup, "round " + std::to_string(round), &failure));
    if (HasFailure()) return;
    ++(failure == kIllegalFunctionCall ? failed : completed);
  }
  EXPECT_GT(failed, 50);
  EXPECT_GT(completed, 50);
}

TEST_F(SortDifferentialTest, LargeTablesOfSharedPrefixesSortAsByExchanges) {
  // Enough slots for the stable sort to distribute by bytes: keys that share
  // long prefixes, end inside one another, and repeat, in both areas.
  std::mt19937 random(16);
  auto below = [&](int n) {
    return static_cast<int>(random() % static_cast<unsigned>(n));
  };
  const std::string kBytes = "aAb\x01\x7f\x80\xff";
  for (int round = 0; round < 8; ++round) {
    SortSetup setup;
    setup.unlimited = round % 2 == 0;
    const std::string prefix(below(3) == 0 ? 40 : below(4), 'p');
    for (int slot = 0; slot < 700; ++slot) {
      std::string key = prefix.substr(0, below(prefix.size() + 1));
      for (int k = below(5); k > 0; --k) key += kBytes[below(kBytes.size())];
      setup.paths.push_back("\\d" + std::to_string(below(9)) + "\\" + key);
    }
    EXPECT_TRUE(Compare(setup, "round " + std::to_string(round)));
    if (HasFailure()) return;
  }
}

TEST_F(SortDifferentialTest, TheStableSortNeedsRoomForThreeKeys) {
  // Two paths with the same 9-byte key, whose room is 12: the exchange sort
  // holds three such keys at once, and fails with one byte less.
  SortSetup setup;
  setup.paths = {"\\2\\NINE.BYTE", "\\1\\NINE.BYTE"};
  for (long left : {36L, 35L}) {
    setup.left = left;
    EXPECT_EQ(Compare(setup, "left " + std::to_string(left)), left == 36);
  }
  bool exact;
  setup.left = 35;
  EXPECT_EQ(Run(setup, NameKeySort, &exact).failure, kOutOfStringSpace);
  setup.unlimited = true;
  setup.left = -1;
  setup.paths.push_back("\\" + std::string(40000, 'k'));
  EXPECT_TRUE(Compare(setup, "unlimited"));
  setup.paths.push_back("no backslash");
  EXPECT_FALSE(Compare(setup, "a path without a backslash"));
}

TEST_F(SortDifferentialTest, OneSlotChangesOnlyThePreviousKey) {
  SortSetup setup;
  setup.paths = {"\\a\\only"};
  setup.previous_key = "carried previous";
  setup.current_key = "carried current";
  EXPECT_TRUE(Compare(setup, "one slot"));
  bool exact;
  const SortOutcome outcome = Run(setup, NameKeySort, &exact);
  EXPECT_EQ(outcome.previous_key, "only");
  EXPECT_EQ(outcome.current_key, "carried current");
  EXPECT_EQ(outcome.last_backslash, 3);
}

}  // namespace
}  // namespace kelto
