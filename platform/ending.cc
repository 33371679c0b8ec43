// The ending signal as the run sees it, on any host: recorded by the host's
// handler, acted on where the run polls for it.
#include <atomic>

#include "platform/host.h"

namespace kelto {

namespace {

// Lock-free, so that a signal handler (or a console control thread) may
// store into it.
std::atomic<int> arrived{0};
static_assert(std::atomic<int>::is_always_lock_free);
bool ending = false;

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

}  // namespace kelto
