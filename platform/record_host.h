// The host's keeping of a run's record with KELTO.LST, through an open
// descriptor of it and never by its path: an extended attribute on Linux
// (linux/run_record.cc); elsewhere none (no_run_record.cc), where each call
// says that the file system keeps none. Every call reports a fault as the
// host's own error code.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

#include "platform/host_files.h"

namespace kelto {

// Opens `path` to read or keep its record, creating nothing and never
// through a symbolic link: for reading, or for writing when it may not be
// read; else kNoFile, with *err the host's error (IsLinkError knows a
// link's). A FIFO does not hold the open.
HostFile OpenRecordFile(const char* path, int* err);

// The same, for a regular file with one name only (JudgeRecordFile); else
// kNoFile, with *err the host's error (IsSecondNameError knows that of a
// second name).
HostFile OpenForRecord(const char* path, int* err);

// 0 when `file` is a regular file with one name, which alone may carry a
// record; else the host's error.
int JudgeRecordFile(HostFile file);

// Reads the record of `file` into `buffer`: 0 with *got its length, or the
// host's error (NoRecordError when it carries none, NoRecordsError when its
// file system keeps none; another, for one longer than `buffer`).
int ReadRecord(HostFile file, std::span<char> buffer, std::size_t* got);

// Writes `bytes` as the record of `file`, in place of any it carries.
int WriteRecord(HostFile file, std::string_view bytes);

// Removes the record of `file`; 0 also when it carries none.
int RemoveRecord(HostFile file);

// Whether `err` says that the file carries no record.
bool NoRecordError(int err);

// Whether `err` says that the file's file system (or this build) keeps no
// records at all.
bool NoRecordsError(int err);

// Where a file lies, as `path` names it: its device and its inode (a
// directory's too).
struct FileIdentity {
  std::uint64_t device;
  std::uint64_t inode;
};
std::optional<FileIdentity> IdentityOfPath(const char* path);

// Knobs that only the test seams set: each read or write of a record fails
// with that host error instead of reaching the host.
struct RecordKnobs {
  int read_error = 0;
  int write_error = 0;
};
inline RecordKnobs record_knobs;

}  // namespace kelto
