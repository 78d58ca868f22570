/*
 * Checks the four predefined layouts bound by bound, then how values are counted, refused and
 * copied, and finally the two layout builders themselves. The predefined histograms are constant
 * and shared by the whole process, so each test that counts takes a copy first.
 */
#include "metricsrecorder/histogram.h"

#include <cstdint>
#include <limits>
#include <vector>

#include "gmock/gmock.h"
#include "gtest/gtest.h"

namespace orrery {
namespace games {
namespace metricsrecorder {
namespace {

using ::testing::ElementsAreArray;

constexpr int64_t kLargest = std::numeric_limits<int64_t>::max();

// Includes `to` when the steps hit it exactly: Range(0, 100, 2) gives 51 values.
std::vector<int64_t> Range(int64_t from, int64_t to, int64_t step) {
  std::vector<int64_t> out;
  for (int64_t v = from; v <= to; v += step) out.push_back(v);
  return out;
}

TEST(HistogramDefinitionsTest, HoldsExactlyTheFourLayouts) {
  const HistogramMap& definitions = HistogramDefinitions();
  EXPECT_EQ(definitions.size(), 4u);
  for (int64_t code : {10001, 10005, 10006, 10008}) {
    ASSERT_TRUE(definitions.contains(code)) << code;
    EXPECT_TRUE(definitions.at(code).empty());
  }
  for (int64_t code : {10002, 10003, 10004, 0}) {
    EXPECT_FALSE(definitions.contains(code)) << code;
  }
  // The same address on a second call shows that the map is not built again.
  EXPECT_EQ(&HistogramDefinitions(), &definitions);
}

// The minimum step wins all the way up. From 2, one 49th of the logarithmic distance to 100 rounds
// back to 2, so the bound is raised to 4, and so on up to 98.
TEST(HistogramDefinitionsTest, CpuUsageBounds) {
  std::vector<int64_t> expected = Range(0, 100, 2);
  expected.push_back(kLargest);
  const Histogram& h = HistogramDefinitions().at(10001);
  EXPECT_THAT(h.bounds(), ElementsAreArray(expected));
  EXPECT_EQ(h.bounds().size(), 52u);
  EXPECT_EQ(h.buckets().size(), 51u);
}

// The minimum step of 1000 holds up to 16000. From 15000 the logarithmic step would reach only
// about 15991, so 16000 is used; from 16000, with 35 parts left, it reaches 17057 and takes over
// from there.
TEST(HistogramDefinitionsTest, NetworkRateBounds) {
  std::vector<int64_t> expected = Range(0, 16000, 1000);
  for (int64_t b :
       {17057, 18183,  19384,  20664,  22028,  23483,  25034, 26687, 28449,
        30328, 32331,  34466,  36742,  39168,  41754,  44511, 47450, 50583,
        53923, 57484,  61280,  65326,  69640,  74238,  79140, 84366, 89937,
        95875, 102206, 108955, 116149, 123818, 131994, 140709}) {
    expected.push_back(b);
  }
  expected.push_back(150000);
  expected.push_back(kLargest);
  for (int64_t code : {10005, 10006}) {
    const Histogram& h = HistogramDefinitions().at(code);
    EXPECT_THAT(h.bounds(), ElementsAreArray(expected)) << code;
    EXPECT_EQ(h.bounds().size(), 53u);
    EXPECT_EQ(h.buckets().size(), 52u);
  }
}

TEST(HistogramDefinitionsTest, FrameTimeBounds) {
  std::vector<int64_t> expected = Range(0, 34, 1);
  for (int64_t b : Range(36, 50, 2)) expected.push_back(b);
  for (int64_t b : Range(54, 150, 4)) expected.push_back(b);
  for (int64_t b : Range(200, 1000, 50)) expected.push_back(b);
  expected.push_back(2000);
  const Histogram& h = HistogramDefinitions().at(10008);
  EXPECT_THAT(h.bounds(), ElementsAreArray(expected));
  EXPECT_EQ(h.bounds().size(), 86u);
  EXPECT_EQ(h.buckets().size(), 85u);
  // This layout has no bound at the largest int64, so its last bucket ends at 2000 although it
  // also counts anything above.
  EXPECT_EQ(h.buckets().back().range_start, 1000);
  EXPECT_EQ(h.buckets().back().range_end, 2000);
}

TEST(HistogramTest, ValuesLandInTheirBuckets) {
  // Covers both edges of a bucket: a value equal to a bound belongs to the bucket that starts
  // there, so 100 goes to [100, kLargest) and 99 to [98, 100). kLargest, 5000 and other values not
  // below the last bound match no range and must still count into the last bucket.
  const struct {
    int64_t code;
    int64_t value;
    int64_t range_start;
    int64_t range_end;
  } kCases[] = {
      {10001, 0, 0, 2},
      {10001, 99, 98, 100},
      {10001, 100, 100, kLargest},
      {10001, 1000000, 100, kLargest},
      {10001, kLargest, 100, kLargest},
      {10005, 16999, 16000, 17057},
      {10005, 150000, 150000, kLargest},
      {10006, 0, 0, 1000},
      {10008, 35, 34, 36},
      {10008, 151, 150, 200},
      {10008, 1999, 1000, 2000},
      {10008, 5000, 1000, 2000},
  };
  for (const auto& c : kCases) {
    Histogram h = HistogramDefinitions().at(c.code);
    ASSERT_TRUE(h.Add(c.value)) << c.code << " " << c.value;
    EXPECT_FALSE(h.empty());
    // Shows that exactly one bucket changed, and not just that the right one did.
    int counted = 0;
    for (const Bucket& b : h.buckets()) {
      if (b.count == 0) continue;
      ++counted;
      EXPECT_EQ(b.count, 1);
      EXPECT_EQ(b.range_start, c.range_start) << c.code << " " << c.value;
      EXPECT_EQ(b.range_end, c.range_end) << c.code << " " << c.value;
    }
    EXPECT_EQ(counted, 1);
  }
}

// A refused value must leave no trace: the histogram still reports empty and the counts stay zero.
TEST(HistogramTest, Refusals) {
  for (int64_t code : {10001, 10005, 10006, 10008}) {
    Histogram h = HistogramDefinitions().at(code);
    EXPECT_FALSE(h.Add(-1)) << code;
    EXPECT_FALSE(h.Add(std::numeric_limits<int64_t>::min())) << code;
    EXPECT_TRUE(h.empty());
    for (const Bucket& b : h.buckets()) EXPECT_EQ(b.count, 0);
  }
  Histogram none;
  EXPECT_FALSE(none.Add(5));
  EXPECT_TRUE(none.empty());
  EXPECT_TRUE(none.buckets().empty());
}

TEST(HistogramTest, CopiesAreIndependent) {
  Histogram a = HistogramDefinitions().at(10008);
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(a.Add(7));
  // The copy takes over the three counts so far, so one more value makes four in `b` and leaves
  // three in `a`.
  Histogram b = a;
  ASSERT_TRUE(b.Add(7));
  int64_t in_a = 0;
  int nonempty = 0;
  for (const Bucket& bucket : a.buckets()) {
    in_a += bucket.count;
    nonempty += bucket.count != 0;
  }
  EXPECT_EQ(in_a, 3);
  EXPECT_EQ(nonempty, 1);
  // The frame time bounds start 0, 1, 2 and so on, so bucket 7 is [7, 8).
  EXPECT_EQ(a.buckets()[7].count, 3);
  EXPECT_EQ(b.buckets()[7].count, 4);
  // The process-wide definition stays empty.
  EXPECT_TRUE(HistogramDefinitions().at(10008).empty());
}

TEST(HistogramTest, ExplicitAndExponentialLayouts) {
  Histogram h = MakeExplicitHistogram({0, 10});
  ASSERT_EQ(h.buckets().size(), 1u);
  EXPECT_TRUE(h.Add(50));  // above the last bound: the last bucket
  EXPECT_EQ(h.buckets()[0].count, 1);

  // first = 0 starts at min_step and takes one step from n.
  Histogram e = MakeExponentialHistogram(3, 5, 0, 100);
  // Starting at 5 leaves n = 2 and so a single step, halfway to 100 on the logarithmic scale: the
  // square root of 5 * 100 is about 22.4, giving 22.
  EXPECT_THAT(e.bounds(),
              ElementsAreArray(std::vector<int64_t>{0, 5, 22, 100, kLargest}));
}

TEST(HistogramTest, InvalidLayoutsRefuseEveryValue) {
  // In {0, 9, 4} the first pair is valid and only the second fails, so the bucket already made has
  // to be dropped as well. In the last layout 49 steps of at least 10 run far beyond 100, and the
  // appended max then breaks the ascending order.
  const Histogram kLayouts[] = {
      MakeExplicitHistogram({}),
      MakeExplicitHistogram({5}),
      MakeExplicitHistogram({0, 3, 3}),
      MakeExplicitHistogram({0, 9, 4}),
      MakeExponentialHistogram(10, 0, 1, 100),    // no step
      MakeExponentialHistogram(10, 1, -1, 100),   // negative first
      MakeExponentialHistogram(10, 1, 200, 100),  // first above max
      MakeExponentialHistogram(50, 10, 1, 100),   // steps pass max
  };
  // Taken by value because Add changes the histogram and the array is const.
  for (Histogram h : kLayouts) {
    EXPECT_TRUE(h.buckets().empty());
    EXPECT_FALSE(h.Add(1));
    EXPECT_TRUE(h.empty());
  }
}

}  // namespace
}  // namespace metricsrecorder
}  // namespace games
}  // namespace orrery
