/*
 * Checks with real descriptors that an owning handle closes what it holds on reset and
 * destruction, leaves it open after release, and ends the process when a close fails. Whether a
 * descriptor is open is asked of the system, not of the wrapper.
 */
#include "faultwell/util/file/scoped_handle.h"

#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include "faultwell/test/test_support.h"
#include "gtest/gtest.h"
#include "mini_petrine/base/logging.h"

namespace faultwell {
namespace {

// F_GETFD changes nothing and fails on a descriptor that is not open.
bool IsOpen(int fd) { return fcntl(fd, F_GETFD) != -1; }

TEST(ScopedHandleTest, ClosesOnResetAndDestructionButNotAfterRelease) {
  const int a = open("/dev/null", O_RDONLY | O_CLOEXEC);
  const int b = open("/dev/null", O_RDONLY | O_CLOEXEC);
  {
    ScopedKernelHANDLE handle(a);
    EXPECT_TRUE(handle.is_valid());
    handle.reset(b);
    EXPECT_FALSE(IsOpen(a));
    EXPECT_TRUE(IsOpen(b));
  }
  EXPECT_FALSE(IsOpen(b));

  const int c = open("/dev/null", O_RDONLY | O_CLOEXEC);
  {
    ScopedFileHANDLE handle(c);
    ScopedFileHANDLE moved(std::move(handle));
    EXPECT_FALSE(handle.is_valid());
    // release empties moved, so neither wrapper closes c and the test has to.
    EXPECT_EQ(moved.release(), c);
  }
  EXPECT_TRUE(IsOpen(c));
  close(c);

  ScopedFileHANDLE empty;
  EXPECT_FALSE(empty.is_valid());
  empty.reset();  // nothing to close

  test::ScopedTempDir dir;
  platform::FindData data;
  ScopedSearchHANDLE search(platform::FindFirstFile(dir.Utf8() + "/*", &data));
  EXPECT_TRUE(search.is_valid());
  search.reset();
  EXPECT_FALSE(search.is_valid());

  ScopedLocalAlloc memory(malloc(16));
  EXPECT_TRUE(memory.is_valid());
}

TEST(ScopedHandleDeathTest, AFailedCloseEndsTheProcess) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // The descriptor is closed by hand first, so the destructor's own close fails.
  EXPECT_DEATH(
      {
        logging::SetLogDestination(logging::kLogToStderr);
        const int fd = open("/dev/null", O_RDONLY | O_CLOEXEC);
        close(fd);
        ScopedKernelHANDLE handle(fd);
      },
      R"(Check failed: CloseHandle\(handle\)\. CloseHandle: Bad file descriptor \(6\))");
  // A file handle is closed through CheckedCloseFile, so the failed check names a different call.
  EXPECT_DEATH(
      {
        logging::SetLogDestination(logging::kLogToStderr);
        const int fd = open("/dev/null", O_RDONLY | O_CLOEXEC);
        close(fd);
        ScopedFileHANDLE handle(fd);
      },
      R"(Check failed: LoggingCloseFile\(file\)\. )");
  // Any non-null pointer counts as valid here, so the destructor tries to remove a registration
  // that was never made.
  EXPECT_DEATH(
      {
        logging::SetLogDestination(logging::kLogToStderr);
        static int not_a_registration;
        ScopedVectoredExceptionRegistration registration(&not_a_registration);
      },
      R"(Check failed: ::RemoveVectoredExceptionHandler\(handle\)\. )");
}

}  // namespace
}  // namespace faultwell
