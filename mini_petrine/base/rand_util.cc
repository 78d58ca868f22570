#include "mini_petrine/base/rand_util.h"

#include <stdint.h>

#include <algorithm>

#include "mini_petrine/base/logging.h"
#include "platform/random.h"

namespace base {

void RandBytes(void* output, size_t size) {
  // Chunks of at most 0xFFFFFFFF bytes: the system call takes a 32-bit count.
  unsigned char* next = static_cast<unsigned char*>(output);
  while (size > 0) {
    const size_t chunk = std::min<size_t>(size, 0xFFFFFFFFu);
    const bool success = platform::GetRandomBytes(next, chunk);
    CHECK(success);
    next += chunk;
    size -= chunk;
  }
}

int RandInt(int min, int max) {
  CHECK_LE(min, max);
  const uint64_t range =
      static_cast<uint64_t>(static_cast<int64_t>(max) - min) + 1;
  // Values above the largest multiple of `range` are drawn again, so every
  // remainder is equally likely.
  const uint64_t limit = UINT64_MAX - 1 - (UINT64_MAX % range);
  uint64_t value;
  do {
    RandBytes(&value, sizeof(value));
  } while (value > limit);
  return static_cast<int>(min + static_cast<int64_t>(value % range));
}

}  // namespace base
