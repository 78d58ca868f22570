#include "mini_petrine/base/thread_local_storage.h"

#include <atomic>
#include <cstring>

#include "absl/synchronization/mutex.h"
#include "mini_petrine/base/logging.h"
#include "platform/tls.h"

namespace base {
namespace internal {
namespace {

std::atomic<platform::TlsIndex> g_index{platform::kTlsOutOfIndexes};
std::atomic<int> g_slots_in_use{0};
std::atomic<ThreadLocalDestructor> g_destructors[kThreadLocalStorageSlots];

absl::Mutex& AllocationMutex() {
  static absl::Mutex* mutex = new absl::Mutex;
  return *mutex;
}

void OnDetach(platform::TlsIndex, platform::TlsDetachReason) { OnThreadExit(); }

// The calling thread's table, made on first use; null when the index is not
// allocated.
void** ThreadTable(bool create) {
  const platform::TlsIndex index = g_index.load(std::memory_order_acquire);
  if (index == platform::kTlsOutOfIndexes) return nullptr;
  void** table = static_cast<void**>(platform::TlsGetValue(index));
  if (table == nullptr && create) {
    table = new void*[kThreadLocalStorageSlots]();
    platform::TlsSetValue(index, table);
  }
  return table;
}

}  // namespace

int AllocateThreadLocalSlot(ThreadLocalDestructor destructor) {
  absl::MutexLock lock(&AllocationMutex());
  if (g_index.load(std::memory_order_relaxed) == platform::kTlsOutOfIndexes) {
    const platform::TlsIndex index = platform::TlsAlloc(&OnDetach);
    if (index == platform::kTlsOutOfIndexes) return -1;
    g_index.store(index, std::memory_order_release);
  }
  const int slot = g_slots_in_use.load(std::memory_order_relaxed);
  if (slot >= kThreadLocalStorageSlots) return -1;
  g_destructors[slot].store(destructor, std::memory_order_relaxed);
  g_slots_in_use.store(slot + 1, std::memory_order_release);
  return slot;
}

void* GetThreadLocalSlotValue(int slot) {
  if (slot < 0 || slot >= kThreadLocalStorageSlots) return nullptr;
  void** table = ThreadTable(false);
  return table != nullptr ? table[slot] : nullptr;
}

void SetThreadLocalSlotValue(int slot, void* value) {
  if (slot < 0 || slot >= kThreadLocalStorageSlots) return;
  void** table = ThreadTable(true);
  if (table != nullptr) table[slot] = value;
}

void OnThreadExit() {
  const platform::TlsIndex index = g_index.load(std::memory_order_acquire);
  if (index == platform::kTlsOutOfIndexes) return;
  void** heap_table = static_cast<void**>(platform::TlsGetValue(index));
  if (heap_table == nullptr) return;

  // Destructors may read and store values while they run; they see this
  // stack copy, and the heap table is gone before the first one is called.
  void* stack_table[kThreadLocalStorageSlots];
  std::memcpy(stack_table, heap_table, sizeof(stack_table));
  platform::TlsSetValue(index, stack_table);
  delete[] heap_table;

  // 255 passes may call destructors; a 256th that still finds one ends the
  // process rather than looping for ever.
  int remaining_attempts = kThreadLocalStorageSlots;
  bool called = true;
  while (called) {
    called = false;
    const int in_use = g_slots_in_use.load(std::memory_order_acquire);
    for (int slot = in_use - 1; slot >= 0; --slot) {
      void* value = stack_table[slot];
      ThreadLocalDestructor destructor =
          g_destructors[slot].load(std::memory_order_relaxed);
      if (value == nullptr || destructor == nullptr) continue;
      stack_table[slot] = nullptr;
      if (!called) {
        CHECK_GT(--remaining_attempts, 0);
      }
      destructor(value);
      called = true;
    }
  }
  platform::TlsSetValue(index, nullptr);
}

}  // namespace internal
}  // namespace base
