// Arbitrary bytes as a pass's listing, through the loader, the sort and the
// report in process, in the fixed or the unlimited data area. Checks that
// every line appended to the list file is the text of a slot, and, when
// every loaded path holds a backslash and nothing fails, that the list file
// is what a plain model of the pass gives. Then holds the chosen sort
// against the exchange sort on the same table, with carried keys and room
// near the limit, on the table and everything the sort leaves behind.
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <set>
#include <string>
#include <vector>

#include "../listing_model.h"
#include "../scan_state.h"
#include "../test_support.h"
#include "platform/data_area.h"
#include "platform/failure.h"
#include "platform/text_files.h"
#include "scan/state.h"

namespace {

using namespace kelto;

void Check(bool condition, const char* what) {
  if (!condition) {
    std::fprintf(stderr, "check failed: %s\n", what);
    std::abort();
  }
}

// The listing's lines as the text-file layer reads them; in the fixed area
// no more than a table can take, each no longer than a text can be.
std::vector<std::string> ListingLines() {
  const bool unlimited = DataAreaUnlimited();
  std::vector<std::string> lines;
  OpenForReading(kListingFileName, 1);
  while (!AtEnd(1) && (unlimited || lines.size() <= static_cast<std::size_t>(
                                                        kMaxLineCount))) {
    lines.emplace_back();
    ReadLine(1, &lines.back(),
             unlimited ? std::string::npos : kMaxTextLength + 1);
  }
  CloseFile(1);
  return lines;
}

// Whether `written` is a run of slot texts, each followed by CR LF.
bool MadeOfSlots(const std::string& written) {
  std::set<std::string> slots(PathTable.begin(), PathTable.end());
  std::vector<bool> reachable(written.size() + 1, false);
  reachable[0] = true;
  for (std::size_t at = 0; at < written.size(); ++at) {
    if (!reachable[at]) continue;
    for (const std::string& slot : slots) {
      std::string line = slot + "\r\n";
      if (written.compare(at, line.size(), line) == 0) {
        reachable[at + line.size()] = true;
      }
    }
  }
  return reachable[written.size()];
}

// The state before a sort: the table, what the pass before left, and the
// room left free.
struct SortSetup {
  const std::vector<std::string>* lines;
  bool unlimited;
  std::string previous_key;
  std::string current_key;
  int last_backslash;
  long left;  // -1: all there is
};

// Runs `sort` on the state of `setup`; false when the table does not load.
bool RunSort(const SortSetup& setup, void (*sort)(),
             testing::SortOutcome& outcome) {
  Check(testing::ResetScanState(), "data area given back");
  SetDataAreaSize(setup.unlimited ? DataAreaSize::kUnlimited
                                  : DataAreaSize::kFixed);
  long held = 0;
  try {
    StoreText(PreviousKey, setup.previous_key);
    StoreText(CurrentKey, setup.current_key);
    testing::FillTable(*setup.lines);
    held = setup.left < 0 ? 0 : std::max(0L, FreeRoom() - setup.left);
    Charge(held, kOutOfMemory);
  } catch (const Failure&) {
    return false;
  }
  LastBackslashPos = setup.last_backslash;
  ExchangeFlag = 0;
  int failure = 0;
  try {
    sort();
  } catch (const Failure& f) {
    failure = f.number;
  }
  outcome = testing::SortOutcomeNow(failure);
  Release(held);
  return true;
}

// The input's first byte chooses the area and the room left: bit 0 the
// unlimited area, bit 1 room near three times the longest key's, bits 2 to
// 4 how near, bits 5 to 7 the carried LastBackslashPos. The second byte's
// low bits keep the carried keys empty, so that no room they give back
// hides a shortfall; its upper bits give their lengths otherwise.
void CheckSortsAgree(const std::vector<std::string>& lines,
                     const std::uint8_t* data, std::size_t size) {
  if (lines.empty()) return;
  const int keys = size > 1 ? data[1] : 0;
  SortSetup setup{&lines,
                  (data[0] & 1) != 0,
                  std::string((keys & 1) != 0 ? 0 : (keys >> 2) * 3, 'p'),
                  std::string((keys & 2) != 0 ? 0 : (keys >> 4) * 7, 'c'),
                  data[0] >> 5,
                  -1};
  if (!setup.unlimited && (data[0] & 2) != 0) {
    long longest = 0;
    for (const std::string& line : lines) {
      const std::size_t last = line.rfind('\\');
      if (last != std::string::npos) {
        longest = std::max(longest, TextRoom(line.size() - last - 1));
      }
    }
    setup.left = std::max(0L, 3 * longest + ((data[0] >> 2) & 7) - 4);
  }
  testing::SortOutcome exchange, chosen;
  if (!RunSort(setup, ExchangeSort, exchange)) return;
  Check(RunSort(setup, NameKeySort, chosen), "the table loads again");
  Check(chosen == exchange,
        "the chosen sort leaves what the exchange sort does");
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  static testing::TempDir dir;
  return ::chdir(dir.path().c_str());
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data,
                                      std::size_t size) {
  Check(testing::ResetScanState(), "data area given back");
  if (size > 0 && (data[0] & 1) != 0) SetDataAreaSize(DataAreaSize::kUnlimited);
  testing::WriteFile(std::string(kListingFileName),
                     std::string(reinterpret_cast<const char*>(data), size));
  testing::WriteFile(std::string(kListFileName), "");
  const std::vector<std::string> lines = ListingLines();
  bool failed = false;
  try {
    ListingLoader();
  } catch (const Failure& f) {
    failed = true;
    Check(f.number >= 1 && f.number <= 255, "a failure number");
  }
  try {
    CloseAllFiles();
  } catch (const Failure&) {
    Check(false, "closing the files");
  }
  const std::string written = testing::ReadFile(std::string(kListFileName));
  Check(MadeOfSlots(written), "every line written is a slot's text");
  Check(ExchangeFlag == 0 || failed, "the sort ended");
  const bool all_paths =
      !lines.empty() &&
      std::all_of(lines.begin(), lines.end(), [](const std::string& line) {
        return line.find('\\') != std::string::npos;
      });
  if (all_paths && !failed)
    Check(written == testing::ReportModel(lines), "the model");
  CheckSortsAgree(lines, data, size);
  Check(testing::ResetScanState(), "data area given back");
  return 0;
}
