// An allocator for tests: counts its calls and, through a tracker, every
// allocation and deallocation; can be told to refuse.
#ifndef TESSEL_BASE_TESTING_COUNTING_ALLOCATOR_H_
#define TESSEL_BASE_TESTING_COUNTING_ALLOCATOR_H_

#include <stdlib.h>

#include <atomic>
#include <cstddef>

#include "tessel/base/allocator.h"

namespace tessel {
namespace base {
namespace testing {

// Each field is atomic by itself, but the fields are not updated together: with several threads
// allocating, last_size and last_result may come from different calls.
class CountingTracker : public Allocator::Tracker {
 public:
  void OnAllocate(Allocator* allocator, size_t size, void* result) override {
    allocations.fetch_add(1);
    last_size.store(size);
    last_result.store(result);
  }
  void OnDeallocate(Allocator* allocator, void* pointer) override {
    deallocations.fetch_add(1);
    last_freed.store(pointer);
  }

  std::atomic<int> allocations{0};
  std::atomic<int> deallocations{0};
  std::atomic<size_t> last_size{0};
  std::atomic<void*> last_result{nullptr};
  std::atomic<void*> last_freed{nullptr};
};

class CountingAllocator : public Allocator {
 public:
  // The base class receives a ReferentPtr to the tracker, so the caller hands over a plain pointer
  // and must not delete it.
  explicit CountingAllocator(CountingTracker* tracker)
      : Allocator(ReferentPtr<Tracker>(tracker)) {}

  // A refused call returns null and is still counted.
  void* Allocate(size_t size) override {
    allocate_calls.fetch_add(1);
    return refuse.load() ? nullptr : malloc(size);
  }
  // A null pointer is counted too, though free does nothing with it.
  void Deallocate(void* pointer) override {
    deallocate_calls.fetch_add(1);
    free(pointer);
  }

  std::atomic<bool> refuse{false};
  std::atomic<int> allocate_calls{0};
  std::atomic<int> deallocate_calls{0};
};

}  // namespace testing
}  // namespace base
}  // namespace tessel

#endif  // TESSEL_BASE_TESTING_COUNTING_ALLOCATOR_H_
