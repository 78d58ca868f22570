/*
 * Pins down the error numbers and texts that callers depend on, and checks that the last error is
 * per thread and that a lookup leaves errno alone. The expected texts are glibc's English ones, so
 * another C library may word them differently.
 */
#include "platform/error_text.h"

#include <errno.h>

#include <string>
#include <thread>

#include "gtest/gtest.h"

namespace platform {
namespace {

TEST(LastErrorTest, BelongsToTheThread) {
  SetLastError(kErrorAccessDenied);
  // Starts at a value other than kErrorSuccess, so the check proves the new thread really read its
  // own initial 0.
  uint32_t seen = 1;
  std::thread([&] {
    seen = GetLastError();
    SetLastError(7);
  }).join();
  EXPECT_EQ(seen, kErrorSuccess);
  EXPECT_EQ(GetLastError(), kErrorAccessDenied);
}

TEST(ErrnoMappingTest, GivesTheWindowsNumbersCallersCompare) {
  const struct {
    int error;
    uint32_t code;
  } kCases[] = {
      {0, 0},           {ENOENT, 2},         {ENOTDIR, 3},
      {EACCES, 5},      {EPERM, 5},          {EISDIR, 5},
      {EBADF, 6},       {ENOMEM, 8},         {EEXIST, 183},
      {EINVAL, 87},     {EPIPE, 109},        {ENOSPC, 112},
      {ENOTEMPTY, 145}, {ENAMETOOLONG, 206}, {EXDEV, kErrnoErrorBase | EXDEV},
  };
  for (const auto& c : kCases) {
    EXPECT_EQ(WindowsErrorFromErrno(c.error), c.code) << c.error;
    EXPECT_EQ(SetLastErrorFromErrno(c.error), c.code);
    EXPECT_EQ(GetLastError(), c.code);
  }
}

TEST(FormatSystemErrorTest, TextsComeFromTheSystem) {
  const struct {
    uint32_t code;
    const char* text;
  } kCases[] = {
      {kErrorFileNotFound, "No such file or directory"},
      {kErrorAccessDenied, "Permission denied"},
      {kErrorLockViolation, "Resource temporarily unavailable"},
      {kErrorAlreadyExists, "File exists"},
      {kErrorNoMoreFiles, "There are no more files"},
      {kErrnoErrorBase | EXDEV, "Invalid cross-device link"},
  };
  for (const auto& c : kCases) {
    std::string text;
    // A marker that FormatSystemError must leave in place even though strerror_r may change errno.
    errno = EBADF;
    EXPECT_TRUE(FormatSystemError(c.code, &text)) << c.code;
    EXPECT_EQ(text, c.text);
    EXPECT_EQ(errno, EBADF);
  }
}

TEST(FormatSystemErrorTest, UnknownNumberFailsWith317) {
  // The old content shows that a failed lookup empties the string.
  std::string text = "old";
  SetLastError(0);
  EXPECT_FALSE(FormatSystemError(99999, &text));
  EXPECT_EQ(text, "");
  EXPECT_EQ(GetLastError(), kErrorMrMidNotFound);
}

}  // namespace
}  // namespace platform
