// The answer's buffer on the standard output, and the ends of a failed
// write.
#include "front/answer_output.h"

#include <string>

#include "platform/diagnostics.h"
#include "platform/ending.h"
#include "platform/host.h"
#include "platform/host_files.h"
#include "scan/scan.h"

namespace kelto {

namespace {

constexpr std::size_t kAnswerBuffer = 64 * 1024;

std::string& Buffer() {
  static std::string buffer;
  return buffer;
}

[[noreturn]] void EndOnWriteError(int err) {
  if (IsClosedPipeError(err)) EndOnClosedPipe();
  Diagnose("write error: " + ErrorText(err));
  EndProgram(kWriteErrorStatus);
}

void WriteOutAnswer() {
  std::string& buffer = Buffer();
  WriteResult result = WriteAll(StandardOutput(), buffer);
  buffer.clear();
  if (result.interrupted) EndProgram(EndingStatus(PendingSignal()));
  if (result.err != 0) EndOnWriteError(result.err);
}

}  // namespace

void WriteAnswer(std::string_view bytes) {
  std::string& buffer = Buffer();
  buffer.append(bytes);
  if (buffer.size() >= kAnswerBuffer) WriteOutAnswer();
}

void FinishAnswer() {
  WriteOutAnswer();
  // What went to the stand-in of a closed standard output reached nobody,
  // even when the answer held nothing.
  if (int err = ClosedStandardOutputError(); err != 0) EndOnWriteError(err);
  if (int err = CloseHostFile(StandardOutput()); err != 0) {
    EndOnWriteError(err);
  }
}

}  // namespace kelto
