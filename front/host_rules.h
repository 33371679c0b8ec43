// What differs between hosts in the way a user speaks to kelto: options
// that begin with "/", the operand as the shell hands it over, the shell's
// quoting, the form of a shown path, the pattern rules, and the line end of
// a view. Each host writes them once (posix/host_rules.cc,
// win32/host_rules.cc).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "text/pattern.h"

namespace kelto {

// Whether an argument that begins with "/" is an option (Windows) rather
// than a path (POSIX). "/?" is the help option on every host.
bool SlashStartsOption();

// The operand as the user meant it: on Windows a trailing '"' (what
// "C:\My Dir\" arrives as) stands for a backslash; elsewhere as it is.
std::string OperandAsMeant(std::string_view operand);

// `word` as one word of the host's shell: on POSIX as it stands when it
// holds only letters, digits and "_@%+=:,./-", else in single quotes, each
// quote inside written '\''; on Windows in double quotes when it holds a
// space or one of "&()[]{}^=;!'+,`~".
std::string ShellWord(std::string_view word);

// `words` and, when one was given, the operand as a word of the host's
// shell.
inline std::string CommandWithOperand(
    std::string_view words, const std::optional<std::string>& operand) {
  std::string command(words);
  if (operand) {
    command += ' ';
    command += ShellWord(*operand);
  }
  return command;
}

// The --prune patterns as a command repeats them, each "--prune" and the
// pattern as a word of the host's shell, in the order given, a blank before
// each; then, when `more` were given that a record could not hold, how
// many.
inline std::string PruneWords(const std::vector<std::string>& patterns,
                              std::uint64_t more) {
  std::string words;
  for (const std::string& pattern : patterns) {
    words += " --prune ";
    words += ShellWord(pattern);
  }
  if (more > 0) {
    words += " (and " + std::to_string(more) + " more --prune pattern" +
             (more == 1 ? ")" : "s)");
  }
  return words;
}

// A path of the list file in the host's own form: on POSIX a path that
// begins with a backslash has every backslash written as "/"; on Windows
// every path stands as it is. Written into `*shown`, whose room is reused.
void HostFormOfPath(std::string_view path, std::string* shown);

// A host path as a listing writes it: on POSIX every "/" as a backslash; on
// Windows as it stands.
std::string ListingFormOfPath(std::string_view path);

// How the exclusion patterns read a backslash and letters: on POSIX a
// backslash escapes the next character and letters match only themselves
// (kPosixViewPatterns); on Windows a backslash is a plain character and
// letters match in either case (kWindowsViewPatterns).
PatternRules HostPatternRules();

// The bytes that part the names of a shown path for the exclusion
// patterns: "/" on POSIX; a backslash and "/" on Windows.
std::string_view PathSeparators();

// Whether file names match without regard to letter case: on Windows, not
// on POSIX.
bool FileNamesFoldCase();

// What ends a line of a view on the standard output: LF on POSIX, CR LF on
// Windows.
std::string_view ViewLineEnd();

// A shown path or name as --json takes it, to be written as UTF-8: on POSIX
// its bytes as they are; on Windows converted from the code page of the
// listings (the ANSI one), nothing when they cannot be.
std::optional<std::string> JsonTextOf(std::string_view shown);

}  // namespace kelto
