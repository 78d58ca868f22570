/*
 * Holds a wall time and a steady time that move on request, and lets threads sleep or wait against
 * them. A sleep or wait becomes a deadline on one of the two lines. Sleeps block on the clock's
 * own condition variable, while waits on a caller's lock poll in short slices of real time.
 * Threads are counted as waiters after their deadline is fixed. The clock's mutex is taken while
 * the caller's lock is held, so code holding it must not wait for that lock.
 */
#include "absl/time/fake_steady_clock.h"

#include <limits>

namespace cadrel {
namespace {

// Real time between two looks at the fake time by a thread that waits on a
// lock or condition variable the fake clock cannot signal.
constexpr absl::Duration kPollInterval = absl::Milliseconds(1);

// steady + d in nanoseconds, saturating at the int64 limits.
int64_t SaturatingSteadyPlus(int64_t steady, absl::Duration d) {
  // The sum is formed as a Duration, which is wider than 64-bit nanoseconds, so it can be compared
  // with the limits before it is narrowed.
  absl::Duration sum = absl::Nanoseconds(steady) + d;
  if (sum >= absl::Nanoseconds(std::numeric_limits<int64_t>::max())) {
    return std::numeric_limits<int64_t>::max();
  }
  if (sum <= absl::Nanoseconds(std::numeric_limits<int64_t>::min())) {
    return std::numeric_limits<int64_t>::min();
  }
  return absl::ToInt64Nanoseconds(sum);
}

}  // namespace

FakeSteadyClock::FakeSteadyClock(absl::Time start, int64_t steady_start)
    : now_(start), steady_now_(steady_start) {}

void FakeSteadyClock::AdvanceTime(absl::Duration d) {
  // Returning here keeps the steady time from ever decreasing, as no other method changes it.
  if (d <= absl::ZeroDuration()) return;
  {
    std::lock_guard<std::mutex> lock(mu_);
    now_ += d;
    steady_now_ = SaturatingSteadyPlus(steady_now_, d);
  }
  // Wakes sleepers so they check their deadlines again. Threads in AwaitUntil and WaitUntil do not
  // listen here and see the new time at their next poll.
  changed_.notify_all();
}

void FakeSteadyClock::SetTime(absl::Time t) {
  {
    std::lock_guard<std::mutex> lock(mu_);
    now_ = t;
  }
  changed_.notify_all();
}

int FakeSteadyClock::Waiters() {
  std::lock_guard<std::mutex> lock(mu_);
  return waiters_;
}

void FakeSteadyClock::BlockUntilWaiters(int count) {
  std::unique_lock<std::mutex> lock(mu_);
  // AddWaiter and SleepUntilReached notify after raising the count, which makes this predicate run
  // again.
  changed_.wait(lock, [this, count] { return waiters_ >= count; });
}

absl::Time FakeSteadyClock::TimeNow() {
  std::lock_guard<std::mutex> lock(mu_);
  return now_;
}

int64_t FakeSteadyClock::SteadyNow() {
  std::lock_guard<std::mutex> lock(mu_);
  return steady_now_;
}

// The wall field is a filler, since ReachedLocked reads only the field its flag selects. SteadyNow
// locks mu_, so the caller must not hold it.
FakeSteadyClock::Deadline FakeSteadyClock::SteadyDeadlineIn(
    absl::Duration timeout) {
  return {true, absl::InfinitePast(),
          SaturatingSteadyPlus(SteadyNow(), timeout)};
}

// The caller holds mu_. A time equal to the deadline counts as reached.
bool FakeSteadyClock::ReachedLocked(const Deadline& deadline) const {
  return deadline.steady ? steady_now_ >= deadline.steady_ns
                         : now_ >= deadline.wall;
}

bool FakeSteadyClock::Reached(const Deadline& deadline) {
  std::lock_guard<std::mutex> lock(mu_);
  return ReachedLocked(deadline);
}

void FakeSteadyClock::AddWaiter() {
  {
    std::lock_guard<std::mutex> lock(mu_);
    ++waiters_;
  }
  changed_.notify_all();
}

void FakeSteadyClock::RemoveWaiter() {
  {
    std::lock_guard<std::mutex> lock(mu_);
    --waiters_;
  }
  changed_.notify_all();
}

void FakeSteadyClock::SleepUntilReached(const Deadline& deadline) {
  std::unique_lock<std::mutex> lock(mu_);
  // The check and the count happen under one hold of mu_, so time cannot move between them
  // unnoticed.
  if (ReachedLocked(deadline)) return;
  ++waiters_;
  changed_.notify_all();
  // Time moves only under mu_ and every move notifies, so no polling here.
  changed_.wait(lock, [this, &deadline] { return ReachedLocked(deadline); });
  // Done by hand because RemoveWaiter would lock mu_ a second time.
  --waiters_;
  lock.unlock();
  changed_.notify_all();
}

bool FakeSteadyClock::AwaitUntil(absl::Mutex* mu, const absl::Condition& cond,
                                 const Deadline& deadline) {
  // The condition comes first so that it wins over a deadline already passed. The caller holds mu,
  // as Eval needs.
  if (cond.Eval()) return true;
  if (Reached(deadline)) return false;
  AddWaiter();
  bool result;
  while (true) {
    // Releases mu for up to one poll interval, which lets other threads change the condition, and
    // holds it again on return.
    if (mu->AwaitWithTimeout(cond, kPollInterval)) {
      result = true;
      break;
    }
    if (Reached(deadline)) {
      result = cond.Eval();
      break;
    }
  }
  RemoveWaiter();
  return result;
}

bool FakeSteadyClock::WaitUntil(absl::CondVar* cv, absl::Mutex* mu,
                                const Deadline& deadline) {
  // Returns without touching cv, so mu is not released in this case.
  if (Reached(deadline)) return true;
  AddWaiter();
  bool timed_out;
  while (true) {
    // The call returns true on time-out, so false ends the loop as a signal.
    if (!cv->WaitWithTimeout(mu, kPollInterval)) {
      timed_out = false;  // signalled
      break;
    }
    if (Reached(deadline)) {
      timed_out = true;
      break;
    }
  }
  RemoveWaiter();
  return timed_out;
}

void FakeSteadyClock::Sleep(absl::Duration d) {
  // Sleeping on the steady line keeps SetTime from shortening or stretching the sleep.
  SleepUntilSteady(SaturatingSteadyPlus(SteadyNow(), d));
}

void FakeSteadyClock::SleepUntil(absl::Time wakeup_time) {
  // A wall deadline can also be reached by SetTime.
  SleepUntilReached(WallDeadline(wakeup_time));
}

void FakeSteadyClock::SleepUntilSteady(int64_t steady_time) {
  SleepUntilReached({true, absl::InfinitePast(), steady_time});
}

bool FakeSteadyClock::AwaitWithDeadline(absl::Mutex* mu,
                                        const absl::Condition& cond,
                                        absl::Time deadline) {
  return AwaitUntil(mu, cond, WallDeadline(deadline));
}

bool FakeSteadyClock::AwaitWithTimeout(absl::Mutex* mu,
                                       const absl::Condition& cond,
                                       absl::Duration timeout) {
  return AwaitUntil(mu, cond, SteadyDeadlineIn(timeout));
}

bool FakeSteadyClock::AwaitWithSteadyDeadline(absl::Mutex* mu,
                                              const absl::Condition& cond,
                                              int64_t steady_deadline) {
  return AwaitUntil(mu, cond, {true, absl::InfinitePast(), steady_deadline});
}

bool FakeSteadyClock::WaitWithTimeout(absl::CondVar* cv, absl::Mutex* mu,
                                      absl::Duration timeout) {
  return WaitUntil(cv, mu, SteadyDeadlineIn(timeout));
}

bool FakeSteadyClock::WaitWithDeadline(absl::CondVar* cv, absl::Mutex* mu,
                                       absl::Time deadline) {
  return WaitUntil(cv, mu, WallDeadline(deadline));
}

bool FakeSteadyClock::WaitWithSteadyDeadline(absl::CondVar* cv, absl::Mutex* mu,
                                             int64_t steady_deadline) {
  return WaitUntil(cv, mu, {true, absl::InfinitePast(), steady_deadline});
}

}  // namespace cadrel
