// The command line's grammar, the same on every host but for the options
// that begin with "/" and the operand's trailing quote on Windows.
#include "front/command_line.h"

#include <charconv>
#include <string_view>
#include <utility>

#include "front/host_rules.h"

namespace kelto {

namespace {

// What an option does: sets its flag, or takes its argument as one of these.
enum class Option {
  kFlag,
  kOutputDir,
  kPrune,
  kExclude,
  kName,
  kMin,
  kType,
  kSort
};

// Whom an option is for: any run, a scan alone, or the view alone.
enum class Use { kAny, kScan, kView };

// Every option, by its short and its long name (a short name of 0 for
// none); read from this table alone.
struct OptionName {
  // The value 0 means no short name, while '0' is the character of -0; the two must not be mixed
  // up.
  char short_name;
  std::string_view long_name;
  Option option;
  Use use;
  bool CommandLine::*flag = nullptr;  // the flag of an Option::kFlag

  // Each kind but kFlag takes an argument, so a kind added to Option does so without a change
  // here, but needs its own case in Take().
  bool TakesArgument() const { return option != Option::kFlag; }
};

// Rows are searched in order, and an ambiguous prefix lists its possibilities in that order. Each
// short name must be unique, since Shorts() keeps the last row that matches.
constexpr OptionName kOptions[] = {
    {'h', "help", Option::kFlag, Use::kAny, &CommandLine::help},
    {0, "version", Option::kFlag, Use::kAny, &CommandLine::version},
    {0, "groups", Option::kFlag, Use::kAny, &CommandLine::groups},
    {'a', "all-names", Option::kFlag, Use::kScan, &CommandLine::all_names},
    {'u', "unlimited", Option::kFlag, Use::kScan, &CommandLine::unlimited},
    {'q', "quiet", Option::kFlag, Use::kScan, &CommandLine::quiet},
    {'x', "one-file-system", Option::kFlag, Use::kScan,
     &CommandLine::one_file_system},
    {'o', "output-dir", Option::kOutputDir, Use::kScan},
    {0, "prune", Option::kPrune, Use::kScan},
    {'i', "ignore-case", Option::kFlag, Use::kAny, &CommandLine::ignore_case},
    {0, "normalize", Option::kFlag, Use::kAny, &CommandLine::normalize},
    {0, "ignore-extension", Option::kFlag, Use::kAny,
     &CommandLine::ignore_extension},
    {'0', "null", Option::kFlag, Use::kView, &CommandLine::null},
    {'m', "summary", Option::kFlag, Use::kView, &CommandLine::summary},
    {'c', "count", Option::kFlag, Use::kView, &CommandLine::count},
    {0, "json", Option::kFlag, Use::kView, &CommandLine::json},
    {0, "exclude", Option::kExclude, Use::kView},
    {0, "name", Option::kName, Use::kView},
    {0, "min", Option::kMin, Use::kView},
    {0, "type", Option::kType, Use::kView},
    {0, "sort", Option::kSort, Use::kView},
};

// Tested before SlashStartsOption() is asked, so it means help on every host.
constexpr std::string_view kSlashHelp = "/?";
constexpr std::string_view kKinds = "fdlo";

// Reads one argument list into a CommandLine. Read() sorts each word by its form; Long() and
// Shorts() look it up in kOptions and may consume the next word as a value; Take() stores the
// result. Rules that join several options wait until all words are read, since --groups may stand
// last.
class Reader {
 public:
  explicit Reader(const std::vector<std::string>& args) : args_(args) {}

