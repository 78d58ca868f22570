#include "platform/tls.h"

#include <errno.h>
#include <pthread.h>
#include <stdlib.h>

#include <atomic>
#include <mutex>
#include <utility>

namespace platform {
namespace {

// As many indexes as a module could want; each has its own pthread key
// destructor below, because a destructor is not told which key it runs for.
constexpr int kMaxIndexes = 64;

struct Slot {
  std::atomic<bool> allocated{false};
  pthread_key_t key{};
  std::atomic<TlsDetachCallback> on_detach{nullptr};
};

Slot slots[kMaxIndexes];
std::mutex& AllocationLock() {
  static std::mutex* mu = new std::mutex;
  return *mu;
}

// Thread detach for index I: the C library has already cleared the value, so
// put it back for the callback, and clear it afterwards unless the callback
// stored a new one (then the C library calls again, a bounded number of
// times).
template <int I>
void OnThreadExit(void* value) {
  Slot& slot = slots[I];
  TlsDetachCallback callback = slot.on_detach.load(std::memory_order_acquire);
  if (callback == nullptr) return;
  pthread_setspecific(slot.key, value);
  callback(I, TlsDetachReason::kThreadDetach);
  if (pthread_getspecific(slot.key) == value)
    pthread_setspecific(slot.key, nullptr);
}

template <size_t... I>
constexpr auto MakeExitTable(std::index_sequence<I...>) {
  using Fn = void (*)(void*);
  struct Table {
    Fn fns[sizeof...(I)];
  };
  return Table{{&OnThreadExit<static_cast<int>(I)>...}};
}
constexpr auto kExitTable =
    MakeExitTable(std::make_index_sequence<kMaxIndexes>());

// Process detach: runs on the thread that ends the process.
void OnProcessExit() {
  for (int i = 0; i < kMaxIndexes; ++i) {
    Slot& slot = slots[i];
    if (!slot.allocated.load(std::memory_order_acquire)) continue;
    TlsDetachCallback callback = slot.on_detach.load(std::memory_order_acquire);
    if (callback == nullptr) continue;
    void* value = pthread_getspecific(slot.key);
    if (value == nullptr) continue;
    callback(i, TlsDetachReason::kProcessDetach);
    if (pthread_getspecific(slot.key) == value)
      pthread_setspecific(slot.key, nullptr);
  }
}

thread_local uint32_t last_error = 0;

uint32_t ErrorOf(int pthread_error) {
  return pthread_error == ENOMEM ? kTlsErrorNotEnoughMemory
                                 : kTlsErrorNoMoreItems;
}

bool Valid(TlsIndex index) {
  return index >= 0 && index < kMaxIndexes &&
         slots[index].allocated.load(std::memory_order_acquire);
}

}  // namespace

TlsIndex TlsAlloc(TlsDetachCallback on_detach) {
  std::lock_guard<std::mutex> lock(AllocationLock());
  static const bool exit_handler_installed = [] {
    atexit(&OnProcessExit);
    return true;
  }();
  (void)exit_handler_installed;
  for (int i = 0; i < kMaxIndexes; ++i) {
    Slot& slot = slots[i];
    if (slot.allocated.load(std::memory_order_relaxed)) continue;
    const int error =
        pthread_key_create(&slot.key, on_detach ? kExitTable.fns[i] : nullptr);
    if (error != 0) {
      last_error = ErrorOf(error);
      return kTlsOutOfIndexes;
    }
    slot.on_detach.store(on_detach, std::memory_order_release);
    slot.allocated.store(true, std::memory_order_release);
    return i;
  }
  last_error = kTlsErrorNoMoreItems;
  return kTlsOutOfIndexes;
}

bool TlsFree(TlsIndex index) {
  std::lock_guard<std::mutex> lock(AllocationLock());
  if (!Valid(index)) {
    last_error = kTlsErrorInvalidParameter;
    return false;
  }
  Slot& slot = slots[index];
  slot.allocated.store(false, std::memory_order_release);
  slot.on_detach.store(nullptr, std::memory_order_release);
  pthread_key_delete(slot.key);
  return true;
}

void* TlsGetValue(TlsIndex index) {
  if (!Valid(index)) return nullptr;
  return pthread_getspecific(slots[index].key);
}

bool TlsSetValue(TlsIndex index, void* value) {
  if (!Valid(index)) {
    last_error = kTlsErrorInvalidParameter;
    return false;
  }
  const int error = pthread_setspecific(slots[index].key, value);
  if (error != 0) {
    last_error =
        error == ENOMEM ? kTlsErrorNotEnoughMemory : kTlsErrorInvalidParameter;
    return false;
  }
  return true;
}

uint32_t TlsLastError() { return last_error; }

}  // namespace platform
