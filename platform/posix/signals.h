// The signals of the POSIX host: those ignored for the run and given back to
// the interpreter, those that end a run, and the set the interpreter's wait
// blocks.
#pragma once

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

}  // namespace kelto
