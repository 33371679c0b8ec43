// The loader's table of line cases: bytes of a listing and the lines that
// the loader reads from them. The loader's own test and the differential
// test of the line rule both read it.
#pragma once

#include <string>
#include <vector>

namespace kelto::testing {

struct LineCase {
  std::string bytes;
  std::vector<std::string> lines;
};

// The loader's lines of each byte sequence.
inline std::vector<LineCase> LoaderLineCases() {
  using namespace std::string_literals;
  return {
      {"A\r\nB\r\n", {"A", "B"}},
      {"A\rB", {"A", "B"}},          // lone CR ends a line
      {"A\nB\r\n", {"A\nB"}},        // LF never ends one
      {"A\nB\nC", {"A\nB\nC"}},      // no CR at all: one line
      {"A\n\rB\r\n", {"A\n\rB"}},    // CR right after LF is text
      {"A\n\r\rB", {"A\n\r", "B"}},  // ...but only the first
      {"A\0B\r\n"s, {"AB"}},         // NUL dropped
      {"A\n\0\rB"s, {"A\n", "B"}},   // LF NUL CR: the CR ends
      {"A\r\0\nB"s, {"A", "\nB"}},   // CR NUL LF: LF left behind
      {"A\r\nB\x1A"
       "C\r\nD\r\n",
       {"A", "B"}},            // nothing behind 0x1A
      {"A\r\nB", {"A", "B"}},  // last line without CR LF
      {"", {}},
      {"\x1A", {}},
      {"\x1A\r\nA\r\n", {}},
      {"\r\n", {""}},  // an empty line is a line
      {"\r\n\r\n", {"", ""}},
      {"A\r\r\n", {"A", ""}},
      {" a,\"b\"\t \r\n", {" a,\"b\"\t "}},
      {std::string(511, 'X') + "\r\nB", {std::string(511, 'X'), "B"}},
      {std::string(1300, 'Y') + "\r", {std::string(1300, 'Y')}},
  };
}

}  // namespace kelto::testing
