#include "platform/task_memory.h"

#include <atomic>
#include <cstdlib>

namespace platform {
namespace {

// -1: no failure planned; otherwise how many allocations still succeed
// before the planned one fails.
std::atomic<int> allocations_before_failure{-1};

bool PlannedFailure() {
  int left = allocations_before_failure.load(std::memory_order_relaxed);
  while (left >= 0) {
    if (allocations_before_failure.compare_exchange_weak(
            left, left - 1, std::memory_order_relaxed)) {
      return left == 0;
    }
  }
  return false;
}

}  // namespace

void* TaskMemAlloc(size_t size) {
  if (PlannedFailure()) return nullptr;
  return std::malloc(size == 0 ? 1 : size);
}

void TaskMemFree(void* block) { std::free(block); }

void FailTaskMemAllocAfterForTesting(int successes) {
  allocations_before_failure.store(successes < 0 ? -1 : successes,
                                   std::memory_order_relaxed);
}

}  // namespace platform
