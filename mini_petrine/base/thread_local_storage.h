// Per-thread slots with destructors, and the thread-exit hook that runs them.
//
// One process-wide thread-local index holds, per thread, a table of 256 slot
// values; a process-wide table holds each slot's destructor. When a thread
// ends (and for the thread that ends the process), OnThreadExit moves the
// thread's table to its own stack, frees the heap copy, then runs the
// destructors of non-null values from the highest slot in use to the lowest,
// pass after pass, until a pass calls none. A destructor may store values
// again; a thread whose destructors keep doing so for 255 passes ends the
// process with the check "--remaining_attempts > 0".
//
// Nothing in the crash kit takes a slot today; the hook stays dormant (the
// index is never allocated) until something does.
#ifndef MINI_PETRINE_BASE_THREAD_LOCAL_STORAGE_H_
#define MINI_PETRINE_BASE_THREAD_LOCAL_STORAGE_H_

namespace base {
namespace internal {

using ThreadLocalDestructor = void (*)(void* value);

inline constexpr int kThreadLocalStorageSlots = 256;

// Takes the next free slot with its destructor (may be null); -1 when all
// 256 are taken. Slots are never given back.
int AllocateThreadLocalSlot(ThreadLocalDestructor destructor);

// The calling thread's value in `slot`; null when never set.
void* GetThreadLocalSlotValue(int slot);
void SetThreadLocalSlotValue(int slot, void* value);

// The thread-exit hook; runs on the exiting thread.
void OnThreadExit();

}  // namespace internal
}  // namespace base

#endif  // MINI_PETRINE_BASE_THREAD_LOCAL_STORAGE_H_
