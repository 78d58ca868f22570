#include "tessel/base/semaphore.h"

#include <errno.h>

namespace tessel {
namespace base {

Semaphore::Semaphore() {
  static_assert(kMaximumCount <= SEM_VALUE_MAX,
                "the system semaphore must hold every waiter");
  system_semaphore_valid_ = sem_init(&system_semaphore_, /*pshared=*/0, 0) == 0;
}

Semaphore::~Semaphore() {
  if (system_semaphore_valid_) sem_destroy(&system_semaphore_);
}

bool Semaphore::Post() {
  const int32_t now = count_.fetch_add(1, std::memory_order_acq_rel) + 1;
  if (now > 0) return true;
  // A waiter is blocked, or about to block: hand it the permit.
  return system_semaphore_valid_ && sem_post(&system_semaphore_) == 0;
}

bool Semaphore::TakeFree() {
  int32_t count = count_.load(std::memory_order_acquire);
  while (count > 0) {
    if (count_.compare_exchange_weak(count, count - 1,
                                     std::memory_order_acq_rel,
                                     std::memory_order_acquire)) {
      return true;
    }
  }
  return false;
}

bool Semaphore::Wait() {
  // Two passes before committing to block: a permit posted between them is
  // taken without a kernel call.
  if (TakeFree() || TakeFree()) return true;
  if (count_.fetch_sub(1, std::memory_order_acq_rel) > 0) return true;
  if (system_semaphore_valid_) {
    // The Windows wait is not interrupted by signals; retry the POSIX one.
    int result;
    do {
      result = sem_wait(&system_semaphore_);
    } while (result != 0 && errno == EINTR);
    if (result == 0) return true;
  }
  count_.fetch_add(1, std::memory_order_acq_rel);
  return false;
}

bool Semaphore::TryWait() { return TakeFree(); }

}  // namespace base
}  // namespace tessel
