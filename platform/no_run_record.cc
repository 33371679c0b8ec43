// A host without a run's record: every file system keeps none, so nothing
// is opened for one and every call says so.
#include "platform/record_host.h"

namespace kelto {

namespace {

// The error that NoRecordsError knows; no host code is needed for it.
constexpr int kNoRecords = -1;

}  // namespace

HostFile OpenRecordFile(const char*, int* err) {
  *err = kNoRecords;
  return kNoFile;
}

HostFile OpenForRecord(const char*, int* err) {
  *err = kNoRecords;
  return kNoFile;
}

int JudgeRecordFile(HostFile) {
  return kNoRecords;
}

int ReadRecord(HostFile, std::span<char>, std::size_t*) {
  return kNoRecords;
}

int WriteRecord(HostFile, std::string_view) {
  return kNoRecords;
}

int RemoveRecord(HostFile) {
  return 0;
}

bool NoRecordError(int) {
  return false;
}

bool NoRecordsError(int err) {
  return err == kNoRecords;
}

std::optional<FileIdentity> IdentityOfPath(const char*) {
  return std::nullopt;
}

}  // namespace kelto
