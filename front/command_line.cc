// The command line's grammar, the same on every host but for the options
// that begin with "/" and the operand's trailing quote on Windows.
#include "front/command_line.h"

#include <string_view>

#include "front/host_rules.h"

namespace kelto {

namespace {

enum class Option {
  kHelp,
  kVersion,
  kGroups,
  kAllNames,
  kNull,
  kSummary,
  kExclude
};

// Every option, by its short and its long name (a short name of 0 for
// none); read from this table alone.
struct OptionName {
  char short_name;
  std::string_view long_name;
  Option option;
};

constexpr OptionName kOptions[] = {
    {'h', "help", Option::kHelp},          {0, "version", Option::kVersion},
    {0, "groups", Option::kGroups},        {'0', "null", Option::kNull},
    {'m', "summary", Option::kSummary},    {0, "exclude", Option::kExclude},
    {'a', "all-names", Option::kAllNames},
};

constexpr std::string_view kSlashHelp = "/?";

// The options that only the view of the groups takes, by the name a
// refusal gives them.
bool NeedsGroups(Option option) {
  return option == Option::kNull || option == Option::kSummary ||
         option == Option::kExclude;
}

class Reader {
 public:
  explicit Reader(const std::vector<std::string>& args) : args_(args) {}

  CommandLine Read() {
    bool options_ended = false;
    for (next_ = 0; next_ < args_.size() && line_.refusal.empty();) {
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
        Shorts(arg);
      } else if (arg.size() > 1 && arg[0] == '/' && SlashStartsOption()) {
        Refuse("unrecognized option '" + arg + "'");
      } else {
        Operand(arg);
      }
    }
    if (line_.refusal.empty() && !line_.groups && !needing_groups_.empty()) {
      Refuse("option '" + needing_groups_ + "' needs --groups");
    }
    if (line_.refusal.empty() && line_.groups && !scan_only_.empty()) {
      Refuse("option '" + scan_only_ + "' does not go with --groups");
    }
    if (line_.refusal.empty() && line_.null && line_.summary) {
      Refuse("options '-0' and '--summary' exclude each other");
    }
    return line_;
  }

 private:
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

  void Take(Option option, std::string_view spelled) {
    if (NeedsGroups(option) && needing_groups_.empty()) {
      needing_groups_ = spelled;
    }
    switch (option) {
      case Option::kHelp:
        line_.help = true;
        break;
      case Option::kVersion:
        line_.version = true;
        break;
      case Option::kGroups:
        line_.groups = true;
        break;
      case Option::kAllNames:
        line_.all_names = true;
        if (scan_only_.empty()) scan_only_ = spelled;
        break;
      case Option::kNull:
        line_.null = true;
        break;
      case Option::kSummary:
        line_.summary = true;
        break;
      case Option::kExclude:
        break;  // its pattern is taken by the caller
    }
  }

  void Long(const std::string& arg) {
    const std::size_t equals = arg.find('=');
    const std::string_view typed = std::string_view(arg).substr(
        2, equals == arg.npos ? arg.npos : equals - 2);
    const OptionName* found = nullptr;
    int matches = 0;
    for (const OptionName& candidate : kOptions) {
      if (candidate.long_name == typed) {
        found = &candidate;
        matches = 1;
        break;
      }
      if (candidate.long_name.substr(0, typed.size()) == typed) {
        found = &candidate;
        ++matches;
      }
    }
    const std::string shown = arg.substr(0, equals);
    if (matches == 0) return Refuse("unrecognized option '" + shown + "'");
    if (matches > 1) return Refuse("option '" + shown + "' is ambiguous");
    const std::string full = "--" + std::string(found->long_name);
    if (found->option == Option::kExclude) {
      if (equals != arg.npos) {
        line_.excludes.push_back(arg.substr(equals + 1));
      } else if (next_ < args_.size()) {
        line_.excludes.push_back(args_[next_++]);
      } else {
        return Refuse("option '" + full + "' requires an argument");
      }
    } else if (equals != arg.npos) {
      return Refuse("option '" + full + "' doesn't allow an argument");
    }
    Take(found->option, full);
  }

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
      Take(found->option, std::string{'-', c});
    }
  }

  const std::vector<std::string>& args_;
  std::size_t next_ = 0;
  CommandLine line_;
  std::string needing_groups_;  // the first option given that needs --groups
  std::string scan_only_;       // the first option given that only a scan takes
};

}  // namespace

CommandLine ReadCommandLine(const std::vector<std::string>& args) {
  return Reader(args).Read();
}

}  // namespace kelto
