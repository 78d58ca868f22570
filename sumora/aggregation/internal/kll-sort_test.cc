#include "sumora/aggregation/internal/kll-sort.h"

#include <algorithm>
#include <cstdint>
#include <limits>
#include <random>
#include <vector>

#include "gtest/gtest.h"

namespace sumora {
namespace aggregation {
namespace internal {
namespace {

TEST(KllSortTest, SortsLikeStdSort) {
  std::mt19937_64 gen(1);
  const struct {
    const char* name;
    size_t n;
    int64_t lo;
    int64_t hi;
  } kCases[] = {
      {"empty", 0, 0, 0},
      {"short", 17, -5, 5},
      {"full range", 5000, std::numeric_limits<int64_t>::min(),
       std::numeric_limits<int64_t>::max()},
      {"small non-negative", 4096, 0, 1000},
      {"negative and positive", 3000, -70000, 70000},
      {"all equal", 2000, 42, 42},
  };
  for (const auto& c : kCases) {
    std::uniform_int_distribution<int64_t> dist(c.lo, c.hi);
    std::vector<int64_t> items(c.n);
    for (int64_t& v : items) v = dist(gen);
    std::vector<int64_t> expected = items;
    std::sort(expected.begin(), expected.end());
    SortLevel(items);
    EXPECT_EQ(items, expected) << c.name;
  }
}

TEST(KllSortTest, SkewedValuesAndSortedRuns) {
  std::mt19937_64 gen(2);
  std::vector<std::vector<int64_t>> inputs;
  // Nearly all in one bucket, with outliers that stretch the range.
  std::vector<int64_t> skewed(3000, 7);
  for (int64_t& v : skewed) v += static_cast<int64_t>(gen() % 100);
  skewed[10] = std::numeric_limits<int64_t>::min();
  skewed[20] = std::numeric_limits<int64_t>::max();
  inputs.push_back(skewed);
  // Two to six sorted runs, as compactions below append them.
  for (int runs = 2; runs <= 6; ++runs) {
    std::vector<int64_t> items;
    for (int r = 0; r < runs; ++r) {
      std::vector<int64_t> run(100 + gen() % 300);
      for (int64_t& v : run) v = static_cast<int64_t>(gen() % 10000) - 5000;
      std::sort(run.begin(), run.end());
      items.insert(items.end(), run.begin(), run.end());
    }
    inputs.push_back(items);
  }
  for (std::vector<int64_t>& items : inputs) {
    std::vector<int64_t> expected = items;
    std::sort(expected.begin(), expected.end());
    SortLevel(items);
    EXPECT_EQ(items, expected);
  }
}

TEST(KllSortTest, SortedAndReversedInput) {
  std::vector<int64_t> items(1000);
  for (size_t i = 0; i < items.size(); ++i) items[i] = 500 - int64_t(i);
  std::vector<int64_t> expected = items;
  std::sort(expected.begin(), expected.end());
  SortLevel(items);
  EXPECT_EQ(items, expected);
  SortLevel(items);
  EXPECT_EQ(items, expected);
}

}  // namespace
}  // namespace internal
}  // namespace aggregation
}  // namespace sumora
