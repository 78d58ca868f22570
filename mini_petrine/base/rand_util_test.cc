#include "mini_petrine/base/rand_util.h"

#include <climits>
#include <cstring>
#include <set>
#include <vector>

#include "gtest/gtest.h"

namespace base {
namespace {

TEST(RandBytesTest, FillsTheWholeSpan) {
  // Two fills of a large span agreeing byte for byte, or a fill leaving the
  // tail zero, would show a short or missing write.
  std::vector<unsigned char> a(4096, 0), b(4096, 0);
  RandBytes(a.data(), a.size());
  RandBytes(b.data(), b.size());
  EXPECT_NE(a, b);
  EXPECT_NE(
      std::memcmp(a.data() + 4064, std::vector<unsigned char>(32).data(), 32),
      0);
  RandBytes(nullptr, 0);
}

TEST(RandIntTest, StaysInRangeAndReachesBothEnds) {
  const struct {
    int min, max;
  } kCases[] = {{0, 0},
                {-3, 3},
                {0x41, 0x5A},
                {INT_MIN, INT_MIN + 1},
                {INT_MAX - 1, INT_MAX}};
  for (const auto& c : kCases) {
    std::set<int> seen;
    for (int i = 0; i < 2000; ++i) {
      const int value = RandInt(c.min, c.max);
      ASSERT_GE(value, c.min);
      ASSERT_LE(value, c.max);
      seen.insert(value);
    }
    EXPECT_EQ(seen.count(c.min), 1u) << c.min;
    EXPECT_EQ(seen.count(c.max), 1u) << c.max;
  }
  // The full range cannot overflow the 64-bit span.
  for (int i = 0; i < 100; ++i) RandInt(INT_MIN, INT_MAX);
}

}  // namespace
}  // namespace base
