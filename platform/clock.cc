/*
 * Reads two kernel clocks and joins seconds and nanoseconds into one 64-bit count: 2 s and 5 ns
 * give 2000000005.
 */
#include "platform/clock.h"

#include <time.h>

namespace platform {

int64_t PerformanceCounter() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<int64_t>(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

int64_t PerformanceFrequency() { return 1000000000; }

int64_t SystemTimeNanos() {
  timespec ts;
  clock_gettime(CLOCK_REALTIME, &ts);
  return static_cast<int64_t>(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

}  // namespace platform
