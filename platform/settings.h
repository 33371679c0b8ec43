// What kelto reads of its environment besides the data area's setting
// (data_area.h): the command interpreter that COMSPEC names. Read afresh at
// each call, since the host anchors a relative COMSPEC and tests set it.
#pragma once

#include <optional>
#include <string>

namespace kelto {

// The command interpreter that COMSPEC names, when COMSPEC is set and not
// empty; nothing for the built-in interpreter.
std::optional<std::string> NamedInterpreter();

}  // namespace kelto
