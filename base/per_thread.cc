/*
 * Keeps a zero-filled array of pointers for each thread that stores a value, and runs the slots'
 * destructors over it when the thread detaches. Set and Get reach the array through a thread-local
 * cache backed by one platform index, which is taken at load with OnTlsDetach as its callback. The
 * slot table is shared by all threads under table_lock; the arrays need no lock, since Get and Set
 * touch only the calling thread's own.
 */
#include "base/per_thread.h"

#include "absl/base/const_init.h"
#include "absl/base/internal/spinlock.h"
#include "base/internal/tsan_annotations.h"
#include "base/logging/log.h"

namespace base {
namespace {

constexpr platform::TlsIndex TLS_OUT_OF_INDEXES = platform::kTlsOutOfIndexes;
constexpr int kMaxPasses = 4;

// Minus one means no index is installed yet. This is constant-initialised, so the load-time set-up
// below finds it in place.
std::atomic<int32_t> tls_index{-1};
std::atomic<int64_t> live_arrays{0};

ABSL_CONST_INIT absl::base_internal::SpinLock table_lock(
    absl::kConstInit, absl::base_internal::SCHEDULE_KERNEL_ONLY);
PerThreadStorage::Destructor destructors[PerThreadStorage::kSlots];
bool reserved[PerThreadStorage::kSlots];

using TableLock = internal::AnnotatedLock<absl::base_internal::SpinLock>;

// Caches the thread's array (the same pointer its index holds).
thread_local void** cached_values = nullptr;

void OnTlsDetach(platform::TlsIndex index, platform::TlsDetachReason) {
  void** values = static_cast<void**>(platform::TlsGetValue(index));
  if (values == nullptr) return;
  PerThreadStorage::RunThreadExitDestructors(values);
  delete[] values;
  live_arrays.fetch_sub(1, std::memory_order_relaxed);
}

platform::TlsIndex AllocIndex(platform::TlsDetachCallback callback) {
  return platform::TlsAlloc(callback);
}

// Taken at load, so that the index exists before any thread could need it.
[[maybe_unused]] const int32_t index_at_load =
    per_thread_internal::SetUpIndex(tls_index, &AllocIndex, &platform::TlsFree);

// Null is cached too but does not end the search: a thread that has only called Get looks the
// index up again until its first Set.
void** ThreadValues(bool create) {
  if (cached_values != nullptr) return cached_values;
  const int32_t index = tls_index.load(std::memory_order_acquire);
  void** values = static_cast<void**>(platform::TlsGetValue(index));
  if (values == nullptr && create) {
    values = new void*[PerThreadStorage::kSlots]();
    live_arrays.fetch_add(1, std::memory_order_relaxed);
    CHECK(platform::TlsSetValue(index, values))
        << "cannot store the per-thread array";
  }
  cached_values = values;
  return values;
}

}  // namespace

namespace per_thread_internal {

// Two racing callers may both read -1 and allocate, say, 5 and 6. If 5 is installed first, the
// other exchange fails and writes 5 into expected, so that caller frees 6 and returns 5.
int32_t SetUpIndex(
    std::atomic<int32_t>& index,
    platform::TlsIndex (*alloc_index)(platform::TlsDetachCallback),
    bool (*free_index)(platform::TlsIndex)) {
  int32_t current = index.load(std::memory_order_acquire);
  if (current != -1) return current;
  const platform::TlsIndex key = alloc_index(&OnTlsDetach);
  CHECK(key != TLS_OUT_OF_INDEXES);
  int32_t expected = -1;
  if (index.compare_exchange_strong(expected, key, std::memory_order_acq_rel))
    return key;
  free_index(key);
  return expected;
}

int64_t LiveArraysForTesting() {
  return live_arrays.load(std::memory_order_relaxed);
}

}  // namespace per_thread_internal

int PerThreadStorage::NewSlot(Destructor destructor) {
  TableLock lock(&table_lock);
  for (int slot = 0; slot < kSlots; ++slot) {
    if (reserved[slot]) continue;
    reserved[slot] = true;
    destructors[slot] = destructor;
    return slot;
  }
  return -1;
}

void PerThreadStorage::FreeSlot(int slot) {
  if (slot < 0 || slot >= kSlots) return;
  TableLock lock(&table_lock);
  reserved[slot] = false;
  destructors[slot] = nullptr;
}

void* PerThreadStorage::Get(int slot) {
  if (slot < 0 || slot >= kSlots) return nullptr;
  void** values = ThreadValues(/*create=*/false);
  return values == nullptr ? nullptr : values[slot];
}

void PerThreadStorage::Set(int slot, void* value) {
  if (slot < 0 || slot >= kSlots) return;
  ThreadValues(/*create=*/true)[slot] = value;
}

// Works on a copy of the destructor table, so table_lock is not held while destructors run and
// they may call NewSlot or FreeSlot without deadlock.
void PerThreadStorage::RunThreadExitDestructors(void** values) {
  Destructor snapshot[kSlots];
  {
    TableLock lock(&table_lock);
    for (int slot = 0; slot < kSlots; ++slot)
      snapshot[slot] = destructors[slot];
  }
  const int32_t index = tls_index.load(std::memory_order_acquire);
  // Destructors may read and store values of this thread: they must find
  // this array.
  platform::TlsSetValue(index, values);
  cached_values = values;
  for (int pass = 0; pass < kMaxPasses; ++pass) {
    bool ran = false;
    for (int slot = 0; slot < kSlots; ++slot) {
      void* value = values[slot];
      if (snapshot[slot] == nullptr || value == nullptr) continue;
      // Cleared before the call, so that a value the destructor puts back survives for the next
      // pass.
      values[slot] = nullptr;
      snapshot[slot](value);
      ran = true;
    }
    if (!ran) break;
  }
  // Leaves neither pointer behind, as OnTlsDetach frees the array next.
  platform::TlsSetValue(index, nullptr);
  cached_values = nullptr;
}

}  // namespace base