  CommandLine Read() {
    bool options_ended = false;
    // The first refusal ends the loop. Help and version only set flags, so a bad word behind them
    // is still found.
    for (next_ = 0; next_ < args_.size() && line_.refusal.empty();) {
      // The index moves on before the word is handled, so that Long() and Shorts() find a separate
      // value at next_.
      const std::string& arg = args_[next_++];
      if (options_ended) {
        Operand(arg);
      } else if (arg == "--") {
        options_ended = true;
      } else if (arg.rfind("--", 0) == 0) {
        Long(arg);
      } else if (arg == kSlashHelp) {
        line_.help = true;
      } else if (arg.size() > 1 && arg[0] == '-') {
        // The size test lets a lone "-" fall through to the operand. Words that begin with "--"
        // were taken above and never get here.
        Shorts(arg);
      } else if (arg.size() > 1 && arg[0] == '/' && SlashStartsOption()) {
        Refuse("unrecognized option '" + arg + "'");
      } else {
        Operand(arg);
      }
    }
    // Only the first such option is named: "-0 --json" without --groups is refused for '-0'.
    if (line_.refusal.empty() && !line_.groups && !view_only_.empty()) {
      Refuse("option '" + view_only_ + "' needs --groups");
    }
    if (line_.refusal.empty() && line_.groups && !scan_only_.empty()) {
      Refuse("option '" + scan_only_ + "' does not go with --groups");
    }
    // Comes before the table below, which would name this pair the other way round; the first
    // refusal stays.
    if (line_.refusal.empty() && line_.null && line_.summary) {
      Refuse("options '-0' and '--summary' exclude each other");
    }
    // The formats that cannot be had at once.
    const std::pair<const char*, bool> formats[] = {
        {"--count", line_.count},
        {"--json", line_.json},
        {"--summary", line_.summary},
        {"-0", line_.null}};
    // Visits each pair once, in table order. With --count, --json and --summary together, the
    // refusal names --count and --json, the first pair met.
    for (std::size_t a = 0; a < std::size(formats); ++a) {
      for (std::size_t b = a + 1; b < std::size(formats); ++b) {
        // -c -0 ends the count lines with NUL bytes.
        const bool together = a == 0 && b == 3;
        if (formats[a].second && formats[b].second && !together) {
          Refuse(std::string("options '") + formats[a].first + "' and '" +
                 formats[b].first + "' exclude each other");
        }
      }
    }
    // After a refusal the fields set so far are returned as well, so a caller has to look at
    // refusal before it uses the rest.
    return line_;
  }

 private:
  // Keeps the first refusal and drops later ones, so callers may refuse again without a test of
  // their own.
  void Refuse(std::string text) {
    if (line_.refusal.empty()) line_.refusal = std::move(text);
  }

  void Operand(const std::string& arg) {
    if (line_.operand) {
      Refuse("extra operand '" + arg + "'");
    } else {
      line_.operand = OperandAsMeant(arg);
    }
  }

  // Takes `found`, spelt `spelled`, with `value` when it takes one.
  void Take(const OptionName& found, const std::string& spelled,
            const std::string& value) {
    // Picks where the first spelling is remembered, by whom the option is for. Read() checks the
    // view's and the scan's against --groups once all words are read.
    std::string& first = found.use == Use::kView   ? view_only_
                         : found.use == Use::kScan ? scan_only_
                                                   : unused_;
    if (first.empty()) first = spelled;
    switch (found.option) {
      case Option::kFlag:
        // Relies on each kFlag row of kOptions naming a member; a null pointer here would be
        // undefined behaviour.
        line_.*found.flag = true;
        break;
      case Option::kOutputDir:
        // A repeated option replaces the earlier value here, as it does for --min, --type and
        // --sort, whereas --prune, --exclude and --name add to a list.
        line_.output_dir = value;
        break;
      case Option::kPrune:
        line_.prunes.push_back(value);
        break;
      case Option::kExclude:
        line_.excludes.push_back(value);
        break;
      case Option::kName:
        Name(value, spelled);
        break;
      case Option::kMin:
        Min(value, spelled);
        break;
      case Option::kType:
        Types(value, spelled);
        break;
      case Option::kSort:
        if (value == "count") {
          line_.order = CommandLine::Order::kCount;
        } else if (value == "name") {
          line_.order = CommandLine::Order::kName;
        } else {
          Refuse("invalid argument '" + value + "' for '" + spelled +
                 "'; valid arguments are 'count' and 'name'");
        }
        break;
    }
  }

  // A pattern of --name, which names hold no separator of.
  void Name(const std::string& value, const std::string& spelled) {
    const std::size_t at = value.find_first_of(PathSeparators());
    if (at != std::string::npos) {
      return Refuse(spelled + " '" + value + "' matches names, which hold no '" +
                    value[at] + "'");
    }
    line_.names.push_back(value);
  }

  // The fewest paths of --min: a decimal number from 2 to 2^63 - 1.
  void Min(const std::string& value, const std::string& spelled) {
    long long paths = 0;
    const char* end = value.data() + value.size();
    const auto [ptr, ec] = std::from_chars(value.data(), end, paths);
    // from_chars takes a leading minus sign, which the digit test refuses. It stops at the first
    // character that is no digit, so "3x" fails on ptr != end, and 9223372036854775808 fails on ec
    // as out of range. "007" is taken as 7.
    if (value.empty() || value[0] < '0' || value[0] > '9' || ec != std::errc() ||
        ptr != end || paths < 2) {
      return Refuse("invalid argument '" + value + "' for '" + spelled +
                    "'; it takes a whole number from 2");
    }
    line_.min_paths = paths;
  }

