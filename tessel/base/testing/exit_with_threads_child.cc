// A process that ends while threads of its own still place and delete
// objects, as a host does that exits with a network manager's workers busy.
//
// Each thread places one object's memory before the process exits and
// builds the object only after the exit deletion of the per-thread records
// has run: the placement record it left must still be its own then. Until
// that deletion has run, and again after its check, the thread keeps placing
// and deleting objects, so the deletion runs while every thread is using its
// records. The threads are still running when the process ends.
#include <stdio.h>
#include <unistd.h>

#include <atomic>
#include <thread>

#include "tessel/base/allocator.h"
#include "tessel/base/static_deleter.h"
#include "tessel/base/testing/counting_allocator.h"

namespace {

using tessel::base::Allocatable;
using tessel::base::Allocator;
using tessel::base::ReferentPtr;
using tessel::base::StaticDeleterDeleter;
using tessel::base::ThreadLocalObject;
using tessel::base::testing::CountingAllocator;
using tessel::base::testing::CountingTracker;

constexpr int kThreads = 4;

class Placed : public Allocatable {
 public:
  int payload[4] = {1, 2, 3, 4};
};

std::atomic<int> placing{0};
std::atomic<bool> exit_deletion_done{false};
std::atomic<int> checked{0};
std::atomic<int> failures{0};

// Allocators the threads use to the very end: made once and left to the
// process, so no exit-time destructor takes them from under the threads.
ReferentPtr<Allocator>* process_references[kThreads + 1];
std::atomic<int> made{0};

CountingAllocator* NewAllocator() {
  auto* allocator = new CountingAllocator(new CountingTracker);
  process_references[made.fetch_add(1)] = new ReferentPtr<Allocator>(allocator);
  return allocator;
}

void PlaceAndDelete(Allocator* allocator) { delete new (allocator) Placed; }

void Run(Allocator* shared) {
  CountingAllocator* own = NewAllocator();
  void* memory = Allocatable::operator new(sizeof(Placed), own);
  Allocatable::Helper* mine = ThreadLocalObject<Allocatable::Helper>::Get();
  placing.fetch_add(1);
  while (!exit_deletion_done.load()) PlaceAndDelete(shared);

  Placed* placed = ::new (memory) Placed;
  const bool kept = ThreadLocalObject<Allocatable::Helper>::Get() == mine &&
                    placed->stored_allocator() == own &&
                    placed->memory_start() == memory;
  delete placed;
  if (!kept || own->deallocate_calls.load() != 1) failures.fetch_add(1);
  checked.fetch_add(1);
  for (;;) PlaceAndDelete(shared);
}

// Built before main, so destroyed after the registry (made in main) has
// deleted its entries.
struct AfterTheExitDeletion {
  ~AfterTheExitDeletion() {
    if (StaticDeleterDeleter::GetInstance() != nullptr) {
      fprintf(stderr, "the registry is still there\n");
      _exit(3);
    }
    exit_deletion_done.store(true);
    while (checked.load() < kThreads) std::this_thread::yield();
    if (failures.load() != 0) {
      fprintf(stderr, "%d threads lost their records\n", failures.load());
      _exit(1);
    }
    fprintf(stderr, "every thread kept its records\n");
  }
} after_the_exit_deletion;

}  // namespace

int main() {
  // The registry and the records' singleton, made before the threads start.
  ThreadLocalObject<Allocatable::Helper>::Get();
  CountingAllocator* shared = NewAllocator();
  for (int i = 0; i < kThreads; ++i) std::thread(Run, shared).detach();
  while (placing.load() < kThreads) std::this_thread::yield();
  fprintf(stderr, "threads placing\n");
  return 0;
}
