// The POSIX host's rules for the command line, the shell's quoting, shown
// paths and patterns.
#include "front/host_rules.h"

#include <string>

namespace kelto {

namespace {

// The bytes a POSIX shell takes as part of a word without quotes.
bool PlainInShell(char c) {
  if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
      (c >= '0' && c <= '9')) {
    return true;
  }
  return std::string_view("_@%+=:,./-").find(c) != std::string_view::npos;
}

}  // namespace

std::string ShellWord(std::string_view word) {
  bool plain = !word.empty();
  for (char c : word) plain = plain && PlainInShell(c);
  if (plain) return std::string(word);
  std::string quoted = "'";
  for (char c : word) {
    if (c == '\'') {
      quoted += "'\\''";
    } else {
      quoted += c;
    }
  }
  quoted += '\'';
  return quoted;
}

bool SlashStartsOption() {
  return false;
}

std::string OperandAsMeant(std::string_view operand) {
  return std::string(operand);
}

void HostFormOfPath(std::string_view path, std::string* shown) {
  shown->assign(path);
  if (shown->empty() || shown->front() != '\\') return;
  for (char& c : *shown) c = c == '\\' ? '/' : c;
}

std::string ListingFormOfPath(std::string_view path) {
  std::string listed(path);
  for (char& c : listed) c = c == '/' ? '\\' : c;
  return listed;
}

PatternRules HostPatternRules() {
  return kPosixViewPatterns;
}

std::string_view PathSeparators() {
  return "/";
}

bool FileNamesFoldCase() {
  return false;
}

std::optional<std::string> JsonTextOf(std::string_view shown) {
  return std::string(shown);
}

std::string_view ViewLineEnd() {
  return "\n";
}

}  // namespace kelto
