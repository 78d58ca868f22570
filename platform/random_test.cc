#include "platform/random.h"

#include <set>
#include <string>

#include "gtest/gtest.h"
#include "platform/error_text.h"

namespace platform {
namespace {

TEST(RandomBytesTest, FillsLargeAndEmptyRequests) {
  // Larger than one getrandom call returns at once.
  std::string a(1 << 20, '\0'), b(1 << 20, '\0');
  ASSERT_TRUE(GetRandomBytes(a.data(), a.size()));
  ASSERT_TRUE(GetRandomBytes(b.data(), b.size()));
  EXPECT_NE(a, b);
  // The last kilobyte was written too.
  EXPECT_NE(a.substr(a.size() - 1024), std::string(1024, '\0'));
  EXPECT_TRUE(GetRandomBytes(nullptr, 0));
}

TEST(RandomBytesTest, NullWithSizeIsRefused) {
  EXPECT_FALSE(GetRandomBytes(nullptr, 4));
  EXPECT_EQ(GetLastError(), kErrorInvalidParameter);
}

}  // namespace
}  // namespace platform
