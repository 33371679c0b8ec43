// The failure that ends a run: its number, its name, and the mapping of the
// host's error codes to failure numbers for each kind of operation.
#pragma once

#include <string>
#include <string_view>
#include <utility>

namespace kelto {

// Thrown where a failure arises and caught once, at the top of the driver's
// main line. Nothing is retried or resumed.
// `host_error` is the host's error code behind a failure of a host operation
// (errno on POSIX), 0 for the system's own failures; it only serves
// messages. `detail`, when not empty, is a line for the standard error that
// says which file or program failed and why; it goes out before the failure
// line. `data_area` marks a
// failure 7, 9 or 14 that the fixed data area's size raised.
struct Failure {
  int number;
  int host_error = 0;
  std::string detail;
  bool data_area = false;
};

[[noreturn]] inline void Fail(int number, int host_error = 0,
                              std::string detail = {}) {
  throw Failure{number, host_error, std::move(detail)};
}

// The failure numbers that arise in this system.
inline constexpr int kIllegalFunctionCall = 5;
inline constexpr int kOutOfMemory = 7;
inline constexpr int kSubscriptOutOfRange = 9;
inline constexpr int kOutOfStringSpace = 14;
inline constexpr int kDeviceFault = 25;
inline constexpr int kFileNotFound = 53;
inline constexpr int kDeviceIoError = 57;
inline constexpr int kDiskFull = 61;
inline constexpr int kInputPastEndOfFile = 62;
inline constexpr int kTooManyFiles = 67;
inline constexpr int kDeviceUnavailable = 68;
inline constexpr int kPermissionDenied = 70;
inline constexpr int kDiskNotReady = 71;
inline constexpr int kDiskMediaError = 72;
inline constexpr int kPathFileAccessError = 75;
inline constexpr int kPathNotFound = 76;

// The name the system gives a failure number ("Disk full" for 61); "Unknown
// failure" for a number outside the table.
std::string_view FailureName(int number);

// The kinds of host operation whose errors map to failure numbers.
enum class Operation {
  kOpenListing,  // opening the listing file for reading
  kReadListing,  // reading it (at-end test and line reads)
  kOpenOutput,   // opening a file for writing: the list file, to empty it or
                 // to append, and the built-in interpreter's listing
  kWriteOutput   // writing out or closing such a file
};

// The failure number for host error `err` (errno on POSIX, GetLastError on
// Windows) in `operation`.
int FailureForHostError(Operation operation, int err);

}  // namespace kelto
