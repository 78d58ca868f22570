/*
 * Creates the empty bucket arrays that the hash map starts with and grows into.
 */
#include "util/harn/lockfree_hashtable_internal.h"

#include "base/logging/log.h"

namespace harn {
namespace lockfree_hashtable_internal {

std::unique_ptr<BucketArray> NewBucketArray(size_t max_size) {
  // Zero needs its own check: it would pass the power-of-two test below.
  CHECK_GE(max_size, 1u);
  CHECK_EQ((max_size - 1) & max_size, 0u);
  auto array = std::make_unique<BucketArray>();
  array->size = max_size;
  array->mask = max_size - 1;
  array->heads.reset(new std::atomic<Node*>[max_size]);
  // Relaxed stores suffice because no other thread can reach the array yet.
  for (size_t i = 0; i < max_size; ++i)
    array->heads[i].store(nullptr, std::memory_order_relaxed);
  return array;
}

}  // namespace lockfree_hashtable_internal
}  // namespace harn
