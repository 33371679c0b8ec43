// What the process sets up on the host before anything else, the ending
// signals the run acts on, and the lock that keeps one run per directory.
#pragma once

#include <cstddef>
#include <optional>
#include <string>

namespace kelto {

// Makes the process ready before anything else: no file of the run may take
// the place of a closed standard output and receive console text, a closed
// console pipe or a file-size limit must show as an error of the write, not
// end the run with lines still buffered, and the ending signals (SIGINT,
// SIGTERM, SIGHUP on POSIX, console control events on Windows) are recorded
// so that the run can act on them. A signal ignored at start stays ignored,
// for the run and for the interpreter (as under nohup).
void PrepareHost();

// The host's error code for a write to a standard output that was closed
// when the process started, or 0 when it was open: an answer cannot be
// written then, not even one that writes nothing. (On POSIX, PrepareHost
// puts a stand-in in its place.)
int ClosedStandardOutputError();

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

// Takes an exclusive lock on the current directory itself for the rest of
// the run. A lock found busy is tried again for up to a second, so that a
// view that only tests it never turns a run away. It creates no file and
// takes no file number, and no interpreter inherits it (on POSIX a flock of
// the directory, closed on exec; on Windows a named mutex derived from the
// directory's identity, its volume and file id, so that every spelling of
// its path names one lock).
DirectoryLock LockCurrentDirectory();

// The same lock, on the directory `dir` (where a run's files go), as it is
// named from the current directory.
DirectoryLock LockDirectory(const std::string& dir);

// `path` made absolute against the current directory, in the listing's
// bytes; nothing when the host cannot give it so.
std::optional<std::string> AbsolutePath(const std::string& path);

// Why files cannot be made in the directory `dir`: it is missing, it is no
// directory, or it may not be written (on POSIX as access(2) judges; on
// Windows by making a file there and removing it); nothing when they can.
std::optional<std::string> CannotWriteInto(const std::string& dir);

// Whether `a` and `b` name the same directory, by its identity.
bool SameDirectory(const std::string& a, const std::string& b);

// What joins a directory and a name in one of the host's paths.
char PathSeparator();

// The longest command text the host hands an interpreter: on POSIX one
// argument's (Linux's MAX_ARG_STRLEN, less its NUL); on Windows cmd's.
std::size_t LongestCommand();

// Tests whether a run holds the current directory's lock, and holds
// nothing after it: kHeld means that no run holds it. On POSIX a shared
// flock taken without waiting and released at once; on Windows the run's
// mutex opened, never created.
DirectoryLock TestCurrentDirectoryLock();

// Makes a relative COMSPEC absolute against the current directory, so that
// the interpreter named where kelto was started is the one that runs once
// it has entered the directory it scans.
void AnchorInterpreter();

// Makes `dir` the current directory. Returns nothing, or the host's reason
// why it cannot be entered. `interpreter`: a COMSPEC interpreter will work
// in it (on Windows one cannot work in a UNC directory, which is refused).
std::optional<std::string> EnterDirectory(const std::string& dir,
                                          bool interpreter);

// Whether `err`, from a write, means that nobody reads the pipe any more.
bool IsClosedPipeError(int err);

// Ends the program as a closed pipe ends a writer: on POSIX by SIGPIPE,
// whatever its inherited disposition, so that a shell reports 141; on
// Windows with status 141.
[[noreturn]] void EndOnClosedPipe();

}  // namespace kelto
