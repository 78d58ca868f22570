// Random bytes and integers from the system's generator (platform/random.h),
// good for identifiers that must not be guessed.
#ifndef MINI_PETRINE_BASE_RAND_UTIL_H_
#define MINI_PETRINE_BASE_RAND_UTIL_H_

#include <stddef.h>

namespace base {

// Fills `size` bytes at `output`. Bytes that cannot be had end the process
// with the check "success".
void RandBytes(void* output, size_t size);

// A uniformly drawn value in [min, max]; requires min <= max.
int RandInt(int min, int max);

}  // namespace base

#endif  // MINI_PETRINE_BASE_RAND_UTIL_H_
