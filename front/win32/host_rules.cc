// The Windows host's rules for the command line, cmd.exe's quoting, shown
// paths and patterns.
#include "front/host_rules.h"

#include <algorithm>
#include <string>

namespace kelto {

namespace {

// The characters that make cmd.exe split or read a word: a space and
// these.
constexpr std::string_view kSpecialInCmd = " &()[]{}^=;!'+,`~";

}  // namespace

std::string ShellWord(std::string_view word) {
  if (!word.empty() && word.find_first_of(kSpecialInCmd) == word.npos) {
    return std::string(word);
  }
  return "\"" + std::string(word) + "\"";
}

bool SlashStartsOption() {
  return true;
}

std::string OperandAsMeant(std::string_view operand) {
  std::string meant(operand);
  if (!meant.empty() && meant.back() == '"') meant.back() = '\\';
  return meant;
}

void HostFormOfPath(std::string_view path, std::string* shown) {
  shown->assign(path);
}

std::string ListingFormOfPath(std::string_view path) {
  return std::string(path);
}

PatternRules HostPatternRules() {
  return kWindowsViewPatterns;
}

std::string_view PathSeparators() {
  return "\\/";
}

bool FileNamesFoldCase() {
  return true;
}

std::string_view ViewLineEnd() {
  return "\r\n";
}

}  // namespace kelto
