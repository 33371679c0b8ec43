// What the process sets up on the host before anything else, the ending
// signals the run acts on, and the lock that keeps one run per directory.
#pragma once

namespace kelto {

// Makes the process ready before anything else: no file of the run may take
// the place of a closed standard output and receive console text, a closed
// console pipe or a file-size limit must show as an error of the write, not
// end the run with lines still buffered, and the ending signals (SIGINT,
// SIGTERM, SIGHUP on POSIX, console control events on Windows) are recorded
// so that the run can act on them. A signal ignored at start stays ignored,
// for the run and for the interpreter (as under nohup).
void PrepareHost();

// Records the first ending signal that arrives; called by the host's own
// handler, and safe to call from one.
void RecordEndingSignal(int signal);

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

// The exit status of a run that ending signal `signal` ended, as the host
// writes it: 128 + the signal's number on POSIX, STATUS_CONTROL_C_EXIT on
// Windows.
int EndingStatus(int signal);

enum class LockState {
  kHeld,        // this run holds the lock until it ends
  kBusy,        // another run holds it
  kUnavailable  // it cannot be taken; the run goes on without it
};

struct DirectoryLock {
  LockState state;
  int err;  // the host's error code behind kUnavailable
};

// Takes an exclusive lock on the current directory itself, without waiting,
// for the rest of the run. It creates no file and takes no file number, and
// no interpreter inherits it (on POSIX a flock of the directory, closed on
// exec; on Windows a named mutex derived from the directory's full path).
DirectoryLock LockCurrentDirectory();

}  // namespace kelto
