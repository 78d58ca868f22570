/*
 * Checks that base::Lock keeps threads apart and that Try reports a held lock.
 */
#include "mini_petrine/base/lock.h"

#include <thread>
#include <vector>

#include "gtest/gtest.h"

namespace base {
namespace {

TEST(LockTest, SerialisesThreads) {
  Lock lock;
  int counter = 0;
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < 10000; ++i) {
        AutoLock hold(lock);
        // A plain increment: without the lock, updates could be lost and the total miss 4 * 10000.
        ++counter;
      }
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(counter, 40000);
}

TEST(LockTest, TryFailsWhileHeld) {
  Lock lock;
  lock.Acquire();
  bool taken = true;
  // Tried from a second thread, since the lock is not recursive.
  std::thread([&] { taken = lock.Try(); }).join();
  EXPECT_FALSE(taken);
  lock.Release();
  ASSERT_TRUE(lock.Try());
  lock.Release();
}

}  // namespace
}  // namespace base
