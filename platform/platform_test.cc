/*
 * Checks the clock, debug output, thread id and environment helpers one by one, comparing them
 * with libc calls or a second thread where that gives an independent answer.
 */
#include <stdlib.h>
#include <time.h>

#include <string>
#include <thread>
#include <vector>

#include "gtest/gtest.h"
#include "platform/clock.h"
#include "platform/debug_output.h"
#include "platform/env.h"
#include "platform/thread_id.h"

namespace platform {
namespace {

TEST(ClockTest, CounterIsMonotonicAtNanosecondFrequency) {
  EXPECT_EQ(PerformanceFrequency(), 1000000000);
  int64_t last = PerformanceCounter();
  for (int i = 0; i < 1000; ++i) {
    int64_t now = PerformanceCounter();
    // Equal readings are allowed, since two calls can fall within one tick.
    ASSERT_GE(now, last);
    last = now;
  }
}

TEST(ClockTest, SystemTimeIsTheRealtimeClock) {
  timespec before;
  clock_gettime(CLOCK_REALTIME, &before);
  // Taken between two readings of CLOCK_REALTIME, so it must lie within them however slow the
  // machine is.
  const int64_t now = SystemTimeNanos();
  timespec after;
  clock_gettime(CLOCK_REALTIME, &after);
  auto nanos = [](const timespec& ts) {
    return static_cast<int64_t>(ts.tv_sec) * 1000000000 + ts.tv_nsec;
  };
  EXPECT_LE(nanos(before), now);
  EXPECT_LE(now, nanos(after));
}

TEST(DebugOutputTest, HookSeesWritesUntilRemoved) {
  std::vector<std::string> seen;
  SetDebugOutputHookForTesting(
      [&](absl::string_view text) { seen.emplace_back(text); });
  WriteDebugOutput("one");
  // The hook refers to the local seen, so it is removed before the test ends.
  SetDebugOutputHookForTesting(nullptr);
  WriteDebugOutput("two");
  EXPECT_EQ(seen, std::vector<std::string>{"one"});
}

TEST(ThreadIdTest, DiffersBetweenThreadsAndIsStable) {
  uint32_t mine = CurrentThreadId();
  EXPECT_EQ(mine, CurrentThreadId());
  uint32_t other = 0;
  std::thread([&] { other = CurrentThreadId(); }).join();
  // other starts at 0, so a non-zero value shows that the thread stored its id.
  EXPECT_NE(other, 0u);
  EXPECT_NE(other, mine);
}

TEST(EnvTest, SetEmptyAndUnsetAreTold) {
  setenv("ORRERY_PLATFORM_ENV_PROBE", "value", 1);
  EXPECT_EQ(GetEnvironmentVariable("ORRERY_PLATFORM_ENV_PROBE"), "value");
  setenv("ORRERY_PLATFORM_ENV_PROBE", "", 1);
  EXPECT_EQ(GetEnvironmentVariable("ORRERY_PLATFORM_ENV_PROBE"), "");
  unsetenv("ORRERY_PLATFORM_ENV_PROBE");
  // Unset is nullopt, distinct from the empty string of a variable set to nothing; a null name
  // counts as unset.
  EXPECT_EQ(GetEnvironmentVariable("ORRERY_PLATFORM_ENV_PROBE"), std::nullopt);
  EXPECT_EQ(GetEnvironmentVariable(nullptr), std::nullopt);
}

}  // namespace
}  // namespace platform
