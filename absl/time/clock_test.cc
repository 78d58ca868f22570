/*
 * Exercises the real wall and steady clocks and then the fake clock that tests drive by hand. The
 * real-time part checks shared instances, unit conversion, expired deadlines and the fatal
 * destructors, using sleeps of a few milliseconds at most. The fake part mostly follows one
 * pattern: a thread enters a wait, the test blocks until the clock counts it as a waiter, then
 * moves time or meets the condition and joins the thread. Results written by a thread are plain
 * variables, so they are read only after the join.
 */
#include <atomic>
#include <csignal>
#include <cstdlib>
#include <limits>
#include <thread>
#include <vector>

#include "absl/synchronization/mutex.h"
#include "absl/synchronization/notification.h"
#include "absl/time/clock.h"
#include "absl/time/clock_interface.h"
#include "absl/time/fake_steady_clock.h"
#include "absl/time/steady_clock.h"
#include "gtest/gtest.h"
#include "platform/clock.h"

namespace {

using cadrel::FakeSteadyClock;
using cadrel::RealTimeSteadyClock;
using cadrel::SteadyClock;

// Flags shared between threads are atomics: the system's abseil is not
// instrumented for the thread sanitizer, so it cannot see that a flag
// written under an absl::Mutex is read under the same lock.
struct Flag {
  std::atomic<bool> value{false};
  void Set() { value.store(true); }
  bool operator()() const { return value.load(); }
  // The condition keeps a pointer to this Flag and calls operator() at each evaluation, so the
  // Flag must stay alive and in place until the wait returns.
  absl::Condition condition() const { return absl::Condition(this); }
};

// --- Real-time instances ----------------------------------------------------

TEST(RealTimeClockTest, InstancesAreSharedAcrossThreads) {
  std::vector<absl::Clock*> walls(8);
  std::vector<RealTimeSteadyClock*> steadies(8);
  std::vector<std::thread> threads;
  for (int i = 0; i < 8; ++i) {
    // The index is captured by value because the loop goes on changing it while threads run. Each
    // thread writes just its own slot, so the vectors need no lock.
    threads.emplace_back([&, i] {
      walls[i] = absl::Clock::RealTimeInstance();
      steadies[i] = RealTimeSteadyClock::Instance();
    });
  }
  // Joining first makes the slots written by the threads visible to the checks below.
  for (auto& t : threads) t.join();
  for (int i = 0; i < 8; ++i) {
    EXPECT_EQ(walls[i], absl::Clock::RealTimeInstance());
    EXPECT_EQ(steadies[i], RealTimeSteadyClock::Instance());
  }
  EXPECT_NE(walls[0], nullptr);
  EXPECT_NE(steadies[0], nullptr);
}

// Brackets one reading through the steady clock between a reading of the wall clock and a direct
// reading of the platform time. The order holds only if all three come from the same source and
// the system time is not set back meanwhile.
TEST(RealTimeClockTest, SteadyClockReadsTheSameWallClock) {
  absl::Time before = absl::Clock::RealTimeInstance()->TimeNow();
  absl::Time middle = RealTimeSteadyClock::Instance()->TimeNow();
  absl::Time after = absl::FromUnixNanos(platform::SystemTimeNanos());
  EXPECT_LE(before, middle);
  EXPECT_LE(middle, after);
}

TEST(RealTimeClockTest, SteadyReadingsNeverDecreaseAndFollowElapsedTime) {
  SteadyClock* clock = RealTimeSteadyClock::Instance();
  int64_t previous = clock->SteadyNow();
  for (int i = 0; i < 10000; ++i) {
    int64_t now = clock->SteadyNow();
    // Equal neighbours are allowed, since two quick readings can fall on the same counter tick.
    ASSERT_GE(now, previous);
    previous = now;
  }
  int64_t start = clock->SteadyNow();
  absl::SleepFor(absl::Milliseconds(5));
  EXPECT_GE(cadrel::SteadyDifference(clock->SteadyNow(), start),
            absl::Milliseconds(5));
}

// Traces the split into whole seconds and a remainder. For 12345678901 ticks at 10 MHz, 1234 whole
// seconds leave 5678901 ticks, which add 567890100 ns. For 7 ticks at 3 Hz, 2 seconds leave 1
// tick, and its 333333333.3 ns are truncated. In the last case there is no whole second, and the
// remainder times 10^9 needs the 128-bit product.
TEST(RealTimeClockTest, CounterToNanoseconds) {
  constexpr int64_t kMax = std::numeric_limits<int64_t>::max();
  struct Case {
    const char* name;
    int64_t counter;
    int64_t frequency;
    int64_t expected;
  };
  const Case cases[] = {
      {"nanosecond counter", 123456789012, 1000000000, 123456789012},
      {"10 MHz counter", 12345678901, 10000000, 1234567890100},
      {"3 GHz counter truncates", 3000000001, 3000000000, 1000000000},
      {"odd frequency", 7, 3, 2333333333},
      {"largest counter at 10 MHz", kMax / 1000, 10000000,
       static_cast<int64_t>(static_cast<__int128>(kMax / 1000) * 100)},
      {"large remainder does not overflow", 8999999999999999999,
       9000000000000000000, 999999999},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(cadrel::CounterToNanoseconds(c.counter, c.frequency), c.expected)
        << c.name;
  }
}

TEST(RealTimeClockTest, SleepsToNowOrThePastReturnAtOnce) {
  SteadyClock* clock = RealTimeSteadyClock::Instance();
  clock->Sleep(absl::ZeroDuration());
  clock->Sleep(-absl::Seconds(10));
  clock->SleepUntil(clock->TimeNow() - absl::Hours(1));
  clock->SleepUntilSteady(clock->SteadyNow());
  // The smallest int64 minus a positive reading would wrap to a huge positive sleep in 64-bit
  // arithmetic. SteadyDifference subtracts durations instead, so the result stays negative and the
  // call returns.
  clock->SleepUntilSteady(std::numeric_limits<int64_t>::min());
  absl::Clock::RealTimeInstance()->SleepUntil(absl::InfinitePast());
}

TEST(RealTimeClockTest, AwaitWithDeadline) {
  // The steady clock hands this call on to the wall clock, so both must behave alike.
  for (absl::Clock* clock :
       {absl::Clock::RealTimeInstance(),
        static_cast<absl::Clock*>(RealTimeSteadyClock::Instance())}) {
    absl::Mutex mu;
    bool flag = true;
    absl::MutexLock lock(&mu);
    // With an infinite deadline this can return only because the condition already holds.
    EXPECT_TRUE(clock->AwaitWithDeadline(&mu, absl::Condition(&flag),
                                         absl::InfiniteFuture()));
    flag = false;
    // The condition reads the flag through its pointer, so the new value counts. An expired
    // deadline must still give the condition's value, here false.
    EXPECT_FALSE(clock->AwaitWithDeadline(&mu, absl::Condition(&flag),
                                          absl::InfinitePast()));
    EXPECT_FALSE(clock->AwaitWithDeadline(
        &mu, absl::Condition(&flag), clock->TimeNow() + absl::Milliseconds(2)));
    mu.AssertHeld();
  }
}

// Either thread may get the lock first. If the setter does, the wait finds the flag already set;
// if the waiter does, its wait releases the lock and lets the setter in.
TEST(RealTimeClockTest, AwaitReturnsWhenAnotherThreadMeetsTheCondition) {
  absl::Clock* clock = absl::Clock::RealTimeInstance();
  absl::Mutex mu;
  Flag flag;
  std::thread setter([&] {
    absl::MutexLock lock(&mu);
    flag.Set();
  });
  {
    absl::MutexLock lock(&mu);
    EXPECT_TRUE(clock->AwaitWithDeadline(&mu, flag.condition(),
                                         absl::InfiniteFuture()));
    EXPECT_TRUE(flag());
  }
  setter.join();
}

// Covers relative and absolute steady limits with the condition false, then with it true. A
// condition that holds wins over a limit that has already passed, so the last two waits return
// true.
TEST(RealTimeClockTest, SteadyAwaits) {
  SteadyClock* clock = RealTimeSteadyClock::Instance();
  absl::Mutex mu;
  bool flag = false;
  absl::MutexLock lock(&mu);
  EXPECT_FALSE(clock->AwaitWithTimeout(&mu, absl::Condition(&flag),
                                       absl::Milliseconds(1)));
  // This deadline lies one second, 10^9 ns, in the past and becomes a negative time-out.
  EXPECT_FALSE(clock->AwaitWithSteadyDeadline(&mu, absl::Condition(&flag),
                                              clock->SteadyNow() - 1000000000));
  EXPECT_FALSE(clock->AwaitWithSteadyDeadline(
      &mu, absl::Condition(&flag), std::numeric_limits<int64_t>::min()));
  flag = true;
  EXPECT_TRUE(
      clock->AwaitWithTimeout(&mu, absl::Condition(&flag), -absl::Seconds(1)));
  EXPECT_TRUE(clock->AwaitWithSteadyDeadline(&mu, absl::Condition(&flag),
                                             clock->SteadyNow() - 1000000000));
  mu.AssertHeld();
}

TEST(RealTimeClockTest, ConditionVariableWaits) {
  SteadyClock* clock = RealTimeSteadyClock::Instance();
  absl::Mutex mu;
  absl::CondVar cv;
  absl::MutexLock lock(&mu);
  // Nobody signals: every wait times out, also with deadlines in the past.
  EXPECT_TRUE(clock->WaitWithTimeout(&cv, &mu, absl::Milliseconds(1)));
  // For condition variables true means timed out, the reverse of the Await calls, where true means
  // the condition was met.
  EXPECT_TRUE(clock->WaitWithTimeout(&cv, &mu, -absl::Seconds(1)));
  EXPECT_TRUE(
      clock->WaitWithDeadline(&cv, &mu, clock->TimeNow() - absl::Seconds(1)));
  EXPECT_TRUE(clock->WaitWithSteadyDeadline(&cv, &mu, clock->SteadyNow() - 1));
  EXPECT_TRUE(clock->WaitWithSteadyDeadline(
      &cv, &mu, std::numeric_limits<int64_t>::min()));
  mu.AssertHeld();
}

TEST(RealTimeClockTest, ConditionVariableWaitEndsWhenSignalled) {
  SteadyClock* clock = RealTimeSteadyClock::Instance();
  absl::Mutex mu;
  absl::CondVar cv;
  Flag waiting;
  // The signaller waits for the flag before it signals. A signal sent before the wait began would
  // be lost, and the wait would then last its full hour.
  std::thread signaller([&] {
    absl::MutexLock lock(&mu);
    mu.Await(waiting.condition());
    cv.Signal();
  });
  {
    absl::MutexLock lock(&mu);
    waiting.Set();
    // The signaller can only run once this wait has released the lock.
    EXPECT_FALSE(clock->WaitWithTimeout(&cv, &mu, absl::Hours(1)));
    mu.AssertHeld();
  }
  signaller.join();
}

// --- Lifetime of the instances ----------------------------------------------

TEST(RealTimeClockDeathTest, DestroyingTheWallClockIsFatal) {
  // The destructor is virtual, so this call through the base reaches the fatal one. It runs in the
  // death test's child process, which leaves the shared instance intact for other tests.
  EXPECT_DEATH(absl::Clock::RealTimeInstance()->~Clock(),
               "RealTimeClock should never be destroyed");
}

TEST(RealTimeClockDeathTest, DestroyingTheSteadyClockAborts) {
  // The steady clock's destructor logs nothing and calls abort, so the test looks at the signal
  // that ended the child.
  EXPECT_EXIT(RealTimeSteadyClock::Instance()->~RealTimeSteadyClock(),
              testing::KilledBySignal(SIGABRT), "");
}

TEST(RealTimeClockDeathTest, InstancesSurviveProcessExit) {
  // exit() runs static destructors; a destroyed instance would end the
  // process with a fatal error or an abort instead of exit code 0.
  EXPECT_EXIT(
      {
        absl::Clock::RealTimeInstance()->TimeNow();
        RealTimeSteadyClock::Instance()->SteadyNow();
        std::exit(0);
      },
      testing::ExitedWithCode(0), "");
}

// --- Fake clock -------------------------------------------------------------

TEST(FakeSteadyClockTest, TimeMovesOnlyWhenTold) {
  const absl::Time start = absl::FromUnixSeconds(1000);
  FakeSteadyClock clock(start, 500);
  EXPECT_EQ(clock.TimeNow(), start);
  EXPECT_EQ(clock.SteadyNow(), 500);

  // Three microseconds are 3000 ns, which take the steady time from 500 to 3500.
  clock.AdvanceTime(absl::Microseconds(3));
  EXPECT_EQ(clock.TimeNow(), start + absl::Microseconds(3));
  EXPECT_EQ(clock.SteadyNow(), 3500);

  // A negative step is ignored, so steady time cannot run backwards.
  clock.AdvanceTime(-absl::Seconds(1));
  EXPECT_EQ(clock.SteadyNow(), 3500);

  // The wall time may be set back by an hour while the steady time keeps its value.
  clock.SetTime(start - absl::Hours(1));
  EXPECT_EQ(clock.TimeNow(), start - absl::Hours(1));
  EXPECT_EQ(clock.SteadyNow(), 3500);

  // One nanosecond is left before the int64 limit, so adding a second must stop at the limit and
  // not wrap to a negative time.
  FakeSteadyClock near_end(start, std::numeric_limits<int64_t>::max() - 1);
  near_end.AdvanceTime(absl::Seconds(1));
  EXPECT_EQ(near_end.SteadyNow(), std::numeric_limits<int64_t>::max());
}

// No other thread moves the clock here, so a call that failed to return at once would hang the
// test. Deadlines equal to the current time count as reached.
TEST(FakeSteadyClockTest, WaitsThatNeedNoTimeReturnAtOnce) {
  FakeSteadyClock clock;
  absl::Mutex mu;
  absl::CondVar cv;
  bool flag = true;
  absl::MutexLock lock(&mu);
  EXPECT_TRUE(clock.AwaitWithDeadline(&mu, absl::Condition(&flag),
                                      absl::InfiniteFuture()));
  flag = false;
  EXPECT_FALSE(
      clock.AwaitWithDeadline(&mu, absl::Condition(&flag), clock.TimeNow()));
  EXPECT_FALSE(clock.AwaitWithTimeout(&mu, absl::Condition(&flag),
                                      absl::ZeroDuration()));
  EXPECT_FALSE(clock.AwaitWithSteadyDeadline(&mu, absl::Condition(&flag),
                                             clock.SteadyNow() - 1));
  EXPECT_TRUE(clock.WaitWithTimeout(&cv, &mu, -absl::Seconds(1)));
  EXPECT_TRUE(clock.WaitWithDeadline(&cv, &mu, clock.TimeNow()));
  EXPECT_TRUE(clock.WaitWithSteadyDeadline(&cv, &mu, clock.SteadyNow()));
  clock.Sleep(absl::ZeroDuration());
  clock.SleepUntil(clock.TimeNow());
  clock.SleepUntilSteady(clock.SteadyNow() - 5);
  // The count must be back at zero, or BlockUntilWaiters would later be satisfied by a waiter that
  // is not there.
  EXPECT_EQ(clock.Waiters(), 0);
}

TEST(FakeSteadyClockTest, AwaitTimesOutWhenFakeTimeReachesTheDeadline) {
  FakeSteadyClock clock;
  absl::Mutex mu;
  Flag stop;
  bool result = true;
  std::thread waiter([&] {
    absl::MutexLock lock(&mu);
    result = clock.AwaitWithDeadline(&mu, stop.condition(),
                                     clock.TimeNow() + absl::Seconds(60));
    mu.AssertHeld();
  });
  // The deadline is computed inside the thread before it is counted. If time moved earlier than
  // that, the deadline would start from the later time and the 60 seconds below would not reach
  // it.
  clock.BlockUntilWaiters(1);
  clock.AdvanceTime(absl::Seconds(59));
  EXPECT_EQ(clock.Waiters(), 1);  // one second short of its deadline
  // 59 + 1 seconds bring the time exactly to the deadline, which is enough to end the wait.
  clock.AdvanceTime(absl::Seconds(1));
  waiter.join();
  EXPECT_FALSE(result);
  EXPECT_EQ(clock.Waiters(), 0);
}

// Fake time stands still throughout, so the wait can end only through the condition.
TEST(FakeSteadyClockTest, AwaitSeesTheConditionMet) {
  FakeSteadyClock clock;
  absl::Mutex mu;
  Flag stop;
  bool result = false;
  std::thread waiter([&] {
    absl::MutexLock lock(&mu);
    result = clock.AwaitWithTimeout(&mu, stop.condition(), absl::Seconds(60));
  });
  clock.BlockUntilWaiters(1);
  {
    absl::MutexLock lock(&mu);
    stop.Set();
  }
  waiter.join();
  EXPECT_TRUE(result);
}

// The deadline is 10^9 ns, one second, ahead on the steady line. Setting the wall time five hours
// forward must leave the thread waiting; advancing by one second moves the steady time and ends
// the wait.
TEST(FakeSteadyClockTest, SteadyDeadlinesIgnoreWallClockChanges) {
  FakeSteadyClock clock;
  absl::Mutex mu;
  absl::CondVar cv;
  bool timed_out = false;
  std::thread waiter([&] {
    absl::MutexLock lock(&mu);
    timed_out =
        clock.WaitWithSteadyDeadline(&cv, &mu, clock.SteadyNow() + 1000000000);
  });
  clock.BlockUntilWaiters(1);
  clock.SetTime(clock.TimeNow() + absl::Hours(5));
  EXPECT_EQ(clock.Waiters(), 1);
  clock.AdvanceTime(absl::Seconds(1));
  waiter.join();
  EXPECT_TRUE(timed_out);
}

TEST(FakeSteadyClockTest, ConditionVariableWaitEndsWhenSignalled) {
  FakeSteadyClock clock;
  absl::Mutex mu;
  absl::CondVar cv;
  bool timed_out = true;
  std::thread waiter([&] {
    absl::MutexLock lock(&mu);
    // No fake time reaches an infinite deadline, so only a signal can end this wait. The result
    // starts as true, so the final false must come from the call.
    timed_out = clock.WaitWithDeadline(&cv, &mu, absl::InfiniteFuture());
    mu.AssertHeld();
  });
  clock.BlockUntilWaiters(1);
  // The waiter may be between two polls and miss one signal; keep signalling
  // until it has left.
  while (clock.Waiters() > 0) {
    cv.Signal();
    absl::SleepFor(absl::Milliseconds(1));
  }
  waiter.join();
  EXPECT_FALSE(timed_out);
}

// Three sleepers wake at 20 s, 30 s and 10 s, the last given as 10^10 steady nanoseconds. Each
// ten-second step moves both time lines and releases one sleeper, in the order c, a, b.
TEST(FakeSteadyClockTest, SleepsWakeWhenTimeIsAdvanced) {
  FakeSteadyClock clock;
  absl::Notification slept, slept_until, slept_until_steady;
  const absl::Time wake = clock.TimeNow() + absl::Seconds(30);
  const int64_t steady_wake = clock.SteadyNow() + 10000000000;
  std::thread a([&] {
    clock.Sleep(absl::Seconds(20));
    slept.Notify();
  });
  std::thread b([&] {
    clock.SleepUntil(wake);
    slept_until.Notify();
  });
  std::thread c([&] {
    clock.SleepUntilSteady(steady_wake);
    slept_until_steady.Notify();
  });
  // The 20-second sleep is relative and takes its starting point inside its thread, so time must
  // not move before all three are counted.
  clock.BlockUntilWaiters(3);
  clock.AdvanceTime(absl::Seconds(10));
  // Waiting for the notification proves that the sleeper woke; the check after it shows that the
  // next one is still asleep.
  slept_until_steady.WaitForNotification();
  EXPECT_FALSE(slept.HasBeenNotified());
  clock.AdvanceTime(absl::Seconds(10));
  slept.WaitForNotification();
  EXPECT_FALSE(slept_until.HasBeenNotified());
  clock.AdvanceTime(absl::Seconds(10));
  slept_until.WaitForNotification();
  a.join();
  b.join();
  c.join();
}

}  // namespace
