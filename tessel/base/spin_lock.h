// A spin lock for sections of a few instructions.
//
// One 32-bit word, 0 when free and 1 when held, changed only by atomic
// read-modify-write instructions. `Lock` tries a compare-and-swap from 0 to 1,
// retries 1000 more times at once, and after that yields the processor before
// every further attempt, so a holder that was preempted gets to run. Each weak
// reference proxy has one; it is always taken alone, never with another lock
// held or taken inside it.
#ifndef TESSEL_BASE_SPIN_LOCK_H_
#define TESSEL_BASE_SPIN_LOCK_H_

#include <sched.h>

#include <atomic>
#include <cstdint>

namespace tessel {
namespace base {

class SpinLock {
 public:
  // Attempts made at once before the lock starts yielding between them.
  static constexpr int kImmediateRetries = 1000;

  SpinLock() = default;
  SpinLock(const SpinLock&) = delete;
  SpinLock& operator=(const SpinLock&) = delete;
  ~SpinLock() = default;

  void Lock() {
    if (TryLock()) return;
    for (int i = 0; i < kImmediateRetries; ++i) {
      if (TryLock()) return;
    }
    do {
      sched_yield();
    } while (!TryLock());
  }

  void Unlock() { word_.exchange(0, std::memory_order_release); }

 private:
  bool TryLock() {
    int32_t expected = 0;
    return word_.compare_exchange_strong(expected, 1, std::memory_order_acquire,
                                         std::memory_order_relaxed);
  }

  std::atomic<int32_t> word_{0};
};

// Holds a SpinLock for its scope.
class SpinLockHolder {
 public:
  explicit SpinLockHolder(SpinLock& lock) : lock_(lock) { lock_.Lock(); }
  SpinLockHolder(const SpinLockHolder&) = delete;
  SpinLockHolder& operator=(const SpinLockHolder&) = delete;
  ~SpinLockHolder() { lock_.Unlock(); }

 private:
  SpinLock& lock_;
};

}  // namespace base
}  // namespace tessel

#endif  // TESSEL_BASE_SPIN_LOCK_H_
