// Memory blocks: an owned piece of memory that can say how much it uses.
//
// NewSwissMemblock makes a block whose data sits in the same allocation as
// its header, right behind it: max(capacity, 8) bytes. Deleting the block
// frees the whole allocation.
#ifndef STRINGS_MEMBLOCK_H_
#define STRINGS_MEMBLOCK_H_

#include <cstddef>
#include <cstdint>
#include <memory>
#include <utility>

namespace strings {

class MemBlock {
 public:
  virtual ~MemBlock() = default;
  // A pair of -1 (no page count is kept) and the bytes the whole object
  // occupies.
  virtual std::pair<int32_t, size_t> Usage() const = 0;
};

// A block of `capacity` bytes (at least 8 are allocated); `*data` receives
// the start of its data. Null when `capacity` is too large to allocate.
std::unique_ptr<MemBlock> NewSwissMemblock(size_t capacity, char** data);

}  // namespace strings

#endif  // STRINGS_MEMBLOCK_H_
