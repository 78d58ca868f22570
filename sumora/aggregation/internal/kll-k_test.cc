/*
 * Pins the derived values of k, the exact error texts and the level capacities that kll-k.h
 * promises. The first two tests run tables of options through ComputeKFromOptions, one for
 * accepted options and one for refused ones. The others call the overflow and level checks,
 * LevelCapacity and PowerOfTwoThirds directly. The tests share no state, so they can run in any
 * order.
 */
#include "sumora/aggregation/internal/kll-k.h"

#include <cmath>
#include <vector>

#include "gtest/gtest.h"

namespace sumora {
namespace aggregation {
namespace internal {
namespace {

// With inv_eps = 1 the power formula gives 2.50181113, which rounds to 3, the least k allowed. In
// the other formula the exponent is what gets rounded: inv_eps = 100 gives log2(407.5), about
// 8.67, so t = 9 and k = 512.
TEST(KllKTest, DerivesK) {
  const struct {
    int64_t inv_eps;
    int64_t inv_delta;
    int32_t k;
    bool power;
    int32_t expected;
  } kCases[] = {
      {1000, 100000, 0, false, 4096},  // the recorder's options
      {100, 100000, 0, false, 512},
      {10000, 100000, 0, false, 32768},
      {1, 100000, 0, true, 3},
      {100, 100000, 0, true, 280},
      {1000, 100000, 0, true, 2954},
      {1000, 100000, 17, false, 17},        // given k wins
      {1, 0, 536870908, false, 536870908},  // inv_delta unused
      {1, 0, 3, false, 3},
      {300000000, 0, 100, false, 100},  // no upper bound on a given k's inv_eps
  };
  for (const auto& c : kCases) {
    absl::StatusOr<int32_t> k =
        ComputeKFromOptions(c.inv_eps, c.inv_delta, c.k, c.power);
    // An ASSERT, not an EXPECT, because *k below may be read only when k holds a value. It ends
    // the test at the first refused row, so later rows are not tried.
    ASSERT_TRUE(k.ok()) << c.inv_eps << " " << c.inv_delta << ": "
                        << k.status();
    EXPECT_EQ(*k, c.expected) << c.inv_eps << " " << c.inv_delta;
  }
}

// Some rows pass the bounds on the options and fail only on the derived k. For inv_eps = 1 and
// inv_delta = 2, log2(1 * sqrt(log2(2))) is 0, so k would be 2^0 = 1, below the minimum of 3.
TEST(KllKTest, RefusesWithTheirTexts) {
  const struct {
    int64_t inv_eps;
    int64_t inv_delta;
    int32_t k;
    bool power;
    absl::StatusCode code;
    const char* message;
  } kCases[] = {
      {1000, 100000, 2, false, absl::StatusCode::kInvalidArgument,
       "Provided k:2 but k needs to be >= 3 and <= 536870908."},
      {1000, 100000, 536870909, false, absl::StatusCode::kInvalidArgument,
       "Provided k:536870909 but k needs to be >= 3 and <= 536870908."},
      {1000, 100000, -5, false, absl::StatusCode::kInvalidArgument,
       "Provided k:-5 but k needs to be >= 3 and <= 536870908."},
      {0, 100000, 0, false, absl::StatusCode::kInvalidArgument,
       "Provided inv_eps:0 but inv_eps needs to be >= 1 and <= 200000000."},
      // A given k still needs an inv_eps its state can carry.
      {0, 0, 536870908, false, absl::StatusCode::kInvalidArgument,
       "Provided inv_eps:0 but inv_eps needs to be >= 1 and <= 200000000."},
      {-5, 100000, 100, false, absl::StatusCode::kInvalidArgument,
       "Provided inv_eps:-5 but inv_eps needs to be >= 1 and <= 200000000."},
      {200000001, 100000, 0, true, absl::StatusCode::kInvalidArgument,
       "Provided inv_eps:200000001 but inv_eps needs to be >= 1 and <= "
       "200000000."},
      {1000, 1, 0, false, absl::StatusCode::kInvalidArgument,
       "Provided inv_delta:1 but inv_delta needs to be >= 2 and <= "
       "2000000000."},
      {1000, 2000000001, 0, false, absl::StatusCode::kInvalidArgument,
       "Provided inv_delta:2000000001 but inv_delta needs to be >= 2 and <= "
       "2000000000."},
      {1, 2, 0, false, absl::StatusCode::kInvalidArgument,
       "Provided inv_eps (=1) and inv_delta (=2) resulted in too small or too "
       "large compactor size (expected at least 3 and at most 536870908 but "
       "obtained 1). Please increase or decrease the size of inv_eps and/or "
       "inv_delta."},
      // The largest inputs give t = 30: no overflow, but too large a k.
      {200000000, 2000000000, 0, false, absl::StatusCode::kInvalidArgument,
       "Provided inv_eps (=200000000) and inv_delta (=2000000000) resulted in "
       "too small or too large compactor size (expected at least 3 and at "
       "most 536870908 but obtained 1073741824). Please increase or decrease "
       "the size of inv_eps and/or inv_delta."},
      {200000000, 100000, 0, true, absl::StatusCode::kInvalidArgument,
       "Provided inv_eps (=200000000) resulted in either too small or too "
       "large compactor size (expected at least 3and at most 536870908 but "
       "obtained 792622660). Please increase or decrease the size of "
       "inv_eps."},
  };
  for (const auto& c : kCases) {
    absl::StatusOr<int32_t> k =
        ComputeKFromOptions(c.inv_eps, c.inv_delta, c.k, c.power);
    ASSERT_FALSE(k.ok()) << c.message;
    EXPECT_EQ(k.status().code(), c.code);
    // The whole text is compared, so a change of a single space in kll-k.cc fails here. That
    // includes the "3and" in the text for inv_eps alone.
    EXPECT_EQ(k.status().message(), c.message);
  }
  // inv_delta is not looked at by the power formula.
  EXPECT_TRUE(ComputeKFromOptions(100, 0, 0, true).ok());
}

// CheckCoarseKOverflow is called directly because validated options reach at most t = 30, so
// ComputeKFromOptions cannot bring out its error. The calls sit on both sides of each limit: 30
// and 31 for the exponent, 62 and 63 for the levels. The distinct values 7 and 9 would show the
// two options swapped in the text.
TEST(KllKTest, CheckTexts) {
  EXPECT_TRUE(CheckCoarseKOverflow(30, 1, 2).ok());
  const absl::Status overflow = CheckCoarseKOverflow(31, 7, 9);
  EXPECT_EQ(overflow.code(), absl::StatusCode::kInternal);
  EXPECT_EQ(overflow.message(),
            "Provided inv_eps (=7) and inv_delta (=9) would result in an "
            "overflow when computing the coarse k.).\nThis is a coding error "
            "as inv_eps and inv_delta should be validated before calling this "
            "function.");
  EXPECT_TRUE(CheckMaxCompactors(62).ok());
  const absl::Status levels = CheckMaxCompactors(63);
  EXPECT_EQ(levels.code(), absl::StatusCode::kOutOfRange);
  EXPECT_EQ(levels.message(),
            "Exceeded capacity of the KLL aggregator: the resulting sketch "
            "would have 63 compactors but at most 62 are allowed.");
}

// 4096 is the k derived from the first row of DerivesK. Each entry is rounded up from the exact
// product, not from the entry before it: depth 2 is 4096 * 4/9, about 1820.4, hence 1821.
TEST(KllKTest, CapacitiesOfTheRecordersSketch) {
  const std::vector<int64_t> expected = {4096, 2731, 1821, 1214, 810, 540, 360,
                                         240,  160,  107,  72,   48,  32,  22,
                                         15,   10,   7,    5,    3};
  for (size_t depth = 0; depth < expected.size(); ++depth) {
    EXPECT_EQ(LevelCapacity(4096, static_cast<int>(depth)), expected[depth])
        << depth;
  }
  // Depth 19 would give 2: the sampler's zone.
  EXPECT_EQ(LevelCapacity(4096, 19), 0);
}

// Depths up to 15 take the path with fixed constants and those from 16 on the squaring loop, so
// both are covered. The tolerance scales with the expected value: (2/3)^79 is about 1.2e-14, so a
// fixed 1e-14 would let nearly any small result pass.
TEST(KllKTest, PowersOfTwoThirdsMatchThePowerFunction) {
  for (int d = 0; d < 80; ++d) {
    EXPECT_NEAR(PowerOfTwoThirds(d), std::pow(2.0 / 3.0, d),
                1e-14 * std::pow(2.0 / 3.0, d))
        << d;
  }
  // Exact equality holds here because these depths return 1.0 and the constant 2.0 / 3.0 with no
  // multiplication that could round.
  EXPECT_EQ(PowerOfTwoThirds(0), 1.0);
  EXPECT_EQ(PowerOfTwoThirds(1), 2.0 / 3.0);
}

}  // namespace
}  // namespace internal
}  // namespace aggregation
}  // namespace sumora
