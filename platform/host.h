// What the process sets up on the host before anything else. The host's
// other calls stand by concern beside it: the ending (ending.h), the lock
// (directory_lock.h), paths and directories (directories.h) and what the
// interpreter is handed (command_host.h).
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

// The host's error code for a write to a standard output that was closed
// when the process started, or 0 when it was open: an answer cannot be
// written then, not even one that writes nothing. (On POSIX, PrepareHost
// puts a stand-in in its place.)
int ClosedStandardOutputError();

}  // namespace kelto
