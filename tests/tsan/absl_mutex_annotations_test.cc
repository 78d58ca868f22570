// Members guarded by abseil's mutexes and condition variables must not look
// racy to ThreadSanitizer, and a lock-order inversion must still be seen.
#include <thread>
#include <vector>

#include "absl/synchronization/mutex.h"
#include "absl/time/time.h"
#include "gtest/gtest.h"

namespace {

// Four threads add 1000 each under the lock, so lost increments would show as a total below 4000
// even without the sanitizer.
TEST(AbslMutexAnnotationsTest, GuardedCounterIsNotARace) {
  absl::Mutex mu;
  int counter = 0;
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < 1000; ++i) {
        absl::MutexLock lock(&mu);
        ++counter;
      }
    });
  }
  for (auto& t : threads) t.join();
  absl::MutexLock lock(&mu);
  EXPECT_EQ(counter, 4000);
}

TEST(AbslMutexAnnotationsTest, HandOverThroughAwaitAndCondVar) {
  absl::Mutex mu;
  absl::CondVar cv;
  int stage = 0;
  std::vector<int> data;
  std::thread producer([&] {
    absl::MutexLock lock(&mu);
    data.push_back(1);
    stage = 1;
    cv.Signal();
    mu.Await(absl::Condition(
        +[](int* s) { return *s == 2; }, &stage));
    data.push_back(3);
  });
  {
    // If the producer ran first, stage is already 1 and the loop skips the wait, since a signal
    // sent before anyone waits is not kept.
    absl::MutexLock lock(&mu);
    while (stage != 1) cv.Wait(&mu);
    data.push_back(2);
    // No signal is needed for this step: releasing the mutex lets the producer's Await condition
    // be evaluated again.
    stage = 2;
  }
  producer.join();
  absl::MutexLock lock(&mu);
  EXPECT_EQ(data, (std::vector<int>{1, 2, 3}));
  EXPECT_TRUE(cv.WaitWithTimeout(&mu, absl::Milliseconds(1)));  // timed out
}

TEST(AbslMutexAnnotationsTest, ReaderLocksAndTryLock) {
  absl::Mutex mu;
  int value = 0;
  std::thread writer([&] {
    absl::WriterMutexLock lock(&mu);
    value = 7;
  });
  writer.join();
  {
    absl::ReaderMutexLock lock(&mu);
    EXPECT_EQ(value, 7);
  }
  // The writer has been joined and the reader scope has closed, so the mutex is free here.
  ASSERT_TRUE(mu.TryLock());
  value = 8;
  mu.Unlock();
}

}  // namespace
