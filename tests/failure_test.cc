// The mapping of host errors to failure numbers, per kind of operation.
#include "platform/failure.h"

#include <gtest/gtest.h>

#include <cerrno>

namespace kelto {
namespace {

// Pins a table of errno values to the numbers FailureForHostError returns, then checks the text
// FailureName gives for three numbers. No file is opened and no error is provoked, so the checks
// need no set-up and no order.
TEST(FailureTest, HostErrorsMapToTheirFailureNumbers) {
  struct Case {
    Operation operation;
    int err;
    int number;
  };
  using enum Operation;
  // The operation is part of the key, so one errno may need several rows: ENOSPC gives 67 when the
  // output is opened but 61 when it is written, and ENOENT gives 53 for the listing but 76 for the
  // output.
  const Case kCases[] = {
      {kOpenListing, ENOENT, 53},       {kOpenListing, ENOTDIR, 76},
      {kOpenListing, ENAMETOOLONG, 76}, {kOpenListing, ELOOP, 75},
      {kOpenListing, EACCES, 75},       {kOpenListing, EPERM, 75},
      {kOpenListing, EISDIR, 75},       {kOpenListing, EMFILE, 53},
      {kOpenListing, ENFILE, 53},       {kOpenListing, EIO, 57},
      {kOpenListing, ENXIO, 68},        {kOpenListing, ENODEV, 68},
      {kOpenListing, EBUSY, 53},        {kReadListing, EISDIR, 75},
      {kReadListing, EIO, 57},          {kReadListing, EINVAL, 75},
      {kOpenOutput, EACCES, 75},        {kOpenOutput, EPERM, 75},
      {kOpenOutput, EISDIR, 75},        {kOpenOutput, EMFILE, 75},
      {kOpenOutput, ENFILE, 75},        {kOpenOutput, EROFS, 70},
      {kOpenOutput, ETXTBSY, 70},       {kOpenOutput, ENOSPC, 67},
      {kOpenOutput, EDQUOT, 67},        {kOpenOutput, ENOENT, 76},
      {kOpenOutput, ENOTDIR, 76},       {kOpenOutput, EIO, 57},
      {kOpenOutput, ENXIO, 68},         {kOpenOutput, ENODEV, 68},
      {kOpenOutput, EBUSY, 75},         {kOpenOutput, ELOOP, 75},
      {kWriteOutput, ENOSPC, 61},       {kWriteOutput, EDQUOT, 61},
      {kWriteOutput, EFBIG, 61},        {kWriteOutput, EIO, 25},
      {kWriteOutput, EROFS, 70},        {kWriteOutput, EBADF, 75},
  };
  for (const Case& c : kCases) {
    // EXPECT lets the loop go on after a mismatch, so one run reports every wrong row.
    EXPECT_EQ(FailureForHostError(c.operation, c.err), c.number)
        << "operation " << static_cast<int>(c.operation) << ", errno " << c.err;
  }
}

TEST(FailureTest, NumbersHaveTheirNames) {
  EXPECT_EQ(FailureName(53), "File not found");
  EXPECT_EQ(FailureName(75), "Path/File access error");
  // A number without a name of its own still yields a text.
  EXPECT_EQ(FailureName(200), "Unknown failure");
}

}  // namespace
}  // namespace kelto
