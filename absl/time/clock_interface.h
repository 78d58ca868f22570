// The wall-clock interface.
//
// Every reading of wall time and every timed wait of the recorder and of the
// upload client goes through an injected `absl::Clock`, so tests can replace
// real time with a fake one (see fake_steady_clock.h) and drive a 60-second
// export period without waiting for it.
//
// This interface is ours, not abseil's: abseil's time library provides the
// value types (`absl::Time`, `absl::Duration`) and the real sleeps and waits
// underneath, and this file adds the clock abstraction in abseil's namespace.
//
//   absl::Clock* clock = absl::Clock::RealTimeInstance();
//   absl::MutexLock lock(&mu);
//   bool stopped = clock->AwaitWithDeadline(
//       &mu, absl::Condition(&stop_requested), clock->TimeNow() + absl::Seconds(60));
//
// A real-time reading is one read of the system time (platform/clock.h),
// cheaper than `absl::Now()`; hot paths still read it once per entry.
#ifndef ABSL_TIME_CLOCK_INTERFACE_H_
#define ABSL_TIME_CLOCK_INTERFACE_H_

#include "absl/synchronization/mutex.h"
#include "absl/time/time.h"

namespace absl {

class Clock {
 public:
  // The process-wide real-time clock. Created on first use (thread-safe) in
  // static storage and never destroyed: it stays valid during static
  // destruction at exit. Callers must never delete it; destroying it is a
  // fatal error.
  static Clock* RealTimeInstance();

  virtual ~Clock();

  // The current wall time.
  virtual absl::Time TimeNow() = 0;

  // Blocks the calling thread for `d`; zero or negative returns at once.
  virtual void Sleep(absl::Duration d) = 0;

  // Blocks until the wall time reaches `wakeup_time`; returns at once when it
  // is not after TimeNow().
  virtual void SleepUntil(absl::Time wakeup_time) = 0;

  // The caller holds `mu`. Releases it while waiting and holds it again on
  // return. Returns true as soon as `cond` holds, false when the wall time
  // reaches `deadline` with `cond` still false. A deadline in the past
  // evaluates `cond` once and returns its value without blocking.
  virtual bool AwaitWithDeadline(absl::Mutex* mu, const absl::Condition& cond,
                                 absl::Time deadline) = 0;
};

}  // namespace absl

#endif  // ABSL_TIME_CLOCK_INTERFACE_H_
