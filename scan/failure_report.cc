// The failure report: the single handler that prints the failure line,
// after which the ending (platform/ending.h) closes every open file.
#include <string>

#include "platform/console.h"
#include "platform/ending.h"
#include "scan/state.h"

namespace kelto {

namespace {

constexpr std::string_view kFailurePrefix = "ERROR #";
constexpr std::string_view kFailureSuffix =
    " NOT RECOGNIZED BY THIS SOFTWARE. RETURNING YOU TO DOS!";

bool armed = false;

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

// The report runs as the ending begins (platform/ending.h): from then on
// it is armed no more.
bool FailureReportArmed() {
  return armed && !EndingBegun();
}

void PrintFailureLine(int number) {
  PrintText(kFailurePrefix);
  PrintText(NumberText(number));
  PrintText(kFailureSuffix);
  EndLine();
}

void FailureReport(int number) {
  BeginEnding();
  PrintFailureLine(number);
}

}  // namespace kelto
