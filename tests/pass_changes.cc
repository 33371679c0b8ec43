// Loaded with LD_PRELOAD into kelto_seamed by the tests of changes between
// passes (pass_changes_test.cc). kelto writes each progress line, "SORTING
// THE x* FILES", to the standard output before that pass's command starts:
// at that write this saves KELTO.TMP as the pass before left it, then makes
// the changes planned for the pass, in the directory that kelto runs in.
//   KELTO_PASS_PLAN=FILE   lines "N COMMAND": before the N-th pass's command
//                          (1 for the A pass), sh -c COMMAND, in the order
//                          of the file
//   KELTO_PASS_SAVE=DIR    KELTO.TMP as the N-th pass left it, as DIR/N
// Neither the commands nor anything kelto starts load it again.
#include <dlfcn.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>

namespace {

using WriteFunction = ssize_t (*)(int, const void*, size_t);

WriteFunction RealWrite() {
  static const auto real =
      reinterpret_cast<WriteFunction>(::dlsym(RTLD_NEXT, "write"));
  return real;
}

int passes = 0;  // progress lines written so far

// What the environment sets `name` to, or nothing. Read where it is used:
// a constructor of this library may run before its objects are made.
std::string Setting(const char* name) {
  const char* value = std::getenv(name);
  return value != nullptr ? value : "";
}

__attribute__((constructor)) void Load() {
  ::unsetenv("LD_PRELOAD");
}

void WriteWhole(int fd, const char* bytes, std::size_t size) {
  while (size > 0) {
    const ssize_t put = RealWrite()(fd, bytes, size);
    if (put <= 0) return;
    bytes += put;
    size -= static_cast<std::size_t>(put);
  }
}

// Copies KELTO.TMP, when there is one, to the save directory as `pass`.
void Save(int pass) {
  const std::string save = Setting("KELTO_PASS_SAVE");
  if (save.empty()) return;
  const int from = ::open("KELTO.TMP", O_RDONLY | O_CLOEXEC);
  if (from < 0) return;
  const std::string name = save + "/" + std::to_string(pass);
  const int to =
      ::open(name.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  char buffer[64 * 1024];
  ssize_t got;
  while (to >= 0 && (got = ::read(from, buffer, sizeof buffer)) > 0) {
    WriteWhole(to, buffer, static_cast<std::size_t>(got));
  }
  if (to >= 0) ::close(to);
  ::close(from);
}

// Runs the commands planned before the pass `pass`.
void Change(int pass) {
  const std::string plan = Setting("KELTO_PASS_PLAN");
  if (plan.empty()) return;
  std::ifstream lines(plan);
  std::string line;
  while (std::getline(lines, line)) {
    const std::size_t blank = line.find(' ');
    if (blank == std::string::npos) continue;
    if (std::atoi(line.substr(0, blank).c_str()) != pass) continue;
    const std::string command = line.substr(blank + 1);
    if (std::system(command.c_str()) != 0) {
      const std::string text = "pass_changes: failed: " + command + "\n";
      WriteWhole(2, text.data(), text.size());
    }
  }
}

}  // namespace

extern "C" ssize_t write(int fd, const void* bytes, size_t size) {
  static constexpr char kProgress[] = "SORTING THE ";
  constexpr std::size_t kLength = sizeof kProgress - 1;
  if (fd == 1 && size >= kLength &&
      std::memcmp(bytes, kProgress, kLength) == 0) {
    ++passes;
    if (passes > 1) Save(passes - 1);
    Change(passes);
  }
  return RealWrite()(fd, bytes, size);
}
