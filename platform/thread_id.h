// The calling thread's id, as GetCurrentThreadId gives it on Windows: here the
// kernel thread id (gettid), which is what log lines and debuggers show.
#ifndef PLATFORM_THREAD_ID_H_
#define PLATFORM_THREAD_ID_H_

#include <cstdint>

namespace platform {

uint32_t CurrentThreadId();

}  // namespace platform

#endif  // PLATFORM_THREAD_ID_H_
