// The signals of the POSIX host: those ignored for the run and given back to
// the interpreter, those that end a run, the set the interpreter's wait
// blocks, and the mask of threads that leave signals to the caller.
#pragma once

#include <pthread.h>

#include <csignal>

namespace kelto {

// SIGPIPE and SIGXFSZ would end the run while a file is still open with
// lines in its buffer; ignored, a closed console pipe or a file-size limit
// shows as an error of the write instead. A child gets them back.
inline constexpr int kIgnoredSignals[] = {SIGPIPE, SIGXFSZ};

// The signals that end a run cleanly, each handled only when it was not
// ignored at start.
inline constexpr int kEndingSignals[] = {SIGINT, SIGTERM, SIGHUP};

// A run ended by signal n exits with this + n, as a shell reports it.
inline constexpr int kSignalStatusBase = 128;

// Fills `set` with the ending signals that are handled, and SIGCHLD.
void HandledSignals(sigset_t* set);

// Blocks every signal on the calling thread while it lives: the threads
// started meanwhile inherit the mask.
class SignalsBlocked {
 public:
  SignalsBlocked() {
    sigset_t all;
    ::sigfillset(&all);
    ::pthread_sigmask(SIG_BLOCK, &all, &before_);
  }
  ~SignalsBlocked() { ::pthread_sigmask(SIG_SETMASK, &before_, nullptr); }
  SignalsBlocked(const SignalsBlocked&) = delete;
  SignalsBlocked& operator=(const SignalsBlocked&) = delete;

 private:
  sigset_t before_;
};

}  // namespace kelto
