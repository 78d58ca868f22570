/*
 * Builds memory blocks whose header and data share one allocation. New sizes it and constructs the
 * header in place, and data() points just past that header. Deleting through MemBlock's virtual
 * destructor picks the class's own operator delete, which frees header and data together.
 */
#include "strings/memblock.h"

#include <algorithm>
#include <limits>
#include <new>

namespace strings {
namespace {

class SwissMemblock final : public MemBlock {
 public:
  static SwissMemblock* New(size_t capacity) {
    const size_t data_size = std::max<size_t>(capacity, 8);
    // Subtracting avoids a sum that could wrap to a tiny size, as a capacity of SIZE_MAX - 4
    // would.
    if (data_size > std::numeric_limits<size_t>::max() - sizeof(SwissMemblock))
      return nullptr;
    void* memory =
        ::operator new(sizeof(SwissMemblock) + data_size, std::nothrow);
    if (memory == nullptr) return nullptr;
    return new (memory) SwissMemblock(capacity);
  }

  // The data follows the header in the same allocation, so deleting the
  // block must free that allocation, whatever its size.
  static void operator delete(void* p) { ::operator delete(p); }

  std::pair<int32_t, size_t> Usage() const override {
    // Repeats New's minimum because capacity_ keeps the requested value: 3 counts as 8.
    return {-1, sizeof(SwissMemblock) + std::max<size_t>(capacity_, 8)};
  }
  char* data() { return reinterpret_cast<char*>(this + 1); }

 private:
  explicit SwissMemblock(size_t capacity) : capacity_(capacity) {}
  const uint64_t capacity_;
};
static_assert(sizeof(SwissMemblock) % alignof(std::max_align_t) == 0 ||
                  sizeof(SwissMemblock) % 8 == 0,
              "data stays 8-byte aligned");

}  // namespace

std::unique_ptr<MemBlock> NewSwissMemblock(size_t capacity, char** data) {
  SwissMemblock* block = SwissMemblock::New(capacity);
  if (block == nullptr) return nullptr;
  if (data != nullptr) *data = block->data();
  return std::unique_ptr<MemBlock>(block);
}

}  // namespace strings
