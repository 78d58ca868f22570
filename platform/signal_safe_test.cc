#include "platform/signal_safe.h"

#include <sys/syscall.h>
#include <unistd.h>

#include <chrono>
#include <ctime>
#include <string>
#include <thread>

#include "gtest/gtest.h"

namespace platform {
namespace {

TEST(SignalSafeTest, ThreadIdIsTheKernelsAndDiffersAcrossThreads) {
  const uint32_t main_id = SignalSafeThreadId();
  EXPECT_EQ(main_id, static_cast<uint32_t>(syscall(SYS_gettid)));
  uint32_t other = main_id;
  std::thread([&] { other = SignalSafeThreadId(); }).join();
  EXPECT_NE(other, main_id);
}

// time() reads the kernel's coarse clock, which trails the precise one by up to
// a tick, so the bracket is the standard library's precise wall clock.
int64_t SystemClockNanos() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

TEST(SignalSafeTest, WallTimeAgreesWithTheStandardClock) {
  const int64_t before = SystemClockNanos();
  const int64_t nanos = SignalSafeWallTimeNanos();
  const int64_t after = SystemClockNanos();
  EXPECT_GE(nanos, before);
  EXPECT_LE(nanos, after);
}

TEST(SignalSafeTest, WritesReachStandardError) {
  testing::internal::CaptureStderr();
  SignalSafeWriteToStderr("raw bytes\n", 10);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "raw bytes\n");
}

TEST(SignalSafeTest, UtcOffsetFollowsTz) {
  // Offsets are read from the environment's zone; UTC has none.
  const char* saved = getenv("TZ");
  std::string saved_value = saved ? saved : "";
  setenv("TZ", "UTC", 1);
  tzset();
  EXPECT_EQ(LocalUtcOffsetSeconds(1700000000), 0);
  setenv("TZ", "XYZ-3", 1);  // POSIX rule: three hours east of UTC
  tzset();
  EXPECT_EQ(LocalUtcOffsetSeconds(1700000000), 3 * 3600);
  if (saved)
    setenv("TZ", saved_value.c_str(), 1);
  else
    unsetenv("TZ");
  tzset();
}

}  // namespace
}  // namespace platform
