// A stand-in for SORT where the host has none (wine ships no sort.exe): the
// lines of the standard input in SORT's order, each ended by CR LF.
#include <windows.h>

#include <algorithm>
#include <string>
#include <vector>

#include "interpreter/builtin_interpreter.h"

int main() {
  std::string input;
  char buffer[64 * 1024];
  DWORD got;
  HANDLE in = ::GetStdHandle(STD_INPUT_HANDLE);
  while (::ReadFile(in, buffer, sizeof buffer, &got, nullptr) && got > 0) {
    input.append(buffer, got);
  }
  std::vector<std::string> lines;
  std::size_t at = 0;
  while (at < input.size()) {
    std::size_t end = input.find('\n', at);
    if (end == std::string::npos) end = input.size();
    std::string line = input.substr(at, end - at);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    lines.push_back(line);
    at = end + 1;
  }
  std::sort(lines.begin(), lines.end(), kelto::SortsBefore);
  std::string output;
  for (const std::string& line : lines) output += line + "\r\n";
  DWORD put;
  ::WriteFile(::GetStdHandle(STD_OUTPUT_HANDLE), output.data(),
              static_cast<DWORD>(output.size()), &put, nullptr);
  return 0;
}
