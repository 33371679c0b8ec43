// Arbitrary bytes as a pass's listing, through the loader, the sort and the
// report in process. Checks that every line appended to the list file is the
// text of a slot, and, when every loaded path holds a backslash and nothing
// fails, that the list file is what a plain model of the pass gives.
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

// The listing's lines as the text-file layer reads them.
std::vector<std::string> ListingLines() {
  std::vector<std::string> lines;
  OpenForReading(kListingFileName, 1);
  while (!AtEnd(1) && lines.size() <= static_cast<std::size_t>(kMaxLineCount)) {
    lines.emplace_back();
    ReadLine(1, &lines.back(), kMaxTextLength + 1);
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

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  static testing::TempDir dir;
  return ::chdir(dir.path().c_str());
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data,
                                      std::size_t size) {
  Check(testing::ResetScanState(), "data area given back");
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
  return 0;
}
