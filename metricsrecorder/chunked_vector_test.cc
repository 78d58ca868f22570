#include "metricsrecorder/chunked_vector.h"

#include <cstddef>
#include <memory>
#include <string>
#include <vector>

#include "gtest/gtest.h"

namespace orrery {
namespace games {
namespace metricsrecorder {
namespace {

using Vector = ChunkedVector<std::unique_ptr<std::string>>;

// Sizes around the chunk boundaries (16, 48, 112, ... then 4096 a chunk).
TEST(ChunkedVectorTest, KeepsOrderAndAddressesAcrossChunks) {
  for (size_t n : {size_t{0}, size_t{1}, size_t{16}, size_t{17}, size_t{48},
                   size_t{49}, size_t{10000}}) {
    SCOPED_TRACE(n);
    Vector values;
    const std::unique_ptr<std::string>* first = nullptr;
    for (size_t i = 0; i < n; ++i) {
      values.push_back(std::make_unique<std::string>(std::to_string(i)));
      if (i == 0) first = &*values.begin();
    }
    EXPECT_EQ(values.size(), n);
    EXPECT_EQ(values.empty(), n == 0);
    size_t i = 0;
    for (const std::unique_ptr<std::string>& value : values) {
      EXPECT_EQ(*value, std::to_string(i));
      ++i;
    }
    EXPECT_EQ(i, n);
    // The first element has not moved while the rest were appended.
    if (n > 0) EXPECT_EQ(&*values.begin(), first);
  }
}

// Elements are destroyed with the vector and moved out with a move, once each.
TEST(ChunkedVectorTest, DestroysWhatItHoldsOnce) {
  auto counter = std::make_shared<int>(0);
  {
    ChunkedVector<std::shared_ptr<int>> values;
    for (int i = 0; i < 5000; ++i)
      values.push_back(std::shared_ptr<int>(counter));
    EXPECT_EQ(counter.use_count(), 5001);
    ChunkedVector<std::shared_ptr<int>> moved(std::move(values));
    EXPECT_EQ(values.size(), 0u);  // NOLINT: moved-from is empty
    EXPECT_EQ(moved.size(), 5000u);
    ChunkedVector<std::shared_ptr<int>> assigned;
    assigned.push_back(std::shared_ptr<int>(counter));
    assigned = std::move(moved);
    EXPECT_EQ(counter.use_count(), 5001);
  }
  EXPECT_EQ(counter.use_count(), 1);
}

}  // namespace
}  // namespace metricsrecorder
}  // namespace games
}  // namespace orrery
