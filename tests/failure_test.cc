// The mapping of host errors to failure numbers, per kind of operation.
#include "platform/failure.h"

#include <gtest/gtest.h>

#include <cerrno>

namespace kelto {
namespace {

TEST(FailureTest, HostErrorsMapToTheirFailureNumbers) {
  struct Case {
    Operation operation;
    int err;
    int number;
  };
  using enum Operation;
  const Case kCases[] = {
      {kOpenListing, ENOENT, 53},       {kOpenListing, ENOTDIR, 76},
      {kOpenListing, ENAMETOOLONG, 76}, {kOpenListing, ELOOP, 75},
      {kOpenListing, EACCES, 75},       {kOpenListing, EPERM, 75},
      {kOpenListing, EISDIR, 75},       {kOpenListing, EMFILE, 53},
      {kOpenListing, ENFILE, 53},       {kOpenListing, EIO, 57},
      {kOpenListing, ENXIO, 68},        {kOpenListing, ENODEV, 68},
      {kOpenListing, EBUSY, 53},        {kReadListing, EISDIR, 75},
      {kReadListing, EIO, 57},          {kReadListing, EINVAL, 75},
      {kOpenListFile, EACCES, 75},      {kOpenListFile, EPERM, 75},
      {kOpenListFile, EISDIR, 75},      {kOpenListFile, EMFILE, 75},
      {kOpenListFile, ENFILE, 75},      {kOpenListFile, EROFS, 70},
      {kOpenListFile, ETXTBSY, 70},     {kOpenListFile, ENOSPC, 67},
      {kOpenListFile, EDQUOT, 67},      {kOpenListFile, ENOENT, 76},
      {kOpenListFile, ENOTDIR, 76},     {kOpenListFile, EIO, 57},
      {kOpenListFile, ENXIO, 68},       {kOpenListFile, ENODEV, 68},
      {kOpenListFile, EBUSY, 75},       {kOpenListFile, ELOOP, 75},
      {kWriteListFile, ENOSPC, 61},     {kWriteListFile, EDQUOT, 61},
      {kWriteListFile, EFBIG, 61},      {kWriteListFile, EIO, 25},
      {kWriteListFile, EROFS, 70},      {kWriteListFile, EBADF, 75},
  };
  for (const Case& c : kCases) {
    EXPECT_EQ(FailureForHostError(c.operation, c.err), c.number)
        << "operation " << static_cast<int>(c.operation) << ", errno " << c.err;
  }
}

TEST(FailureTest, NumbersHaveTheirNames) {
  EXPECT_EQ(FailureName(53), "File not found");
  EXPECT_EQ(FailureName(75), "Path/File access error");
  EXPECT_EQ(FailureName(200), "Unknown failure");
}

}  // namespace
}  // namespace kelto
