// The built-in interpreter: parses the listing command, has the walk list the
// tree below the current directory, sorts, and writes the listing with CR LF
// line ends, whole or not at all.
#include "interpreter/builtin_interpreter.h"

#include <algorithm>
#include <array>

#include "interpreter/directory_walk.h"
#include "platform/diagnostics.h"
#include "platform/ending.h"
#include "platform/failure.h"
#include "platform/host_files.h"
#include "text/ascii.h"
#include "text/byte_sort.h"

namespace kelto {

namespace {

constexpr std::string_view kBadCommand = "Bad command or file name";

// The listing goes out in chunks of this size.
constexpr std::size_t kWriteChunk = 64 * 1024;

std::string_view Trim(std::string_view text) {
  std::size_t first = text.find_first_not_of(" \t");
  if (first == std::string_view::npos) return {};
  std::size_t last = text.find_last_not_of(" \t");
  return text.substr(first, last - first + 1);
}

std::vector<std::string_view> Words(std::string_view text) {
  std::vector<std::string_view> words;
  std::size_t k = 0;
  while (k < text.size()) {
    std::size_t start = text.find_first_not_of(" \t", k);
    if (start == std::string_view::npos) break;
    std::size_t end = text.find_first_of(" \t", start);
    if (end == std::string_view::npos) end = text.size();
    words.push_back(text.substr(start, end - start));
    k = end;
  }
  return words;
}

// The interpreter's own answer, as it stands.
void BadCommand() {
  std::string line(kBadCommand);
  line += '\n';
  (void)WriteAll(StandardError(), line);
}

// Writes every line and CR LF to `file`; stops at the first fault.
WriteResult WriteLines(HostFile file, const Lines& lines) {
  std::string chunk;
  for (std::size_t k = 0; k < lines.size(); ++k) {
    chunk += lines[k];
    chunk += "\r\n";
    if (chunk.size() >= kWriteChunk || k + 1 == lines.size()) {
      WriteResult result = WriteAll(file, chunk);
      if (result.err != 0) return result;
      chunk.clear();
    }
  }
  return {0, 0, false};
}

}  // namespace

std::optional<ListingCommand> ParseListingCommand(std::string_view text) {
  ListingCommand command;
  std::size_t redirect = text.find('>');
  if (redirect != std::string_view::npos) {
    std::string_view file = Trim(text.substr(redirect + 1));
    // In double quotes, the target may hold blanks, | and >; quotes mean
    // nothing before the redirection, so that a pattern's " is a plain
    // character.
    if (file.size() >= 2 && file.front() == '"') {
      const std::size_t close = file.find('"', 1);
      if (close != file.size() - 1) return std::nullopt;
      file = file.substr(1, close - 1);
      if (file.empty()) return std::nullopt;
    } else if (file.empty() ||
               file.find_first_of(" \t>|\"") != std::string_view::npos) {
      return std::nullopt;
    }
    command.output = std::string(file);
    text = text.substr(0, redirect);
  }
  std::size_t pipe = text.find('|');
  if (pipe != std::string_view::npos) {
    if (!EqualIgnoringAsciiCase(Trim(text.substr(pipe + 1)), "SORT")) {
      return std::nullopt;
    }
    command.sorted = true;
    text = text.substr(0, pipe);
  }
  std::vector<std::string_view> words = Words(text);
  if (words.empty() || !EqualIgnoringAsciiCase(words[0], "DIR")) {
    return std::nullopt;
  }
  bool bare = false;
  bool have_pattern = false;
  for (std::size_t k = 1; k < words.size(); ++k) {
    std::string_view word = words[k];
    if (EqualIgnoringAsciiCase(word, "/S")) {
      command.subdirectories = true;
    } else if (EqualIgnoringAsciiCase(word, "/B")) {
      bare = true;
    } else if (word[0] != '/' && !have_pattern) {
      command.pattern = std::string(word);
      have_pattern = true;
    } else {
      return std::nullopt;
    }
  }
  if (!bare) return std::nullopt;
  return command;
}

namespace {

// SORT's order of bytes: each byte's letter case folded to upper, once for
// all 256.
constexpr std::array<unsigned char, 256> kSortOrder = [] {
  std::array<unsigned char, 256> order{};
  for (int byte = 0; byte < 256; ++byte) {
    order[byte] =
        static_cast<unsigned char>(AsciiUpper(static_cast<char>(byte)));
  }
  return order;
}();

}  // namespace

bool SortsBefore(std::string_view a, std::string_view b) {
  // Bytes that are equal are equal in SORT's order too: only where they
  // differ is the order looked up.
  const std::size_t common = std::min(a.size(), b.size());
  for (std::size_t k = FirstDifference(a.data(), b.data(), 0, common);
       k < common; k = FirstDifference(a.data(), b.data(), k + 1, common)) {
    const unsigned char x = kSortOrder[static_cast<unsigned char>(a[k])];
    const unsigned char y = kSortOrder[static_cast<unsigned char>(b[k])];
    if (x != y) return x < y;
  }
  if (a.size() != b.size()) return a.size() < b.size();
  return a < b;
}

void SortAsSort(Lines& lines, const std::atomic<bool>* stop) {
  if (lines.SortedAsSort()) return;
  // SortsBefore is a strict total order of distinct lines: any sort by it
  // gives the one order, the radix sort's too.
  lines.SortByBytes(kSortOrder, SortsBefore, stop);
}

namespace {

Lines Listing(std::string_view pattern, bool subdirectories, bool sorted) {
  Lines lines = WalkDirectories(pattern, subdirectories, sorted);
  if (lines.empty()) lines.AddWhole(kNoMatch);
  return lines;
}

}  // namespace

namespace {

// What a file that is no regular file is, for a message.
std::string_view KindOf(FileKind kind) {
  switch (kind) {
    case FileKind::kFifo:
      return "a FIFO";
    case FileKind::kSocket:
      return "a socket";
    case FileKind::kDevice:
      return "a device";
    default:
      return "a file of another kind";
  }
}

[[noreturn]] void CannotWrite(const std::string& name, Operation operation,
                              int err) {
  Fail(FailureForHostError(operation, err), err,
       "cannot write " + Shown(name) + ": " + OpenErrorText(err));
}

// Opens the command's output file as SORT's output would be opened: only
// now that DIR has finished, never through a symbolic link, and only when it
// is a regular file, which is cut to zero length only then. A FIFO that
// nobody reads is refused rather than waited for. Any fault fails the run.
HostFile OpenOutput(const std::string& name) {
  Opened opened = OpenHostFile(name, OpenMode::kCreate);
  if (opened.file == kNoFile) {
    CannotWrite(name, Operation::kOpenOutput, opened.err);
  }
  if (opened.kind != FileKind::kRegular) {
    CloseHostFile(opened.file);
    bool pipe =
        opened.kind == FileKind::kFifo || opened.kind == FileKind::kSocket;
    Fail(pipe ? kDeviceUnavailable : kPathFileAccessError, 0,
         "cannot write " + Shown(name) + ": it is " +
             std::string(KindOf(opened.kind)) + ", not a regular file");
  }
  if (int err = CutHostFile(opened.file, 0); err != 0) {
    CloseHostFile(opened.file);
    CannotWrite(name, Operation::kWriteOutput, err);
  }
  return opened.file;
}

// Writes the listing into the file `name`, whole, or fails the run: a
// listing cut short must never be loaded as if it were complete.
void WriteOutput(const std::string& name, const Lines& lines) {
  HostFile file = OpenOutput(name);
  WriteResult result = WriteLines(file, lines);
  int err = CloseHostFile(file);
  if (result.interrupted) PollSignal();
  if (result.err != 0) err = result.err;
  if (err != 0) CannotWrite(name, Operation::kWriteOutput, err);
}

}  // namespace

void RunBuiltinCommand(std::string_view text) {
  std::optional<ListingCommand> command = ParseListingCommand(text);
  if (!command) {
    BadCommand();
    return;
  }
  Lines lines =
      Listing(command->pattern, command->subdirectories, command->sorted);
  if (command->sorted) SortAsSort(lines);
  if (command->output) {
    WriteOutput(*command->output, lines);
    return;
  }
  WriteResult result = WriteLines(StandardOutput(), lines);
  if (result.interrupted) PollSignal();
  if (result.err != 0) {
    Diagnose("cannot write the standard output: " + ErrorText(result.err));
  }
}

void PrepareBuiltinCommands(const std::vector<std::string>& texts) {
  std::vector<std::string> patterns;
  for (const std::string& text : texts) {
    const std::optional<ListingCommand> command = ParseListingCommand(text);
    if (!command || !command->subdirectories || !command->sorted ||
        !command->output) {
      break;
    }
    patterns.push_back(command->pattern);
  }
  ListNextAhead(patterns, SortAsSort);
}

}  // namespace kelto
