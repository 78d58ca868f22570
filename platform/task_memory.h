// The COM task allocator (CoTaskMemAlloc / CoTaskMemFree).
//
// Memory handed across the library boundary for the caller to free comes
// from here; the callers free it with TaskMemFree, which is the C library's
// free here, so a C host may equally call free(). A request for 0 bytes gives
// a distinct, freeable block, as the Windows allocator does.
#ifndef PLATFORM_TASK_MEMORY_H_
#define PLATFORM_TASK_MEMORY_H_

#include <cstddef>

namespace platform {

// A block of `size` bytes, or null when memory is exhausted.
void* TaskMemAlloc(size_t size);
// Frees a block of TaskMemAlloc; null is ignored.
void TaskMemFree(void* block);

// Makes the allocation after the next `successes` ones fail once (and
// every later one succeed again); a negative value turns the failure off.
// For tests of the callers' exhaustion paths; thread-safe.
void FailTaskMemAllocAfterForTesting(int successes);

}  // namespace platform

#endif  // PLATFORM_TASK_MEMORY_H_
