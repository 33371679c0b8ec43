// What the view says of the run that wrote the list file it shows, from the
// record the file carries: whether its result is the whole answer, and
// whether the run looked at every name.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "platform/host_files.h"
#include "text/run_record.h"

namespace kelto {

// The words of a run without -a that saw `entries` entries of initials no
// pass covers, the first of them shown as `first`, and the scan that looks
// at them: "N entries whose names begin with another character, such as
// X, need COMMAND".
std::string OtherInitialsText(std::uint64_t entries, const std::string& first,
                              const std::string& command);

// The scan that makes `record`'s result anew with -a, of the view's DIR
// (`operand`), or with -o into it of the recorded top, its names compared
// as `loosening` says.
std::string RescanLoosened(const RunRecord& record,
                           const std::optional<std::string>& operand,
                           const Loosening& loosening);

// Judges the run of the list file in the current directory (the view's
// DIR, which `operand` names as the user gave it, if at all) by the
// `record` it carries, if any; `stamp` is the file's size and time as the
// view read it. Writes a line on
// the standard error for each way its result is not whole, and one when it
// looked only at letters and digits. Returns the view's status: 1 when its
// result is not the whole answer, else 0. A run found holding the directory
// ends the view with 70.
int JudgeRecordedRun(const std::optional<RunRecord>& record,
                     const FileStamp& stamp,
                     const std::optional<std::string>& operand);

}  // namespace kelto
