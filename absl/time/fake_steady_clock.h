// A clock for tests: wall and steady time stand still until the test moves
// them.
//
// `FakeSteadyClock` serves as both clocks a component takes (it is an
// `absl::Clock` and a `cadrel::SteadyClock`). AdvanceTime moves wall and
// steady time together; SetTime moves the wall clock alone, as a clock change
// would. Sleeps block until the fake time reaches their wake-up time. Waits
// return as soon as their condition holds or their condition variable is
// signalled, and time out when the fake time reaches their deadline, so a
// test can run a 60-second period in no real time:
//
//   cadrel::FakeSteadyClock clock;
//   Worker worker(&clock, &clock);      // waits 60 s between rounds
//   clock.BlockUntilWaiters(1);         // the worker is in its wait
//   clock.AdvanceTime(absl::Seconds(60));
//
// A waiting thread notices a change of fake time within about a millisecond
// of real time (it re-checks the condition and the time at that rate), since
// the caller's lock is not one the clock could signal through.
#ifndef ABSL_TIME_FAKE_STEADY_CLOCK_H_
#define ABSL_TIME_FAKE_STEADY_CLOCK_H_

#include <condition_variable>
#include <cstdint>
#include <mutex>

#include "absl/base/thread_annotations.h"
#include "absl/synchronization/mutex.h"
#include "absl/time/steady_clock.h"
#include "absl/time/time.h"

namespace cadrel {

class FakeSteadyClock : public SteadyClock {
 public:
  // Starts at `start` wall time and `steady_start` steady nanoseconds.
  explicit FakeSteadyClock(absl::Time start = absl::FromUnixSeconds(1700000000),
                           int64_t steady_start = int64_t{1000} * 1000 * 1000 *
                                                  1000);
  ~FakeSteadyClock() override = default;

  // Moves wall and steady time forward by `d` (negative values are ignored).
  void AdvanceTime(absl::Duration d);
  // Sets the wall time alone; steady time is unchanged.
  void SetTime(absl::Time t);

  // Number of threads currently blocked in a sleep or wait of this clock.
  int Waiters();
  // Returns once at least `count` threads are blocked in a sleep or wait.
  // A waiter is counted only after it has fixed its deadline, so time
  // advanced after this returns is seen by it.
  void BlockUntilWaiters(int count);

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
  // A deadline on one of the two time lines.
  struct Deadline {
    bool steady;
    absl::Time wall;
    int64_t steady_ns;
  };

  Deadline WallDeadline(absl::Time t) { return {false, t, 0}; }
  Deadline SteadyDeadlineIn(absl::Duration timeout);
  bool Reached(const Deadline& deadline);
  bool ReachedLocked(const Deadline& deadline) const;

  void SleepUntilReached(const Deadline& deadline);
  bool AwaitUntil(absl::Mutex* mu, const absl::Condition& cond,
                  const Deadline& deadline);
  bool WaitUntil(absl::CondVar* cv, absl::Mutex* mu, const Deadline& deadline);

  void AddWaiter();
  void RemoveWaiter();

  // A standard mutex for the clock's own state: the thread sanitizer sees
  // it (the system's abseil is not instrumented), so tests of code that
  // waits on this clock stay free of false reports from the clock itself.
  std::mutex mu_;
  std::condition_variable changed_;  // time advanced or waiters changed
  absl::Time now_;                   // guarded by mu_
  int64_t steady_now_;               // guarded by mu_
  int waiters_ = 0;                  // guarded by mu_
};

}  // namespace cadrel

#endif  // ABSL_TIME_FAKE_STEADY_CLOCK_H_
