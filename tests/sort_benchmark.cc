// The worst pass the data area allows: the largest table of distinct name
// keys, in reverse order, sorted and reported, by the exchange sort that
// tables without backslashes need, and by the sort the pass chooses.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "platform/data_area.h"
#include "platform/text_files.h"
#include "scan/state.h"
#include "scan_state.h"
#include "test_support.h"

namespace kelto {
namespace {

// The room the sort and the report need beside the table: the list file's
// buffer and the two keys with one new key at a time.
constexpr long kHeadroom = kFileBufferRoom + 3 * TextRoom(2);

// The shortest distinct keys (no backslash) in descending order, as many as
// fit in the data area with their slots.
std::vector<std::string> WorstTable() {
  std::vector<std::string> paths;
  long room = kSlotRoom;  // slot 0
  auto add = [&](std::string key) {
    std::string path = "\\" + key;
    long need = kSlotRoom + TextRoom(path.size());
    if (room + need + kHeadroom > kDataAreaSize) return false;
    room += need;
    paths.push_back(std::move(path));
    return true;
  };
  bool more = true;
  for (int a = 1; a < 256 && more; ++a) {
    if (a != '\\') more = add(std::string(1, static_cast<char>(a)));
  }
  for (int a = 1; a < 256 && more; ++a) {
    for (int b = 1; b < 256 && more; ++b) {
      if (a != '\\' && b != '\\') {
        more = add(std::string{static_cast<char>(a), static_cast<char>(b)});
      }
    }
  }
  // Shorter keys sort first among equal prefixes, so the ascending order is
  // that of std::string; reverse it for the worst case.
  std::sort(paths.begin(), paths.end(), std::greater<>());
  return paths;
}

void WorstPass(benchmark::State& state, void (*sort)()) {
  const std::vector<std::string> table = WorstTable();
  const long n = static_cast<long>(table.size());
  testing::TempDir dir;
  testing::InDirectory in_dir(dir.path());
  for (auto _ : state) {
    state.PauseTiming();
    if (!testing::ResetScanState()) state.SkipWithError("data area not freed");
    testing::FillTable(table);
    state.ResumeTiming();
    sort();
    DuplicateReport();
  }
  if (!std::is_sorted(PathTable.begin() + 1, PathTable.end()) ||
      testing::ReadFile("KELTO.LST") != "") {
    state.SkipWithError("the table did not end in ascending order");
  }
  state.counters["slots"] = static_cast<double>(n);
}

void BM_WorstPassByExchangeSort(benchmark::State& state) {
  WorstPass(state, ExchangeSort);
  // n sweeps of 2n - 1 extractions each, then n in the report.
  const double n = state.counters["slots"];
  state.counters["extractions/s"] = benchmark::Counter(
      n * (2 * n - 1) + n, benchmark::Counter::kIsIterationInvariantRate);
}
BENCHMARK(BM_WorstPassByExchangeSort)->Unit(benchmark::kMillisecond);

void BM_WorstPass(benchmark::State& state) {
  WorstPass(state, NameKeySort);
}
BENCHMARK(BM_WorstPass)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace kelto

BENCHMARK_MAIN();
