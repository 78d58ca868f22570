/*
 * Checks a block's reported size, writable data and alignment, and the refusal of an impossible
 * capacity.
 */
#include "strings/memblock.h"

#include <cstring>
#include <limits>

#include "gtest/gtest.h"

namespace strings {
namespace {

TEST(SwissMemblockTest, UsageCountsHeaderAndAtLeastEightBytes) {
  char* data = nullptr;
  std::unique_ptr<MemBlock> small = NewSwissMemblock(3, &data);
  ASSERT_NE(small, nullptr);
  // The header's size is not public, so it is derived: capacity 3 gets 8 data bytes, and the
  // remainder is header.
  const size_t header = small->Usage().second - 8;
  EXPECT_EQ(small->Usage().first, -1);
  memset(data, 0xab, 8);  // eight bytes are there even for a capacity of 3

  std::unique_ptr<MemBlock> big = NewSwissMemblock(1000, &data);
  EXPECT_EQ(big->Usage(), std::make_pair(int32_t{-1}, header + 1000));
  memset(data, 0xcd, 1000);
  EXPECT_EQ(reinterpret_cast<uintptr_t>(data) % 8, 0u);
  EXPECT_EQ(NewSwissMemblock(0, nullptr)->Usage().second, header + 8);
}

TEST(SwissMemblockTest, ImpossibleSizeGivesNothing) {
  char* data = nullptr;
  // Adding the header would overflow size_t, so this returns before allocating and leaves data
  // untouched.
  EXPECT_EQ(NewSwissMemblock(std::numeric_limits<size_t>::max() - 4, &data),
            nullptr);
  EXPECT_EQ(data, nullptr);
}

}  // namespace
}  // namespace strings
