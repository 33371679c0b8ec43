// The command line: options and the one operand, read as GNU tools read
// theirs, and the refusal of anything the grammar does not take.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace kelto {

struct CommandLine {
  bool help = false;
  bool version = false;
  bool groups = false;
  // The scan's options.
  bool all_names = false;                 // -a, --all-names
  bool unlimited = false;                 // -u, --unlimited
  bool quiet = false;                     // -q, --quiet
  bool one_file_system = false;           // -x, --one-file-system
  std::optional<std::string> output_dir;  // -o, --output-dir
  std::vector<std::string> prunes;        // --prune: what no walk enters
  // How names are compared, by the scan and by the view.
  bool ignore_case = false;       // -i, --ignore-case
  bool normalize = false;         // --normalize
  bool ignore_extension = false;  // --ignore-extension
  // The view's options.
  bool null = false;     // -0, --null
  bool summary = false;  // -m, --summary
  bool count = false;    // -c, --count: a count and a name per group
  bool json = false;     // --json: one JSON object per group
  std::vector<std::string> excludes;
  std::vector<std::string> names;  // --name: the names of paths kept
  long long min_paths = 2;         // --min: the fewest paths of a group
  std::string types;  // --type: the kinds kept, of "fdlo"; empty for all
  enum class Order { kScan, kCount, kName } order = Order::kScan;  // --sort
  std::optional<std::string> operand;  // the directory to work in
  // The line on the standard error that refuses the command line, without
  // "kelto: "; empty when the command line is taken.
  std::string refusal;
};

// Options may stand before or after the operand; "--" ends the options; a
// lone "-" is an operand; a long option may be abbreviated to any prefix that
// names one option alone; short options may be bundled ("-0m"), and one that
// takes an argument takes the rest of its word or the next ("-oOUT", "-o
// OUT"). "/?" is the help option; where the host takes "/" for options, any
// other argument that begins with "/" is an unknown option. Every refusal is
// found, wherever it stands, before help or version is answered.
CommandLine ReadCommandLine(const std::vector<std::string>& args);

}  // namespace kelto
