// A plain model of what one pass appends to KELTO.LST for a listing whose
// every path holds a backslash, for the end-to-end tests and the fuzzer.
#pragma once

#include <algorithm>
#include <string>
#include <vector>

namespace kelto::testing {

// A stable sort by the bytes behind the last backslash, then for equal
// neighbours the later path, and the earlier one unless it is the same.
inline std::string ReportModel(std::vector<std::string> paths) {
  auto key = [](const std::string& p) { return p.substr(p.rfind('\\') + 1); };
  std::stable_sort(paths.begin(), paths.end(),
                   [&](const std::string& a, const std::string& b) {
                     return key(a) < key(b);
                   });
  std::string out;
  for (std::size_t i = 1; i < paths.size(); ++i) {
    if (key(paths[i]) != key(paths[i - 1])) continue;
    out += paths[i] + "\r\n";
    if (paths[i] != paths[i - 1]) out += paths[i - 1] + "\r\n";
  }
  return out;
}

}  // namespace kelto::testing
