// Performance counter.
//
// QueryPerformanceCounter and QueryPerformanceFrequency map onto
// clock_gettime(CLOCK_MONOTONIC), whose frequency is 10^9 ticks per second.
#ifndef PLATFORM_CLOCK_H_
#define PLATFORM_CLOCK_H_

#include <cstdint>

namespace platform {

// Current reading of the monotonic performance counter, in ticks.
int64_t PerformanceCounter();

// Ticks per second of PerformanceCounter.
int64_t PerformanceFrequency();

}  // namespace platform

#endif  // PLATFORM_CLOCK_H_
