// Failure names, and the lookup of a host error in the host's table.
#include "platform/failure.h"

#include "platform/failure_table.h"

namespace kelto {

namespace {

struct NamedFailure {
  int number;
  std::string_view name;
};

// A constant added to failure.h needs a row here too, or FailureName falls through to its fallback
// text for it.
constexpr NamedFailure kFailureNames[] = {
    {kIllegalFunctionCall, "Illegal function call"},
    {kOutOfMemory, "Out of memory"},
    {kSubscriptOutOfRange, "Subscript out of range"},
    {kOutOfStringSpace, "Out of string space"},
    {kDeviceFault, "Device fault"},
    {kFileNotFound, "File not found"},
    {kDeviceIoError, "Device I/O error"},
    {kDiskFull, "Disk full"},
    {kInputPastEndOfFile, "Input past end of file"},
    {kTooManyFiles, "Too many files"},
    {kDeviceUnavailable, "Device unavailable"},
    {kPermissionDenied, "Permission denied"},
    {kDiskNotReady, "Disk not ready"},
    {kDiskMediaError, "Disk-media error"},
    {kPathFileAccessError, "Path/File access error"},
    {kPathNotFound, "Path not found"},
};

}  // namespace

// Scans the table in order; the view returned points at a string literal, so it stays valid for
// the whole run.
std::string_view FailureName(int number) {
  for (const NamedFailure& failure : kFailureNames) {
    if (failure.number == number) return failure.name;
  }
  return "Unknown failure";
}

// A row counts only when operation and code both match, so one host code can give different
// numbers for different operations. The first match wins.
int FailureForHostError(Operation operation, int err) {
  for (const ErrorRow& row : HostErrorRows()) {
    if (row.operation == operation && row.err == err) return row.number;
  }
  // An unlisted code while reading the listing gives 75, not 53.
  return operation == Operation::kOpenListing ? kFileNotFound
                                              : kPathFileAccessError;
}

}  // namespace kelto
