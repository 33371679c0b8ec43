// What the process sets up on the host before anything else: its standard
// descriptors, the signals that would end it in the middle of a write, the
// signals that end a run cleanly, and the lock that keeps one run per
// directory.
#pragma once

#include <csignal>

namespace kelto {

// SIGPIPE and SIGXFSZ would end the run while a file is still open with
// lines in its buffer; ignored, a closed console pipe or a file-size limit
// shows as an error of the write instead. A child gets them back.
inline constexpr int kIgnoredSignals[] = {SIGPIPE, SIGXFSZ};

// The signals that end a run cleanly: each is handled only when it was not
// ignored at start, so that an ignored one stays ignored for the run and for
// the interpreter (as under nohup).
inline constexpr int kEndingSignals[] = {SIGINT, SIGTERM, SIGHUP};

// Holds each closed standard descriptor (0 to 2) on /dev/null, so that no
// file of the run takes one of their numbers and receives console text;
// ignores kIgnoredSignals; and handles kEndingSignals by recording them. The
// handlers do not restart interrupted calls, so a blocked read, write or wait
// returns and the run can act on the signal.
void PrepareHost();

// The ending signal that has arrived, or 0. Always 0 once the ending has
// begun: the ending runs to its end.
int PendingSignal();

// The ending signal that has arrived, or 0, also during the ending.
int ArrivedSignal();

// Thrown where the run notices an ending signal; caught once, at the top of
// the driver's main line.
struct Interrupted {
  int signal;
};

// Throws Interrupted when PendingSignal() is not 0.
void PollSignal();

// Marks the start of the ending: from here on no signal interrupts the run.
void BeginEnding();

// Fills `set` with the ending signals that are handled, and SIGCHLD.
void HandledSignals(sigset_t* set);

enum class LockState {
  kHeld,        // this run holds the lock until it ends
  kBusy,        // another run holds it
  kUnavailable  // it cannot be taken; the run goes on without it
};

struct DirectoryLock {
  LockState state;
  int err;  // the errno behind kUnavailable
};

// Takes an exclusive lock on the current directory itself, without waiting,
// for the rest of the run. It creates no file and takes no file number; the
// descriptor is closed on exec, so no interpreter inherits it.
DirectoryLock LockCurrentDirectory();

}  // namespace kelto
