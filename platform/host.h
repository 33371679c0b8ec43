// What the process sets up on the host before anything else: its standard
// descriptors and the signals that would end it in the middle of a write.
#pragma once

#include <csignal>

namespace kelto {

// SIGPIPE and SIGXFSZ would end the run while a file is still open with
// lines in its buffer; ignored, a closed console pipe or a file-size limit
// shows as an error of the write instead. A child gets them back.
inline constexpr int kIgnoredSignals[] = {SIGPIPE, SIGXFSZ};

// Holds each closed standard descriptor (0 to 2) on /dev/null, so that no
// file of the run takes one of their numbers and receives console text, and
// ignores kIgnoredSignals.
void PrepareHost();

}  // namespace kelto