  // The kinds of --type: letters of "fdlo", separated by commas.
  void Types(const std::string& value, const std::string& spelled) {
    std::string kinds;
    std::size_t start = 0;
    for (;;) {
      const std::size_t comma = value.find(',', start);
      // Without a further comma the length is huge and substr() cuts it to the rest. "f,d" gives
      // "f", then "d"; "f," leaves an empty last piece, which is refused.
      const std::string kind = value.substr(start, comma - start);
      if (kind.size() != 1 || kKinds.find(kind[0]) == std::string_view::npos) {
        return Refuse("invalid argument '" + value + "' for '" + spelled +
                      "'; valid arguments are 'f', 'd', 'l' and 'o', "
                      "separated by commas");
      }
      // Repeated letters are kept once: "f,d,f" becomes "fd". An empty value was refused above, so
      // an accepted --type never leaves types empty, which would mean all kinds.
      if (kinds.find(kind[0]) == std::string::npos) kinds += kind[0];
      if (comma == std::string::npos) break;
      start = comma + 1;
    }
    line_.types = kinds;
  }

  void Long(const std::string& arg) {
    const std::size_t equals = arg.find('=');
    // The name between the dashes and any "=": for "--min=5" equals is 5, so three characters from
    // index 2 give "min".
    const std::string_view typed = std::string_view(arg).substr(
        2, equals == arg.npos ? arg.npos : equals - 2);
    const OptionName* found = nullptr;
    std::string possibilities;
    int matches = 0;
    for (const OptionName& candidate : kOptions) {
      // An exact name wins at once, even over prefix matches counted before it. Otherwise "--na"
      // finds name alone, while "--ig" fits both ignore-case and ignore-extension and is refused
      // as ambiguous.
      if (candidate.long_name == typed) {
        found = &candidate;
        matches = 1;
        break;
      }
      if (candidate.long_name.substr(0, typed.size()) == typed) {
        found = &candidate;
        ++matches;
        possibilities += " '--" + std::string(candidate.long_name) + "'";
      }
    }
    const std::string shown = arg.substr(0, equals);
    if (matches == 0) return Refuse("unrecognized option '" + shown + "'");
    if (matches > 1) {
      return Refuse("option '" + shown +
                    "' is ambiguous; possibilities:" + possibilities);
    }
    // From here on messages and the remembered spelling use the full name, even when an
    // abbreviation was typed.
    const std::string full = "--" + std::string(found->long_name);
    std::string value;
    if (found->TakesArgument()) {
      // An "=" with nothing behind it gives an empty value and leaves the next word alone. Without
      // "=", the next word is taken whatever it looks like, even "--".
      if (equals != arg.npos) {
        value = arg.substr(equals + 1);
      } else if (next_ < args_.size()) {
        value = args_[next_++];
      } else {
        return Refuse("option '" + full + "' requires an argument");
      }
    } else if (equals != arg.npos) {
      return Refuse("option '" + full + "' doesn't allow an argument");
    }
    Take(*found, full, value);
  }

  // Walks the letters behind the dash. In "-qoOUT", q sets its flag and o takes "OUT" as its
  // value, which ends the word.
  void Shorts(const std::string& arg) {
    for (std::size_t k = 1; k < arg.size(); ++k) {
      const char c = arg[k];
      const OptionName* found = nullptr;
      for (const OptionName& candidate : kOptions) {
        if (candidate.short_name != 0 && candidate.short_name == c) {
          found = &candidate;
        }
      }
      if (found == nullptr) {
        return Refuse(std::string("invalid option -- '") + c + "'");
      }
      std::string value;
      if (found->TakesArgument()) {
        if (k + 1 < arg.size()) {
          // The rest is taken as it stands, so "-o=OUT" names "=OUT".
          value = arg.substr(k + 1);
        } else if (next_ < args_.size()) {
          value = args_[next_++];
        } else {
          return Refuse(std::string("option requires an argument -- '") + c +
                        "'");
        }
        Take(*found, std::string{'-', c}, value);
        return;
      }
      Take(*found, std::string{'-', c}, value);
    }
  }

  // Held by reference, so the list must outlive the Reader.
  const std::vector<std::string>& args_;
  // Index of the first word not yet consumed, shared by Read() and the option readers that take a
  // value from it.
  std::size_t next_ = 0;
  CommandLine line_;
  // The first option given that only the view takes, that only a scan
  // takes, and that any run takes.
  std::string view_only_;
  std::string scan_only_;
  std::string unused_;
};

}  // namespace

// Each call needs a fresh Reader, because Read() resets only next_ and not what earlier words left
// in the other members.
CommandLine ReadCommandLine(const std::vector<std::string>& args) {
  return Reader(args).Read();
}

}  // namespace kelto
