// Per-thread storage: 64 slots, each holding one pointer per thread, each
// with a process-wide destructor that runs on the thread's value when the
// thread ends (and, for the thread that ends the process, at exit).
//
// The module takes one thread-local-storage index when the library loads.
// A thread's value array is made on its first Set; at thread exit the
// destructors run in up to four passes (a destructor may store new values,
// which the next pass destroys; values that keep coming back are dropped
// after the fourth), then the array is freed.
//
//   const int slot = base::PerThreadStorage::NewSlot(&DeleteBuffer);
//   base::PerThreadStorage::Set(slot, new Buffer);
//   auto* buffer = static_cast<Buffer*>(base::PerThreadStorage::Get(slot));
#ifndef BASE_PER_THREAD_H_
#define BASE_PER_THREAD_H_

#include <atomic>
#include <cstdint>

#include "platform/tls.h"

namespace base {

class PerThreadStorage {
 public:
  static constexpr int kSlots = 64;
  using Destructor = void (*)(void* value);

  // Reserves a free slot with its destructor (null for none); -1 when all 64
  // are taken.
  static int NewSlot(Destructor destructor);
  // Gives a slot back; its destructor no longer runs. Values stored in it
  // stay with their threads' arrays until those end.
  static void FreeSlot(int slot);

  // The calling thread's value in `slot`; null when never set, or for a slot
  // number outside 0..63.
  static void* Get(int slot);
  // Stores a value for the calling thread; ignored outside 0..63.
  static void Set(int slot, void* value);

  // Runs the exit destructors over a thread's value array (see the header
  // comment). Called on thread and process detach.
  static void RunThreadExitDestructors(void** values);
};

namespace per_thread_internal {

// Installs a new index into `index` when it is still -1 and returns the index
// that stays; a set-up that loses a race gives its own back with `free_index`.
int32_t SetUpIndex(
    std::atomic<int32_t>& index,
    platform::TlsIndex (*alloc_index)(platform::TlsDetachCallback),
    bool (*free_index)(platform::TlsIndex));

// Value arrays currently allocated, across all threads.
int64_t LiveArraysForTesting();

}  // namespace per_thread_internal
}  // namespace base

#endif  // BASE_PER_THREAD_H_
