// Text files under file numbers, read and written through a buffer of 512
// bytes per open file, with the line rule and the end-of-file rule of the
// listing. Every failure is thrown as a Failure with its number. A file is
// never opened through a symbolic link (failure 75, with a detail line).
// Reads and writes act on an ending signal between lines (Interrupted).
#pragma once

#include <string>
#include <string_view>

#include "platform/host_files.h"

namespace kelto {

// The lowest file number not in use at this moment (1 when none is open).
int FreeFileNumber();

// Opens `name` for reading from its start under `number`. Charges the file's
// buffer to the data area (failure 7 when it finds no room).
void OpenForReading(std::string_view name, int number);

// Opens `name` for writing at its end, creating it empty when it is absent.
void OpenForAppending(std::string_view name, int number);

// Opens `name` for writing, creating it or cutting it to zero length;
// `watcher`, when given, is told of the cut (host_files.h).
void OpenForOutput(std::string_view name, int number,
                   CutWatcher* watcher = nullptr);

// True when the next byte to be read lies at or behind the file's end, or is
// a 0x1A; once a 0x1A has been met the file stays ended until it is closed.
// Consumes nothing.
bool AtEnd(int number);

// Reads one line by the line rule into `*line` (when not null), without its
// line end and without NUL bytes. At most `limit` bytes are kept; the rest of
// a longer line is consumed and dropped. Failure 62 when already at the end.
void ReadLine(int number, std::string* line, std::size_t limit);

// Writes `text` and CR LF. The buffer goes out whenever it is full.
void WriteLine(int number, std::string_view text);

// From now on the file open for writing under `number` goes out in blocks
// of the host's size rather than of 512 bytes: the same bytes reach the
// file in fewer writes. Only where no failure but the writes' own can arise
// before the file is closed, since the write-out points decide which failure
// comes first.
void WriteInLargeBlocks(int number);

// Writes out what is buffered, closes the file and frees its number and its
// buffer's room. A failure while writing out still closes the file.
void CloseFile(int number);

// The ending: closes every file still open, writing out what each buffer
// holds. Throws the first failure met, after every file has been closed.
void CloseAllFiles();

// For an ending in the middle of a write: leaves every file open for
// writing ending in whole lines, by dropping the buffered part of an
// unfinished line, or cutting the file back to its last whole line when part
// of one is on the disk already.
void KeepWholeLines();

// The name of the lowest-numbered open file, or "" when none is open; for
// the diagnostic of a failure met while the ending closes files.
std::string OpenFileName();

}  // namespace kelto
