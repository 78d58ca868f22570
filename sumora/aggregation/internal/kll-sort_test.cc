/*
 * Checks SortLevel and SortAndHalve against std::sort, with inputs shaped to reach the different
 * methods the sort picks by what a level holds. Inputs come from generators with fixed seeds or
 * from plain formulas, so a failing case repeats on the next run. The halving tests share one
 * helper, which fully sorts a copy, takes every other position and expects the same items for both
 * values of `first`. Case names are attached to most failures, since the vectors are long.
 */
#include "sumora/aggregation/internal/kll-sort.h"

#include <algorithm>
#include <cstdint>
#include <limits>
#include <random>
#include <string>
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
    // For the empty case the distribution is still valid, with both bounds 0, and nothing is drawn
    // from it.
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
  // The other 2998 values lie in 7 to 106 and so share their upper 57 bits, while these two
  // extremes make the items differ in the top bit.
  skewed[10] = std::numeric_limits<int64_t>::min();
  skewed[20] = std::numeric_limits<int64_t>::max();
  inputs.push_back(skewed);
  // Two to six sorted runs, as compactions below append them.
  for (int runs = 2; runs <= 6; ++runs) {
    std::vector<int64_t> items;
    for (int r = 0; r < runs; ++r) {
      // Each run has 100 to 399 items. Inputs of five and six runs go past kMaxMergedRuns, so both
      // sides of that limit are tried.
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
  // Runs from 500 down to -499, so every item starts a new ascending run.
  for (size_t i = 0; i < items.size(); ++i) items[i] = 500 - int64_t(i);
  std::vector<int64_t> expected = items;
  std::sort(expected.begin(), expected.end());
  SortLevel(items);
  EXPECT_EQ(items, expected);
  // The second call gets the output of the first, which is a single sorted run.
  SortLevel(items);
  EXPECT_EQ(items, expected);
}

// A compaction's halving must keep exactly the items a full sort followed by
// taking every other position keeps, however the level's runs lie.
void ExpectHalvesLikeSortedStride(const std::vector<int64_t>& items,
                                  const std::string& name) {
  std::vector<int64_t> sorted = items;
  std::sort(sorted.begin(), sorted.end());
  // Shared by both calls, so the second one starts with whatever the first left in it.
  std::vector<int64_t> scratch;
  for (int first : {0, 1}) {
    std::vector<int64_t> expected;
    // With five items, `first` 0 keeps positions 0, 2 and 4, and `first` 1 keeps 1 and 3.
    for (size_t i = first; i < sorted.size(); i += 2) {
      expected.push_back(sorted[i]);
    }
    std::vector<int64_t> level = items;
    // The extra slot is the spare room SortAndHalve asks for. It is dropped before the comparison
    // because its content is not part of the result.
    std::vector<int64_t> out(expected.size() + 1, 0);
    SortAndHalve(level, first, out.data(), scratch);
    out.pop_back();
    EXPECT_EQ(out, expected) << name << ", first " << first;
  }
}

TEST(KllSortTest, SortAndHalveKeepsTheSortedPositionsOfTheCoin) {
  std::mt19937_64 gen(3);
  const struct {
    const char* name;
    std::vector<size_t> runs;  // lengths of the sorted runs, in order
    int64_t range;             // values in [-range, range]; 0: full range
  } kCases[] = {
      {"empty", {}, 10},
      {"one item", {1}, 10},
      {"one sorted run", {501}, 0},
      {"two long runs", {2731, 2730}, 0},
      {"two runs, odd total", {1000, 1001}, 0},
      {"short run and long run", {3, 900}, 1000},
      {"long run and short run", {900, 15}, 1000},
      {"runs just past the short limit", {16, 17}, 50},
      {"three runs as a merge leaves them", {4096, 4095, 4094}, 0},
      {"three runs, one short", {800, 2, 799}, 0},
      {"four runs", {300, 301, 17, 299}, 0},
      {"many equal values", {1200, 1300, 1100}, 3},
      {"more runs than are merged", {100, 90, 80, 70, 60}, 500},
  };
  for (const auto& c : kCases) {
    std::vector<int64_t> items;
    for (size_t len : c.runs) {
      std::vector<int64_t> run(len);
      for (int64_t& v : run) {
        // The remainder is made signed before the subtraction, or negative values would wrap. A
        // range of 3 gives 0 to 6, then -3 to 3, so the 3600 items of that case share seven
        // values.
        v = c.range == 0
                ? static_cast<int64_t>(gen())
                : static_cast<int64_t>(gen() % (2 * c.range + 1)) - c.range;
      }
      std::sort(run.begin(), run.end());
      items.insert(items.end(), run.begin(), run.end());
    }
    ExpectHalvesLikeSortedStride(items, c.name);
  }
}

// Runs holding the extremes of the value range, which the merge must order
// like any other values.
TEST(KllSortTest, SortAndHalveWithExtremeValues) {
  constexpr int64_t kMin = std::numeric_limits<int64_t>::min();
  constexpr int64_t kMax = std::numeric_limits<int64_t>::max();
  std::vector<int64_t> a(40, kMax);
  std::vector<int64_t> b(40, kMin);
  for (size_t i = 0; i < 20; ++i) {
    a[i] = static_cast<int64_t>(i);
    // After this loop `a` holds 0 to 19 and twenty kMax, and `b` holds twenty kMin and then kMax -
    // 19 to kMax. Both runs end in a real kMax, so a merge that took that value to mean an
    // exhausted run would lose items.
    b[39 - i] = kMax - static_cast<int64_t>(i);
  }
  std::sort(a.begin(), a.end());
  std::sort(b.begin(), b.end());
  std::vector<int64_t> items = a;
  items.insert(items.end(), b.begin(), b.end());
  ExpectHalvesLikeSortedStride(items, "extremes");
}

}  // namespace
}  // namespace internal
}  // namespace aggregation
}  // namespace sumora
