// The host's paths and directories: a path made absolute, whether files can
// be made in a directory, whether two paths name one directory, the
// separator, and the entering of the directory a run scans.
#pragma once

#include <optional>
#include <string>

namespace kelto {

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

// Makes `dir` the current directory. Returns nothing, or the host's reason
// why it cannot be entered. `interpreter`: a COMSPEC interpreter will work
// in it (on Windows one cannot work in a UNC directory, which is refused).
std::optional<std::string> EnterDirectory(const std::string& dir,
                                          bool interpreter);

}  // namespace kelto
