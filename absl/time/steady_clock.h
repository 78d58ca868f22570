// The steady-clock interface.
//
// `cadrel::SteadyClock` is a wall clock (`absl::Clock`) that also reads
// monotonic time: a signed 64-bit count of nanoseconds from an unspecified
// origin, meaningful only as the difference of two readings in one process.
// The recorder measures durations and the time since a session started with
// it, so a change of the wall clock never bends a duration.
//
//   cadrel::SteadyClock* clock = cadrel::RealTimeSteadyClock::Instance();
//   int64_t start = clock->SteadyNow();
//   ...
//   absl::Duration elapsed = absl::Nanoseconds(clock->SteadyNow() - start);
//
// The waits with a steady deadline turn it into a relative time-out once, at
// the call; they do not look at the steady clock again while waiting.
#ifndef ABSL_TIME_STEADY_CLOCK_H_
#define ABSL_TIME_STEADY_CLOCK_H_

#include <cstdint>

#include "absl/synchronization/mutex.h"
#include "absl/time/clock_interface.h"
#include "absl/time/time.h"

namespace cadrel {

class SteadyClock : public absl::Clock {
 public:
  ~SteadyClock() override = default;

  // The current steady time in nanoseconds.
  virtual int64_t SteadyNow() = 0;

  // Sleeps for `steady_time - SteadyNow()` when that is positive.
  virtual void SleepUntilSteady(int64_t steady_time) = 0;

  // As AwaitWithDeadline, with a time-out relative to the call.
  virtual bool AwaitWithTimeout(absl::Mutex* mu, const absl::Condition& cond,
                                absl::Duration timeout) = 0;

  // As AwaitWithTimeout with the time-out `steady_deadline - SteadyNow()`.
  virtual bool AwaitWithSteadyDeadline(absl::Mutex* mu,
                                       const absl::Condition& cond,
                                       int64_t steady_deadline) = 0;

  // The caller holds `mu`. Waits on `cv` (releasing `mu`, holding it again on
  // return) until signalled or until `timeout` passes. Returns true when it
  // timed out, false when signalled.
  virtual bool WaitWithTimeout(absl::CondVar* cv, absl::Mutex* mu,
                               absl::Duration timeout) = 0;

  // As WaitWithTimeout with an absolute wall-clock deadline.
  virtual bool WaitWithDeadline(absl::CondVar* cv, absl::Mutex* mu,
                                absl::Time deadline) = 0;

  // As WaitWithTimeout with the time-out `steady_deadline - SteadyNow()`.
  virtual bool WaitWithSteadyDeadline(absl::CondVar* cv, absl::Mutex* mu,
                                      int64_t steady_deadline) = 0;
};

// Real steady time from the platform's performance counter; wall time from
// the wrapped wall clock. Exactly one instance exists.
class RealTimeSteadyClock : public SteadyClock {
 public:
  // The process-wide instance, allocated on first use (thread-safe) around
  // absl::Clock::RealTimeInstance() and never freed. Callers must never
  // delete it; destroying it aborts the process.
  static RealTimeSteadyClock* Instance();

  RealTimeSteadyClock(const RealTimeSteadyClock&) = delete;
  RealTimeSteadyClock& operator=(const RealTimeSteadyClock&) = delete;
  ~RealTimeSteadyClock() override;

  absl::Time TimeNow() override;
  void Sleep(absl::Duration d) override;
  void SleepUntil(absl::Time wakeup_time) override;
  bool AwaitWithDeadline(absl::Mutex* mu, const absl::Condition& cond,
                         absl::Time deadline) override;

  int64_t SteadyNow() override;
  void SleepUntilSteady(int64_t steady_time) override;
  bool AwaitWithTimeout(absl::Mutex* mu, const absl::Condition& cond,
                        absl::Duration timeout) override;
  bool AwaitWithSteadyDeadline(absl::Mutex* mu, const absl::Condition& cond,
                               int64_t steady_deadline) override;
  bool WaitWithTimeout(absl::CondVar* cv, absl::Mutex* mu,
                       absl::Duration timeout) override;
  bool WaitWithDeadline(absl::CondVar* cv, absl::Mutex* mu,
                        absl::Time deadline) override;
  bool WaitWithSteadyDeadline(absl::CondVar* cv, absl::Mutex* mu,
                              int64_t steady_deadline) override;

 private:
  explicit RealTimeSteadyClock(absl::Clock* wall_clock);

  absl::Clock* wall_clock_;  // not owned; the process-wide real-time clock
};

// Converts a performance-counter reading to nanoseconds:
// (c / f) * 10^9 + ((c % f) * 10^9) / f, both divisions truncating. The
// remainder's product is formed in 128 bits, so no frequency overflows it;
// the result fits as long as the reading stays below 2^63 nanoseconds
// (292 years of uptime). `frequency` is positive.
int64_t CounterToNanoseconds(int64_t counter, int64_t frequency);

// `later - earlier` as a duration of exactly that many nanoseconds, without
// overflow for any two readings.
absl::Duration SteadyDifference(int64_t later, int64_t earlier);

}  // namespace cadrel

#endif  // ABSL_TIME_STEADY_CLOCK_H_
