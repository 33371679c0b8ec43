// The Windows host's rules for the command line, cmd.exe's quoting, shown
// paths and patterns.
#include "front/host_rules.h"

#include <algorithm>
#include <string>

#include "platform/win32/host_win32.h"

namespace kelto {

namespace {

// The characters that make cmd.exe split or read a word: a space and
// these.
constexpr std::string_view kSpecialInCmd = " &()[]{}^=;!'+,`~";

}  // namespace

// Quotes a word that is empty or holds one of kSpecialInCmd: a b becomes "a b", and an empty word
// becomes "", which keeps its place as an argument.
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
  // The C runtime's argument parsing reads a backslash before a quote as an escape, so "C:\my
  // dir\" arrives as C:\my dir" with the quote as its last character. A Windows file name cannot
  // hold a quote, so one at the end stands for that backslash.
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

// Converts from the listing's code page to UTF-16 and from there to UTF-8, each step asking for
// the size first and then filling a buffer of exactly that size. Gives nothing when the bytes are
// invalid in the code page.
std::optional<std::string> JsonTextOf(std::string_view shown) {
  // MultiByteToWideChar fails on a length of 0, so without this an empty text would come back as
  // nothing.
  if (shown.empty()) return std::string();
  const int length = static_cast<int>(shown.size());
  const int wide_size = ::MultiByteToWideChar(
      ListingCodePage(), MB_ERR_INVALID_CHARS, shown.data(), length, nullptr, 0);
  if (wide_size <= 0) return std::nullopt;
  std::wstring wide(static_cast<std::size_t>(wide_size), L'\0');
  if (::MultiByteToWideChar(ListingCodePage(), MB_ERR_INVALID_CHARS,
                            shown.data(), length, wide.data(),
                            wide_size) != wide_size) {
    return std::nullopt;
  }
  const int size = ::WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS,
                                         wide.data(), wide_size, nullptr, 0,
                                         nullptr, nullptr);
  if (size <= 0) return std::nullopt;
  std::string utf8(static_cast<std::size_t>(size), '\0');
  if (::WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, wide.data(),
                            wide_size, utf8.data(), size, nullptr,
                            nullptr) != size) {
    return std::nullopt;
  }
  return utf8;
}

std::string_view ViewLineEnd() {
  return "\r\n";
}

}  // namespace kelto
