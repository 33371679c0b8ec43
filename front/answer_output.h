// The standard output of the paths that answer instead of scanning (the
// usage, the version, the view of the groups): buffered, every write and
// the close checked.
#pragma once

#include <string_view>

namespace kelto {

// The status of an answer whose output could not be written.
inline constexpr int kWriteErrorStatus = 4;

// Adds `bytes` to the answer; the buffer goes out whenever it is full.
void WriteAnswer(std::string_view bytes);

// Writes out what is buffered and closes the standard output. A write or
// a close that fails, or a standard output that was closed when kelto
// started, ends the program with "kelto: write error: <cause>" and status
// 4; a pipe that nobody reads any more ends it as SIGPIPE does, without a
// word.
void FinishAnswer();

}  // namespace kelto
