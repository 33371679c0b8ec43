// Text files under file numbers, on any host: the table of file numbers, the
// 512-byte buffers, the line rule, and the host's errors mapped to failure
// numbers.
#include "platform/text_files.h"

#include <algorithm>
#include <cassert>
#include <cstring>
#include <memory>
#include <vector>

#include "platform/data_area.h"
#include "platform/diagnostics.h"
#include "platform/ending.h"
#include "platform/failure.h"
#include "platform/host_files.h"
#include "text/list_lines.h"

namespace kelto {

namespace {

constexpr int kLf = 0x0A;
constexpr int kNul = 0x00;
constexpr int kCtrlZ = 0x1A;
constexpr std::size_t kBufferSize = 512;
// The host's own blocks: reads go ahead of the 512-byte buffer in blocks of
// this size, and so do writes of a file written in large blocks. The data
// area is charged the 512 bytes of the buffer all the same.
constexpr std::size_t kHostBlockSize = 64 * 1024;

struct OpenFile {
  HostFile host = kNoFile;
  bool writing = false;
  std::string name;
  std::unique_ptr<unsigned char[]> buffer;
  // The bytes a write-out waits for, or a read takes at most.
  std::size_t capacity = kBufferSize;
  std::size_t next = 0;  // when reading: the next byte of the buffer to read
  std::size_t len = 0;   // when reading: the bytes in the buffer
  std::size_t held = 0;  // when writing: the bytes held for writing out
  // When reading: the first NUL or 0x1A of the buffer at or behind `next`
  // (or `len`), once `next` has passed it: looked for again then.
  std::size_t special = 0;
  bool ended = false;  // a 0x1A has been met
  // When writing: the file offset where the next byte written out lands,
  // and the offset just behind the last whole line, buffered or not.
  long long disk_end = 0;
  long long line_end = 0;
};

// Slot k holds file number k + 1; a null slot is a free number.
std::vector<std::unique_ptr<OpenFile>> open_files;

OpenFile& FileFor(int number) {
  assert(number >= 1 && static_cast<std::size_t>(number) <= open_files.size());
  OpenFile* file = open_files[number - 1].get();
  assert(file != nullptr);
  return *file;
}

void Forget(int number) {
  open_files[number - 1].reset();
  Release(kFileBufferRoom);
}

void Open(std::string_view name, int number, OpenMode mode,
          Operation operation, CutWatcher* watcher = nullptr) {
  assert(number >= 1);
  if (static_cast<std::size_t>(number) > open_files.size()) {
    open_files.resize(number);
  }
  assert(open_files[number - 1] == nullptr);
  Charge(kFileBufferRoom, kOutOfMemory);
  std::string path(name);
  // A symbolic link is never followed: its target may lie anywhere.
  Opened opened = OpenHostFile(path, mode, watcher);
  int failure = 0;
  std::string detail;
  if (opened.file == kNoFile) {
    failure = FailureForHostError(operation, opened.err);
    if (IsLinkError(opened.err) || IsSecondNameError(opened.err))
      detail = path + ": " + OpenErrorText(opened.err);
  } else if (operation == Operation::kOpenListing &&
             opened.kind != FileKind::kRegular &&
             opened.kind != FileKind::kDirectory) {
    // Only a regular file is a listing: a FIFO left by an interpreter would
    // read as an empty one, and a device like /dev/zero never ends. (A
    // directory fails its first read, with 75 too.)
    CloseHostFile(opened.file);
    failure = kPathFileAccessError;
  }
  if (failure != 0) {
    Release(kFileBufferRoom);
    Fail(failure, opened.err, std::move(detail));
  }
  auto file = std::make_unique<OpenFile>();
  file->host = opened.file;
  file->writing = mode != OpenMode::kRead;
  file->name = std::move(path);
  // A read error behind the bytes the lines take is met only by a read
  // that needs them: the host hands out what it could read first.
  if (!file->writing) file->capacity = kHostBlockSize;
  file->buffer = std::make_unique<unsigned char[]>(file->capacity);
  if (file->writing && opened.kind == FileKind::kRegular) {
    file->disk_end = file->line_end = opened.size;
  }
  open_files[number - 1] = std::move(file);
}

// The first NUL or 0x1A in the buffer at or behind `from`, or its end.
std::size_t FindSpecial(const OpenFile& file, std::size_t from) {
  const unsigned char* bytes = file.buffer.get();
  std::size_t end = file.len;
  for (int special : {kCtrlZ, kNul}) {
    if (const void* at = std::memchr(bytes + from, special, end - from)) {
      end = static_cast<std::size_t>(static_cast<const unsigned char*>(at) -
                                     bytes);
    }
  }
  return end;
}

// The next byte without consuming it, or -1 at the physical end.
int Peek(OpenFile& file) {
  if (file.next == file.len) {
    ReadResult read = ReadHostFile(file.host, file.buffer.get(), file.capacity);
    if (read.err != 0) {
      Fail(FailureForHostError(Operation::kReadListing, read.err), read.err);
    }
    file.next = 0;
    file.len = read.got;
    file.special = FindSpecial(file, 0);
    if (read.got == 0) return -1;
  }
  return file.buffer[file.next];
}

bool Ended(OpenFile& file) {
  if (file.ended) return true;
  int next = Peek(file);
  if (next == kCtrlZ) file.ended = true;
  return next < 0 || next == kCtrlZ;
}

// Writes out the buffer. A disk that fills up closes the file at once, so it
// keeps what the disk took. After any other failure, or an ending signal, the
// bytes not yet written stay in the buffer, for the ending to write out.
void WriteOut(int number) {
  OpenFile& file = FileFor(number);
  WriteResult result = WriteAll(
      file.host,
      std::string_view(reinterpret_cast<const char*>(file.buffer.get()),
                       file.held));
  file.disk_end += static_cast<long long>(result.done);
  std::memmove(file.buffer.get(), file.buffer.get() + result.done,
               file.held - result.done);
  file.held -= result.done;
  if (result.err == 0) return;
  if (result.interrupted) PollSignal();
  int failure = FailureForHostError(Operation::kWriteOutput, result.err);
  if (failure == kDiskFull) {
    CloseHostFile(file.host);
    Forget(number);
  }
  Fail(failure, result.err);
}

}  // namespace

int FreeFileNumber() {
  for (std::size_t k = 0; k < open_files.size(); ++k) {
    if (open_files[k] == nullptr) return static_cast<int>(k) + 1;
  }
  return static_cast<int>(open_files.size()) + 1;
}

void OpenForReading(std::string_view name, int number) {
  Open(name, number, OpenMode::kRead, Operation::kOpenListing);
}

void OpenForAppending(std::string_view name, int number) {
  Open(name, number, OpenMode::kAppend, Operation::kOpenOutput);
}

void OpenForOutput(std::string_view name, int number, CutWatcher* watcher) {
  Open(name, number, OpenMode::kTruncate, Operation::kOpenOutput, watcher);
}

bool AtEnd(int number) {
  return Ended(FileFor(number));
}

void ReadLine(int number, std::string* line, std::size_t limit) {
  PollSignal();
  OpenFile& file = FileFor(number);
  if (Ended(file)) Fail(kInputPastEndOfFile);
  if (line != nullptr) line->clear();
  // The rule looks at the byte before a CR as the file holds it, NULs
  // included: in LF NUL CR the CR ends the line.
  int before = -1;
  while (!Ended(file)) {
    // The bytes up to the next NUL or 0x1A are searched for the line's end
    // whole: the buffer is searched for NUL and 0x1A once.
    if (file.special < file.next) file.special = FindSpecial(file, file.next);
    const std::string_view span(
        reinterpret_cast<const char*>(file.buffer.get()) + file.next,
        file.special - file.next);
    if (span.empty()) {
      // A NUL, which no line keeps (a 0x1A has ended the file).
      ++file.next;
      before = kNul;
      continue;
    }
    const std::size_t end = FindLineEnd(span, LineRule::kListing, &before);
    const std::size_t text = std::min(span.size(), end);
    if (line != nullptr && line->size() < limit) {
      line->append(span.data(), std::min(text, limit - line->size()));
    }
    if (end == std::string_view::npos) {
      file.next += span.size();
      continue;
    }
    file.next += end + 1;
    if (!Ended(file) && file.buffer[file.next] == kLf) ++file.next;
    return;
  }
}

void WriteLine(int number, std::string_view text) {
  PollSignal();
  OpenFile& file = FileFor(number);
  assert(file.writing);
  // The bytes go into the buffer in spans; it goes out the moment it is
  // full, in the middle of the line or not, as it would byte by byte.
  auto put = [&](std::string_view bytes) {
    while (!bytes.empty()) {
      const std::size_t room =
          std::min(bytes.size(), file.capacity - file.held);
      std::memcpy(file.buffer.get() + file.held, bytes.data(), room);
      file.held += room;
      bytes.remove_prefix(room);
      if (file.held == file.capacity) WriteOut(number);
    }
  };
  put(text);
  put("\r\n");
  file.line_end = file.disk_end + static_cast<long long>(file.held);
}

void WriteInLargeBlocks(int number) {
  OpenFile& file = FileFor(number);
  assert(file.writing);
  if (file.capacity == kHostBlockSize) return;
  auto buffer = std::make_unique<unsigned char[]>(kHostBlockSize);
  std::memcpy(buffer.get(), file.buffer.get(), file.held);
  file.buffer = std::move(buffer);
  file.capacity = kHostBlockSize;
}

void CloseFile(int number) {
  OpenFile& file = FileFor(number);
  Failure failure{0, 0, {}};
  if (file.writing) {
    try {
      WriteOut(number);
    } catch (const Failure& f) {
      if (f.number == kDiskFull) throw;  // closed already
      failure = f;
    }
  }
  int err = CloseHostFile(file.host);
  if (err != 0 && failure.number == 0 && file.writing) {
    failure = {FailureForHostError(Operation::kWriteOutput, err), err, {}};
  }
  Forget(number);
  if (failure.number != 0) throw failure;
}

void CloseAllFiles() {
  Failure first{0, 0, {}};
  for (std::size_t k = 0; k < open_files.size(); ++k) {
    if (open_files[k] == nullptr) continue;
    try {
      CloseFile(static_cast<int>(k) + 1);
    } catch (const Failure& f) {
      if (first.number == 0) first = f;
    }
  }
  if (first.number != 0) throw first;
}

void KeepWholeLines() {
  for (const auto& file : open_files) {
    if (file == nullptr || !file->writing) continue;
    if (file->line_end >= file->disk_end) {
      file->held = static_cast<std::size_t>(file->line_end - file->disk_end);
    } else {
      // Part of the unfinished line is out already: it is cut off where the
      // file allows it (a pipe does not), and never made longer.
      if (CutHostFile(file->host, file->line_end) == 0) {
        file->disk_end = file->line_end;
      }
      file->held = 0;
    }
  }
}

std::string OpenFileName() {
  for (const auto& file : open_files) {
    if (file != nullptr) return file->name;
  }
  return "";
}

}  // namespace kelto
