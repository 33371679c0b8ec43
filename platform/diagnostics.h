// The one writer of the "kelto: ..." lines on the standard error, and the
// texts they use for host errors and for paths.
#pragma once

#include <string>
#include <string_view>

namespace kelto {

// Writes "kelto: ", `text` and a line end to the standard error, whole.
void Diagnose(std::string_view text);

// The host's text for its error code `err` (written in each host's file).
std::string ErrorText(int err);

// The cause of a failed open of one of the run's own files: they are opened
// without following a symbolic link, so the host's error for a link means
// the name is one.
std::string OpenErrorText(int err);

// A path for a message: control bytes as \xNN.
std::string Shown(std::string_view path);

// One entry's own name for a message: control bytes, and backslashes too,
// since they are no separators here, as \xNN.
std::string ShownName(std::string_view name);

// A path as a listing writes it (its names joined by backslashes, none of
// them holding one), for a message in the host's own words: on POSIX with
// "/" between its names, on Windows as it stands; control bytes as \xNN.
std::string ShownListingPath(std::string_view path);

}  // namespace kelto
