// The failure report: the single handler that prints the failure line and
// ends the program, and the ending that closes every open file.
#include <termios.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "platform/console.h"
#include "platform/failure.h"
#include "platform/text_files.h"
#include "scan/state.h"

namespace kelto {

namespace {

constexpr std::string_view kFailurePrefix = "ERROR #";
constexpr std::string_view kFailureSuffix =
    " NOT RECOGNIZED BY THIS SOFTWARE. RETURNING YOU TO DOS!";
constexpr std::string_view kHitAnyKey = "Hit any key to return to system";

bool armed = false;
bool running = false;

// A blank or "-", the digits, and a blank.
std::string NumberText(int number) {
  std::string text = number < 0 ? "-" : " ";
  text += std::to_string(number < 0 ? -static_cast<long>(number) : number);
  text += ' ';
  return text;
}

// Waits for one key, only where a user can press one and see the prompt.
void HitAnyKey() {
  if (::isatty(STDIN_FILENO) != 1 || ::isatty(STDOUT_FILENO) != 1) return;
  PrintLine(kHitAnyKey);
  termios saved;
  bool raw = ::tcgetattr(STDIN_FILENO, &saved) == 0;
  if (raw) {
    termios single = saved;
    single.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO);
    single.c_cc[VMIN] = 1;
    single.c_cc[VTIME] = 0;
    ::tcsetattr(STDIN_FILENO, TCSANOW, &single);
  }
  char key;
  (void)!::read(STDIN_FILENO, &key, 1);
  if (raw) ::tcsetattr(STDIN_FILENO, TCSANOW, &saved);
}

}  // namespace

void ArmFailureReport() {
  armed = true;
}

bool FailureReportArmed() {
  return armed && !running;
}

void PrintFailureLine(int number) {
  PrintText(kFailurePrefix);
  PrintText(NumberText(number));
  PrintText(kFailureSuffix);
  EndLine();
}

void FailureReport(int number) {
  running = true;
  PrintFailureLine(number);
  EndProgram(number);
}

void EndProgram(int status) {
  running = true;
  std::string name = OpenFileName();
  try {
    CloseAllFiles();
  } catch (const Failure& failure) {
    // The failure report is not entered a second time.
    EndBeyondHandling(std::string(FailureName(failure.number)) + " (failure " +
                          std::to_string(failure.number) + ") while closing " +
                          name + " at the end of the run",
                      failure.number);
  }
  std::exit(status);
}

void EndBeyondHandling(const std::string& diagnostic, int status) {
  running = true;
  std::string line = "kelto: " + diagnostic + "\n";
  std::fputs(line.c_str(), stderr);
  try {
    CloseAllFiles();
  } catch (const Failure&) {
    // Nothing is left to report it to.
  }
  HitAnyKey();
  std::exit(status);
}

}  // namespace kelto
