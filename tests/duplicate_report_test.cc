// The emission rule of the duplicate report, on tables that the sort left.
#include <gtest/gtest.h>

#include "platform/failure.h"
#include "scan/state.h"
#include "scan_state_test.h"
#include "test_support.h"

namespace kelto {
namespace {

using testing::CrLf;
using testing::FailureOf;
using testing::FillTable;
using testing::ReadFile;
using testing::WriteFile;

using DuplicateReportTest = testing::ScanStateTest;

struct ReportCase {
  const char* what;
  std::vector<std::string> table;
  std::string written;
};

TEST_F(DuplicateReportTest, WritesNeighboursWithEqualKeys) {
  const ReportCase kCases[] = {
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
  for (const ReportCase& c : kCases) {
    WriteFile("KELTO.LST", "");
    FillTable(c.table);
    DuplicateReport();
    EXPECT_EQ(ReadFile("KELTO.LST"), c.written) << c.what;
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
