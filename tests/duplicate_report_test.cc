// The emission rule of the duplicate report, on tables that the sort left.
#include <gtest/gtest.h>

#include "platform/data_area.h"
#include "platform/failure.h"
#include "scan/state.h"
#include "scan_state_test.h"
#include "test_support.h"

namespace kelto {
namespace {

using testing::CrLf;
using testing::FailureOf;
using testing::FillTable;
using testing::ResetScanState;
using testing::ReadFile;
using testing::WriteFile;

using DuplicateReportTest = testing::ScanStateTest;

struct ReportCase {
  const char* what;
  std::vector<std::string> table;
  std::string written;
};

const ReportCase kReportCases[] = {
    {"one slot", {"\\A\\X"}, ""},
    {"two equal: b then a",
     {"C:\\A\\X.TXT", "C:\\B\\X.TXT"},
     CrLf({"C:\\B\\X.TXT", "C:\\A\\X.TXT"})},
    {"three equal: q, p, r, q",
     {"\\p\\N", "\\q\\N", "\\r\\N"},
     CrLf({"\\q\\N", "\\p\\N", "\\r\\N", "\\q\\N"})},
    {"the same path twice: once", {"\\A\\X", "\\A\\X"}, CrLf({"\\A\\X"})},
    {"groups follow groups",
     {"\\1\\A", "\\2\\A", "\\1\\B", "\\1\\C", "\\2\\C"},
     CrLf({"\\2\\A", "\\1\\A", "\\2\\C", "\\1\\C"})},
    {"case counts", {"\\1\\readme", "\\2\\README"}, ""},
    {"a long path is one line",
     {"\\1\\" + std::string(3000, 'n'), "\\2\\" + std::string(3000, 'n')},
     CrLf({"\\2\\" + std::string(3000, 'n'),
           "\\1\\" + std::string(3000, 'n')})},
};

TEST_F(DuplicateReportTest, WritesNeighboursWithEqualKeys) {
  for (const ReportCase& c : kReportCases) {
    WriteFile("KELTO.LST", "");
    FillTable(c.table);
    DuplicateReport();
    EXPECT_EQ(ReadFile("KELTO.LST"), c.written) << c.what;
  }
}

// In the unlimited area, where every path holds a backslash, the report
// compares the names where they stand: it writes what the extractions into
// the key strings write in the fixed area, and leaves the keys, the
// position and the room taken as they leave them.
TEST_F(DuplicateReportTest, TheUnlimitedAreaReportsAsTheExtractionsDo) {
  struct Left {
    std::string written, previous, current;
    int position;
    long taken;
  };
  auto report = [](const ReportCase& c, DataAreaSize size) {
    EXPECT_TRUE(ResetScanState());
    SetDataAreaSize(size);
    const long free = FreeRoom();
    StoreText(PreviousKey, "carried from the pass before");
    WriteFile("KELTO.LST", "");
    FillTable(c.table);
    DuplicateReport();
    return Left{ReadFile("KELTO.LST"), PreviousKey, CurrentKey,
                LastBackslashPos, free - FreeRoom()};
  };
  for (const ReportCase& c : kReportCases) {
    const Left fixed = report(c, DataAreaSize::kFixed);
    const Left unlimited = report(c, DataAreaSize::kUnlimited);
    EXPECT_EQ(fixed.written, c.written) << c.what;
    EXPECT_EQ(unlimited.written, fixed.written) << c.what;
    EXPECT_EQ(unlimited.previous, fixed.previous) << c.what;
    EXPECT_EQ(unlimited.current, fixed.current) << c.what;
    EXPECT_EQ(unlimited.position, fixed.position) << c.what;
    EXPECT_EQ(unlimited.taken, fixed.taken) << c.what;
  }
}

TEST_F(DuplicateReportTest, AppendsBehindWhatEarlierPassesWrote) {
  WriteFile("KELTO.LST", CrLf({"\\B\\A", "\\A\\A"}));
  FillTable({"\\A\\B", "\\C\\B"});
  DuplicateReport();
  EXPECT_EQ(ReadFile("KELTO.LST"),
            CrLf({"\\B\\A", "\\A\\A", "\\C\\B", "\\A\\B"}));
}

TEST_F(DuplicateReportTest, SlotOneIsCutWhereTheSortLeftThePosition) {
  // The sort of this table swaps for ever and leaves the path BA, which has
  // no backslash, in slot 1, with the position at 1: its key is "A", equal
  // to the key of \\A behind it.
  FillTable({"\\\\A", "AB", "BA", "\\B"});
  NameKeySort();
  DuplicateReport();
  EXPECT_EQ(ReadFile("KELTO.LST"), CrLf({"\\\\A", "BA"}));
}

TEST_F(DuplicateReportTest, LinesBeforeAFailureStayInTheFile) {
  // Slot 4 has no backslash and is shorter than the position slot 3 left.
  FillTable({"\\1\\AA", "\\2\\AA", "\\3\\\\", "Z"});
  EXPECT_EQ(FailureOf([] { DuplicateReport(); }), kIllegalFunctionCall);
  CloseAllFiles();  // the ending writes out what the buffer held
  EXPECT_EQ(ReadFile("KELTO.LST"), CrLf({"\\2\\AA", "\\1\\AA"}));
}

}  // namespace
}  // namespace kelto
