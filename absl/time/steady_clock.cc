#include "absl/time/steady_clock.h"

#include <cstdlib>

#include "absl/base/call_once.h"
#include "absl/time/clock.h"
#include "platform/clock.h"

namespace cadrel {
namespace {

absl::once_flag g_frequency_once;
int64_t g_frequency = 0;

int64_t CachedFrequency() {
  absl::call_once(g_frequency_once, [] {
    g_frequency = platform::PerformanceFrequency();
    // A counter without a usable frequency is read as nanoseconds.
    if (g_frequency <= 0) g_frequency = 1000000000;
  });
  return g_frequency;
}

}  // namespace

int64_t CounterToNanoseconds(int64_t counter, int64_t frequency) {
  constexpr int64_t kNanosPerSecond = 1000000000;
  // The counter of this platform already ticks in nanoseconds; every stamp of
  // the recorder reads it, so skip the divisions then.
  if (frequency == kNanosPerSecond) return counter;
  const int64_t whole = counter / frequency;
  const int64_t rest = counter % frequency;
  // The remainder is below the frequency, so its product with 10^9 fits in
  // 128 bits for every frequency.
  const __int128 fraction =
      static_cast<__int128>(rest) * kNanosPerSecond / frequency;
  return whole * kNanosPerSecond + static_cast<int64_t>(fraction);
}

absl::Duration SteadyDifference(int64_t later, int64_t earlier) {
  // Durations are wider than int64 nanoseconds, so this cannot overflow.
  return absl::Nanoseconds(later) - absl::Nanoseconds(earlier);
}

RealTimeSteadyClock* RealTimeSteadyClock::Instance() {
  // A heap object behind a static pointer: nothing destroys it at exit. If
  // construction throws, the next call tries again.
  static RealTimeSteadyClock* const instance =
      new RealTimeSteadyClock(absl::Clock::RealTimeInstance());
  return instance;
}

RealTimeSteadyClock::RealTimeSteadyClock(absl::Clock* wall_clock)
    : wall_clock_(wall_clock) {}

RealTimeSteadyClock::~RealTimeSteadyClock() { std::abort(); }

absl::Time RealTimeSteadyClock::TimeNow() { return wall_clock_->TimeNow(); }

void RealTimeSteadyClock::Sleep(absl::Duration d) { absl::SleepFor(d); }

void RealTimeSteadyClock::SleepUntil(absl::Time wakeup_time) {
  wall_clock_->SleepUntil(wakeup_time);
}

bool RealTimeSteadyClock::AwaitWithDeadline(absl::Mutex* mu,
                                            const absl::Condition& cond,
                                            absl::Time deadline) {
  return wall_clock_->AwaitWithDeadline(mu, cond, deadline);
}

int64_t RealTimeSteadyClock::SteadyNow() {
  return CounterToNanoseconds(platform::PerformanceCounter(),
                              CachedFrequency());
}

void RealTimeSteadyClock::SleepUntilSteady(int64_t steady_time) {
  absl::Duration d = SteadyDifference(steady_time, SteadyNow());
  if (d > absl::ZeroDuration()) absl::SleepFor(d);
}

bool RealTimeSteadyClock::AwaitWithTimeout(absl::Mutex* mu,
                                           const absl::Condition& cond,
                                           absl::Duration timeout) {
  return mu->AwaitWithTimeout(cond, timeout);
}

bool RealTimeSteadyClock::AwaitWithSteadyDeadline(absl::Mutex* mu,
                                                  const absl::Condition& cond,
                                                  int64_t steady_deadline) {
  return AwaitWithTimeout(mu, cond,
                          SteadyDifference(steady_deadline, SteadyNow()));
}

bool RealTimeSteadyClock::WaitWithTimeout(absl::CondVar* cv, absl::Mutex* mu,
                                          absl::Duration timeout) {
  return cv->WaitWithTimeout(mu, timeout);
}

bool RealTimeSteadyClock::WaitWithDeadline(absl::CondVar* cv, absl::Mutex* mu,
                                           absl::Time deadline) {
  return cv->WaitWithDeadline(mu, deadline);
}

bool RealTimeSteadyClock::WaitWithSteadyDeadline(absl::CondVar* cv,
                                                 absl::Mutex* mu,
                                                 int64_t steady_deadline) {
  return WaitWithTimeout(cv, mu,
                         SteadyDifference(steady_deadline, SteadyNow()));
}

}  // namespace cadrel
