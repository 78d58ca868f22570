// A counting semaphore that keeps its permits in user memory.
//
// The count is a signed 32-bit atomic: a positive value is the number of free
// permits, a negative one the number of threads blocked (or about to block)
// on the system semaphore underneath. That one is unnamed, private to the
// process, starts at 0 and can hold up to 2147483647; it is released only to
// wake a blocked waiter, so `Post` makes a kernel call only when somebody
// waits and `Wait` tries twice with compare-and-swap before it blocks.
//
// On Windows the system semaphore is a kernel semaphore object; here it is a
// POSIX unnamed semaphore (futex-based), which has the same counting meaning.
#ifndef TESSEL_BASE_SEMAPHORE_H_
#define TESSEL_BASE_SEMAPHORE_H_

#include <limits.h>
#include <semaphore.h>

#include <atomic>
#include <cstdint>

namespace tessel {
namespace base {

class Semaphore {
 public:
  // The system semaphore's maximum count (the largest signed 32-bit value).
  static constexpr int32_t kMaximumCount = 2147483647;

  Semaphore();
  Semaphore(const Semaphore&) = delete;
  Semaphore& operator=(const Semaphore&) = delete;
  ~Semaphore();

  // Adds one permit; false only when waking a blocked waiter failed.
  bool Post();
  // Takes one permit, blocking without time limit until one is there; false
  // only when the system wait failed (the count is then as before the call).
  bool Wait();
  // Takes one permit if one is free; never blocks.
  bool TryWait();

 private:
  friend class SemaphoreTestPeer;

  // Takes one permit by compare-and-swap while the count is positive.
  bool TakeFree();

  std::atomic<int32_t> count_{0};
  sem_t system_semaphore_;
  bool system_semaphore_valid_ = false;
};

}  // namespace base
}  // namespace tessel

#endif  // TESSEL_BASE_SEMAPHORE_H_
