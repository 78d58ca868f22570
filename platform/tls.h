// Thread-local storage slots with a detach callback.
//
// The callers are written for the Windows model: a module takes an index,
// stores one pointer per thread in it, and its thread-local-storage callback
// runs on thread detach and on process detach. Here an index is a pthread key
// whose destructor plays thread detach, and an exit handler plays process
// detach for the thread that ends the process.
//
// The detach callback of an index runs on a thread that ends while its value
// in that index is non-null, with the value still in place (so the callback
// can find it with TlsGetValue); a callback that leaves the value as it was
// has it cleared afterwards. At process exit (exit() or a return from main)
// it runs once more on the exiting thread when that thread's value is
// non-null. A thread that never stored a value sees no callback.
#ifndef PLATFORM_TLS_H_
#define PLATFORM_TLS_H_

#include <cstdint>

namespace platform {

using TlsIndex = int32_t;
inline constexpr TlsIndex kTlsOutOfIndexes = -1;

enum class TlsDetachReason { kThreadDetach, kProcessDetach };
using TlsDetachCallback = void (*)(TlsIndex index, TlsDetachReason reason);

// Takes a new index; kTlsOutOfIndexes when none is left. `on_detach` may be
// null.
TlsIndex TlsAlloc(TlsDetachCallback on_detach = nullptr);

// Returns the index to the system. False for an index that is not allocated.
bool TlsFree(TlsIndex index);

// The calling thread's value in `index`; null when never set or for an index
// that is not allocated.
void* TlsGetValue(TlsIndex index);

// False for an index that is not allocated or when the system refuses.
bool TlsSetValue(TlsIndex index, void* value);

// Windows error numbers the calls above leave behind when they fail.
inline constexpr uint32_t kTlsErrorNotEnoughMemory =
    8;  // ERROR_NOT_ENOUGH_MEMORY
inline constexpr uint32_t kTlsErrorInvalidParameter =
    87;  // ERROR_INVALID_PARAMETER
inline constexpr uint32_t kTlsErrorNoMoreItems = 259;  // ERROR_NO_MORE_ITEMS

// The calling thread's last error number, as GetLastError reads it after a
// failed TlsAlloc, TlsFree or TlsSetValue: every index taken gives 259, an
// index that is not allocated 87, the system out of memory 8. A call that
// succeeds leaves the number as it was; 0 on a thread where none failed.
uint32_t TlsLastError();

}  // namespace platform

#endif  // PLATFORM_TLS_H_
