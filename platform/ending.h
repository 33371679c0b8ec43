// How the process ends: the ending signals as the run sees them (recorded
// by the host's handler, acted on where the run polls for them), the
// ending that closes every file and exits, and the end on a closed pipe.
#pragma once

#include <string>

namespace kelto {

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

// Whether the ending has begun: the failure report, an ending signal, a
// failure beyond handling or the ending itself.
bool EndingBegun();

// The exit status of a run that ending signal `signal` ended, as the host
// writes it: 128 + the signal's number on POSIX, STATUS_CONTROL_C_EXIT on
// Windows.
int EndingStatus(int signal);

// Ends the run on an ending signal: every file open for writing keeps whole
// lines only, then the ending as below, with the host's status for the
// signal (128 + `signal` on POSIX).
[[noreturn]] void EndOnSignal(int signal);

// What the ending does once every file is closed, before the program exits
// (and before the key prompt of an ending beyond handling): called with the
// status chosen then, and whether the ending is beyond handling. It must
// not allocate what it can do without: the host's memory may be gone.
using AfterClosing = void (*)(int status, bool beyond_handling);
void SetAfterClosing(AfterClosing then);

// The ending: closes every open file, writing out what it holds, and exits
// with `status`. A failure on the way is beyond handling: its own diagnostic
// and its number as the status.
[[noreturn]] void EndProgram(int status);

// Ends the program on a failure beyond handling: writes `diagnostic` as one
// line on the standard error, closes every open file, waits for a key when a
// user can press one, and exits with `status` (the host's status for an
// ending signal that cut the wait short).
[[noreturn]] void EndBeyondHandling(const std::string& diagnostic, int status);

// Whether `err`, from a write, means that nobody reads the pipe any more.
bool IsClosedPipeError(int err);

// The one other way the process ends, besides the ending above: as a
// closed pipe ends a writer (each host's own, posix/host.cc and
// win32/host.cc). On POSIX by SIGPIPE,
// whatever its inherited disposition, so that a shell reports 141; on
// Windows with status 141.
[[noreturn]] void EndOnClosedPipe();

}  // namespace kelto
