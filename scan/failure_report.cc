// The failure report: the single handler that prints the failure line and
// ends the program, and the ending that closes every open file.
#include <cstdlib>
#include <string>

#include "platform/console.h"
#include "platform/diagnostics.h"
#include "platform/failure.h"
#include "platform/host.h"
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
  BeginEnding();
  PrintFailureLine(number);
}

void EndOnSignal(int signal) {
  running = true;
  BeginEnding();
  KeepWholeLines();
  EndProgram(EndingStatus(signal));
}

void EndProgram(int status) {
  running = true;
  BeginEnding();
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
  BeginEnding();
  Diagnose(diagnostic);
  try {
    CloseAllFiles();
  } catch (const Failure&) {
    // Nothing is left to report it to.
  }
  if (int signal = WaitForKey(kHitAnyKey); signal != 0) {
    status = EndingStatus(signal);
  }
  std::exit(status);
}

}  // namespace kelto
