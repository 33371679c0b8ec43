// The listing command of a pass (listing_command.h).
#include "interpreter/listing_command.h"

#include "interpreter/name_rules.h"
#include "text/ascii.h"

namespace kelto {

namespace {

constexpr std::string_view kCommandPrefix = "DIR ";
constexpr std::string_view kCommandSwitches = " /S /B |SORT > ";

std::string Quoted(std::string_view text) {
  std::string quoted = "\"";
  quoted += text;
  quoted += '"';
  return quoted;
}

std::string Command(std::string_view pattern, std::string_view listing,
                    bool elsewhere) {
  std::string command(kCommandPrefix);
  command += pattern;
  command += kCommandSwitches;
  command += elsewhere ? Quoted(listing) : std::string(listing);
  return command;
}

}  // namespace

std::string ListingCommand(std::string_view initial, bool further,
                           std::string_view listing, bool elsewhere) {
  std::string pattern(initial);
  pattern += '*';
  if (further && CommandsFoldAndListShortNames()) pattern = Quoted(pattern);
  return Command(pattern, listing, elsewhere);
}

std::size_t LongestListingCommand(std::string_view listing, bool elsewhere) {
  return Command(Quoted("xxxx*"), listing, elsewhere).size();
}

bool CommandCarriesInitial(std::string_view initial) {
  if (initial.size() != 1) return true;
  const char c = initial[0];
  if (c == '*' || c == '?' || IsAsciiControl(c)) return false;  // tab too
  // cmd reads the pattern in double quotes, where nothing but a quote
  // ends it; the built-in parser takes the first | and > for the pipe and
  // the redirection, and a blank ends a word.
  if (CommandsFoldAndListShortNames()) return c != '"';
  return c != '|' && c != '>' && c != ' ';
}

}  // namespace kelto
