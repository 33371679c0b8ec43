// How the process ends, on any host: the ending signal, recorded by the
// host's handler and acted on where the run polls for it, and the ending
// that closes every open file and exits.
#include "platform/ending.h"

#include <atomic>
#include <cstdlib>
#include <string>

#include "platform/console.h"
#include "platform/diagnostics.h"
#include "platform/failure.h"
#include "platform/text_files.h"

namespace kelto {

namespace {

constexpr std::string_view kHitAnyKey = "Hit any key to return to system";

// Lock-free, so that a signal handler (or a console control thread) may
// store into it.
std::atomic<int> arrived{0};
static_assert(std::atomic<int>::is_always_lock_free);
bool ending = false;
AfterClosing after_closing = nullptr;

// Calls what the ending does after the files are closed, once.
void Closed(int status, bool beyond_handling) {
  const AfterClosing then = after_closing;
  after_closing = nullptr;
  if (then != nullptr) then(status, beyond_handling);
}

}  // namespace

void RecordEndingSignal(int signal) {
  int none = 0;
  arrived.compare_exchange_strong(none, signal);
}

int PendingSignal() {
  return ending ? 0 : arrived.load();
}

int ArrivedSignal() {
  return arrived.load();
}

void PollSignal() {
  if (int signal = PendingSignal(); signal != 0) throw Interrupted{signal};
}

void BeginEnding() {
  ending = true;
}

bool EndingBegun() {
  return ending;
}

void SetAfterClosing(AfterClosing then) {
  after_closing = then;
}

void EndOnSignal(int signal) {
  BeginEnding();
  KeepWholeLines();
  EndProgram(EndingStatus(signal));
}

void EndProgram(int status) {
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
  Closed(status, false);
  std::exit(status);
}

void EndBeyondHandling(const std::string& diagnostic, int status) {
  BeginEnding();
  Diagnose(diagnostic);
  try {
    CloseAllFiles();
  } catch (const Failure&) {
    // Nothing is left to report it to.
  }
  Closed(status, true);
  if (int signal = WaitForKey(kHitAnyKey); signal != 0) {
    status = EndingStatus(signal);
  }
  std::exit(status);
}

}  // namespace kelto
