// How the view writes one group, in the format its options ask for: the
// paths in blocks (or NUL-ended with -0), a count line (-c), or one JSON
// object (--json).
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "front/command_line.h"

namespace kelto {

class GroupWriter {
 public:
  explicit GroupWriter(const CommandLine& line);

  // Writes the group of the name `name` (the part of its list file lines
  // behind the last backslash) and these shown paths, which may be
  // changed.
  void Write(std::string_view name, std::vector<std::string>::iterator first,
             std::vector<std::string>::iterator last);

  // After the last group: the paths whose kind --json could not look at,
  // counted in one line on the standard error.
  void Finish();

 private:
  void WritePaths(std::vector<std::string>::iterator first,
                  std::vector<std::string>::iterator last);
  void WriteCount(std::string_view name, std::size_t paths);
  void WriteJson(std::string_view name,
                 std::vector<std::string>::iterator first,
                 std::vector<std::string>::iterator last);
  // A shown text, from its byte `from` on, as the terminal takes it:
  // control bytes as "?".
  void Tame(std::string& text, std::size_t from = 0) const;

  const CommandLine& line_;
  bool terminal_;
  std::string_view line_end_;
  std::string out_;          // the JSON object or count line being made
  long long unknown_ = 0;    // paths whose kind could not be looked at
  int unknown_error_ = 0;    // the first of those, why
};

}  // namespace kelto
