// System random bytes, as RtlGenRandom (SystemFunction036) gives them on
// Windows: here getrandom(2) from the kernel's pool, retried on interruption
// and on short reads. Safe for keys and identifiers.
#ifndef PLATFORM_RANDOM_H_
#define PLATFORM_RANDOM_H_

#include <cstddef>

namespace platform {

// Fills `size` bytes at `out`. False, with the thread's last error set
// (platform/error_text.h), when the system cannot give them; the bytes are
// then unspecified. A size of 0 is a success.
bool GetRandomBytes(void* out, size_t size);

}  // namespace platform

#endif  // PLATFORM_RANDOM_H_
