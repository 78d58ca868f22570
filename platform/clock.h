// Performance counter and system time.
//
// QueryPerformanceCounter and QueryPerformanceFrequency map onto
// clock_gettime(CLOCK_MONOTONIC), whose frequency is 10^9 ticks per second;
// the system time onto clock_gettime(CLOCK_REALTIME).
#ifndef PLATFORM_CLOCK_H_
#define PLATFORM_CLOCK_H_

#include <cstdint>

namespace platform {

// Current reading of the monotonic performance counter, in ticks.
int64_t PerformanceCounter();

// Ticks per second of PerformanceCounter.
int64_t PerformanceFrequency();

// The current wall time in nanoseconds since the Unix epoch. One kernel read,
// less than half the cost of absl::Now() here: every recorded event reads it.
int64_t SystemTimeNanos();

}  // namespace platform

#endif  // PLATFORM_CLOCK_H_
