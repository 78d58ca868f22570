// Events that cross a process boundary: unnamed auto-reset events, as the
// crash handler and its hosts signal one another with them.
//
// Windows engine → Linux engine: an event handle is an eventfd descriptor
// (counter mode, non-blocking, close-on-exec). SetEvent adds 1; a wait
// (WaitForSingleObject) polls it and takes the count back to 0, so one wait
// consumes one or more signals, as an auto-reset event lets one waiter
// through. The descriptor is passed to another process by inheritance or over
// a pipe, where the same rules hold.
//
// Event descriptors are never 0, 1 or 2, so the values 0 and all bits set can
// stand for "no event" in records that other processes read.
//
// SetEvent is async-signal-safe (one write).
#ifndef PLATFORM_EVENT_H_
#define PLATFORM_EVENT_H_

#include <cstdint>

namespace platform {

inline constexpr uint32_t kWaitObject0 = 0;          // WAIT_OBJECT_0
inline constexpr uint32_t kWaitTimeout = 258;        // WAIT_TIMEOUT
inline constexpr uint32_t kWaitFailed = 0xFFFFFFFF;  // WAIT_FAILED
inline constexpr int kInfinite = -1;

inline constexpr uint32_t kEventTooManyOpen = 4;    // ERROR_TOO_MANY_OPEN_FILES
inline constexpr uint32_t kEventInvalidHandle = 6;  // ERROR_INVALID_HANDLE
inline constexpr uint32_t kEventNoResources = 8;    // ERROR_NOT_ENOUGH_MEMORY

// A new event, not signalled; -1 with `*error` on failure.
int CreateEvent(uint32_t* error);

// Signals the event; false (error 6) when it is not an event.
bool SetEvent(int event, uint32_t* error);

// Waits at most `timeout_ms` (kInfinite: without limit) for the event and
// resets it. kWaitObject0, kWaitTimeout, or kWaitFailed with `*error`.
uint32_t WaitForEvent(int event, int timeout_ms, uint32_t* error);

// True when `descriptor` is an event of this module's kind.
bool IsEvent(int descriptor);

bool CloseEvent(int event);

}  // namespace platform

#endif  // PLATFORM_EVENT_H_
