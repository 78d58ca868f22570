// Facilities that are safe where ordinary code is not: inside a signal
// handler, with a lock of the time library held, or before the allocator is
// usable. Nothing here allocates, locks, or loads a time zone, except
// LocalUtcOffsetSeconds, which is meant to be called once at load.
//
// Linux engines: the gettid system call, clock_gettime(CLOCK_REALTIME) and the
// write system call; the local offset comes from the C library's localtime_r.
#ifndef PLATFORM_SIGNAL_SAFE_H_
#define PLATFORM_SIGNAL_SAFE_H_

#include <cstddef>
#include <cstdint>

namespace platform {

// The calling thread's id, straight from the kernel (no thread-local cache,
// whose first use in a dynamically loaded library may allocate).
uint32_t SignalSafeThreadId();

// The wall clock in nanoseconds since the Unix epoch.
int64_t SignalSafeWallTimeNanos();

// Writes all of `data` to standard error, retrying short writes; errors are
// dropped (there is nowhere to report them).
void SignalSafeWriteToStderr(const char* data, size_t size);

// Seconds east of UTC of local time at `unix_seconds`. Not signal-safe: the C
// library takes its time-zone lock and may read the zone file.
int64_t LocalUtcOffsetSeconds(int64_t unix_seconds);

}  // namespace platform

#endif  // PLATFORM_SIGNAL_SAFE_H_
