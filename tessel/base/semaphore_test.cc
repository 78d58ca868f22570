/*
 * Checks the semaphore by its signed count as well as by its return values. A friend class reads
 * the private count, and a negative value tells a test that its waiters have committed to blocking
 * before it posts. Each test posts exactly as many permits as it takes, so the joins end and the
 * count finishes at 0.
 */
#include "tessel/base/semaphore.h"

#include <sched.h>

#include <atomic>
#include <thread>
#include <vector>

#include "gtest/gtest.h"

namespace tessel {
namespace base {

// Stands outside the unnamed namespace because the friend declaration in Semaphore names a class
// of tessel::base.
class SemaphoreTestPeer {
 public:
  static int32_t Count(Semaphore& semaphore) { return semaphore.count_.load(); }
};

namespace {

int32_t CountOf(Semaphore& semaphore) {
  return SemaphoreTestPeer::Count(semaphore);
}

// Yields until `semaphore` shows `count`: a waiter has announced itself.
void AwaitCount(Semaphore& semaphore, int32_t count) {
  while (CountOf(semaphore) != count) sched_yield();
}

TEST(TesselSemaphoreTest, PermitsAreCountedWithoutBlocking) {
  Semaphore semaphore;
  EXPECT_EQ(CountOf(semaphore), 0);
  EXPECT_FALSE(semaphore.TryWait());  // 0: refused at once
  EXPECT_EQ(CountOf(semaphore), 0);
  EXPECT_TRUE(semaphore.Post());
  EXPECT_TRUE(semaphore.Post());
  EXPECT_EQ(CountOf(semaphore), 2);
  EXPECT_TRUE(semaphore.Wait());
  EXPECT_TRUE(semaphore.TryWait());
  EXPECT_FALSE(semaphore.TryWait());
  EXPECT_EQ(CountOf(semaphore), 0);
}

TEST(TesselSemaphoreTest, PostOnMinusOneWakesTheOneWaiter) {
  Semaphore semaphore;
  std::atomic<bool> woke{false};
  std::thread waiter([&] {
    EXPECT_TRUE(semaphore.Wait());
    woke.store(true);
  });
  // At -1 the waiter has lowered the count but may not have reached the system wait yet. The post
  // still works, because the system semaphore keeps the permit until the waiter arrives.
  AwaitCount(semaphore, -1);
  EXPECT_FALSE(semaphore.TryWait());  // a blocked waiter is no permit
  EXPECT_TRUE(semaphore.Post());
  waiter.join();
  EXPECT_TRUE(woke.load());
  EXPECT_EQ(CountOf(semaphore), 0);
}

TEST(TesselSemaphoreTest, PostsWakeExactlyAsManyWaiters) {
  Semaphore semaphore;
  std::atomic<int> woke{0};
  std::vector<std::thread> waiters;
  for (int i = 0; i < 3; ++i) {
    waiters.emplace_back([&] {
      semaphore.Wait();
      woke.fetch_add(1);
    });
  }
  AwaitCount(semaphore, -3);
  semaphore.Post();
  semaphore.Post();
  // Post raises the count itself, from -3 to -1 over two calls, so this holds at once, whether or
  // not the two woken threads have run yet.
  AwaitCount(semaphore, -1);
  semaphore.Post();
  for (auto& waiter : waiters) waiter.join();
  EXPECT_EQ(woke.load(), 3);
  EXPECT_EQ(CountOf(semaphore), 0);
}

// Producers and consumers in any interleaving: every permit posted is taken
// once, and none is left or missing at the end.
TEST(TesselSemaphoreTest, PermitsBalanceAcrossThreads) {
  Semaphore semaphore;
  constexpr int kThreads = 4;
  constexpr int kPerThread = 5000;
  std::atomic<int> taken{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < kPerThread; ++i) semaphore.Post();
    });
    // Even-numbered consumers block in Wait and odd ones poll TryWait, so both ways of taking
    // compete for the same permits: 4 * 5000 posted and 20000 taken.
    threads.emplace_back([&, t] {
      for (int i = 0; i < kPerThread; ++i) {
        if (t % 2 == 0) {
          EXPECT_TRUE(semaphore.Wait());
        } else {
          while (!semaphore.TryWait()) sched_yield();
        }
        taken.fetch_add(1);
      }
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(taken.load(), kThreads * kPerThread);
  EXPECT_EQ(CountOf(semaphore), 0);
  EXPECT_FALSE(semaphore.TryWait());
}

}  // namespace
}  // namespace base
}  // namespace tessel
