/*
 * Checks the running count, mean and sum of squared deviations on small inputs whose answers can
 * be worked out by hand. VarianceState builds a serialized state directly, so the merge tests can
 * start from any count, mean and scaled variance, including combinations that Add would not
 * produce. Comparisons are exact where the arithmetic is, and use EXPECT_DOUBLE_EQ where a
 * streamed and a merged result may round differently.
 */
#include "sumora/aggregation/public/variance.h"

#include <cstdint>
#include <limits>

#include "gtest/gtest.h"
#include "sumora/aggregation/proto/kll-quantiles.pb.h"
#include "sumora/aggregation/proto/variance.pb.h"

namespace sumora {
namespace aggregation {
namespace {

// Leaves encoding_version absent, which a merge accepts like version 1; tests that need a refusal
// spoil one field of the returned state.
AggregatorStateProto VarianceState(int64_t n, double mean, double sv) {
  AggregatorStateProto state;
  state.set_type(VARIANCE);
  state.set_num_values(n);
  VarianceStateProto* v = state.MutableExtension(variance_state);
  v->set_mean(mean);
  v->set_scaled_variance(sv);
  return state;
}

TEST(VarianceTest, WelfordUpdate) {
  Variance v;
  // After each value (mean, scaled variance) is (1, 0), (1.5, 0.5), (2, 2) and (2.5, 5); the
  // sample variance is then 5 / (4 - 1).
  for (double x : {1.0, 2.0, 3.0, 4.0}) EXPECT_TRUE(v.Add(x));
  EXPECT_EQ(v.count(), 4);
  EXPECT_EQ(v.mean(), 2.5);
  EXPECT_EQ(v.scaled_variance(), 5.0);
  EXPECT_EQ(v.Result(), 5.0 / 3.0);
  AggregatorStatsProto stats = v.GetStatsProto();
  EXPECT_EQ(stats.num_values(), 4);
  EXPECT_EQ(stats.GetExtension(variance_stats).mean(), 2.5);
  EXPECT_EQ(stats.GetExtension(variance_stats).variance(), 5.0 / 3.0);
}

TEST(VarianceTest, ResultIsZeroBelowTwoValues) {
  Variance v;
  EXPECT_EQ(v.Result(), 0.0);
  // With one value the divisor count - 1 would be 0, so Result has to answer 0 without dividing.
  v.Add(10);
  EXPECT_EQ(v.Result(), 0.0);
}

TEST(VarianceTest, FreshObjectSerializes) {
  Variance v;
  AggregatorStateProto state;
  // Leftovers in the target must be cleared: a surviving encoding_version of 2 would make
  // MergeFromProto refuse the state just written.
  state.set_value_type(4);
  state.set_encoding_version(2);
  ASSERT_TRUE(v.SerializeToProto(&state));
  EXPECT_EQ(state.type(), VARIANCE);
  EXPECT_EQ(state.num_values(), 0);
  EXPECT_FALSE(state.has_value_type());
  EXPECT_FALSE(state.has_encoding_version());
  ASSERT_TRUE(state.HasExtension(variance_state));
  EXPECT_TRUE(state.GetExtension(variance_state).has_mean());
  EXPECT_EQ(state.GetExtension(variance_state).mean(), 0.0);
  EXPECT_EQ(state.GetExtension(variance_state).scaled_variance(), 0.0);
  EXPECT_FALSE(v.SerializeToProto(nullptr));
  EXPECT_EQ(v.SerializeToProtoWithStatus(nullptr).message(),
            "SerializeToProto returned false; see ERROR log");
}

TEST(VarianceTest, PairwiseMerge) {
  Variance a;
  // Stands for the values {3, 3}, and b for {1, 1}. Merging adds (3 - 1)^2 * 2 * 2 / 4 = 4 to the
  // two zero scaled variances, and the mean becomes 2.
  ASSERT_TRUE(a.MergeFromProto(VarianceState(2, 3, 0)));
  Variance b;
  ASSERT_TRUE(b.MergeFromProto(VarianceState(2, 1, 0)));
  ASSERT_TRUE(a.MergeFromAggregator(b));
  EXPECT_EQ(a.count(), 4);
  EXPECT_EQ(a.mean(), 2.0);
  EXPECT_EQ(a.scaled_variance(), 4.0);
  EXPECT_TRUE(a.MergeFromAggregatorWithStatus(b).ok());
  EXPECT_EQ(a.count(), 6);
}

TEST(VarianceTest, MergeMatchesAddingEverything) {
  Variance all, left, right;
  for (int i = 0; i < 10; ++i) {
    // The left part gets 4 values and the right part 6, so a merge that ignored the counts as
    // weights would miss the mean.
    all.Add(i * i);
    (i < 4 ? left : right).Add(i * i);
  }
  ASSERT_TRUE(left.MergeFromAggregator(right));
  EXPECT_EQ(left.count(), all.count());
  EXPECT_DOUBLE_EQ(left.mean(), all.mean());
  EXPECT_DOUBLE_EQ(left.scaled_variance(), all.scaled_variance());
}

TEST(VarianceTest, MergingEmptyObjectsChangesNothing) {
  Variance a, b;
  // The merged count is 0 here, so dividing by it would turn the mean into NaN.
  ASSERT_TRUE(a.MergeFromAggregator(b));
  EXPECT_EQ(a.count(), 0);
  EXPECT_EQ(a.mean(), 0.0);
  // A state with no values is accepted, but its mean and scaled variance of 5 must not leak in.
  ASSERT_TRUE(a.MergeFromProto(VarianceState(0, 5, 5)));
  EXPECT_EQ(a.mean(), 0.0);
  EXPECT_EQ(a.scaled_variance(), 0.0);
}

TEST(VarianceTest, MergeIntoItselfDoublesTheCount) {
  Variance v;
  for (double x : {1.0, 3.0}) v.Add(x);
  // Source and target are the same object, so its fields must be read before they are overwritten.
  // The means agree, so the scaled variance is just 2 + 2.
  ASSERT_TRUE(v.MergeFromAggregator(v));
  EXPECT_EQ(v.count(), 4);
  EXPECT_EQ(v.mean(), 2.0);
  EXPECT_EQ(v.scaled_variance(), 4.0);
}

TEST(VarianceTest, RefusedStatesChangeNothing) {
  AggregatorStateProto version2 = VarianceState(2, 1, 1);
  version2.set_encoding_version(2);
  AggregatorStateProto kll = VarianceState(2, 1, 1);
  kll.set_type(KLL_QUANTILES);
  AggregatorStateProto negative = VarianceState(-1, 1, 1);
  AggregatorStateProto bare;
  bare.set_type(VARIANCE);
  bare.set_num_values(2);
  AggregatorStateProto overflow =
      VarianceState(std::numeric_limits<int64_t>::max(), 1, 1);
  for (const AggregatorStateProto* state :
       {&version2, &kll, &negative, &bare, &overflow}) {
    Variance v;
    // The value already held is what makes the last state overflow: max + 1 does not fit, while
    // max + 0 would.
    v.Add(7);
    EXPECT_FALSE(v.MergeFromProto(*state)) << state->DebugString();
    const absl::Status status = v.MergeFromProtoWithStatus(*state);
    EXPECT_EQ(status.code(), absl::StatusCode::kInternal);
    EXPECT_EQ(status.message(), "MergeFromProto returned false; see ERROR log");
    EXPECT_EQ(v.count(), 1);
    EXPECT_EQ(v.mean(), 7.0);
  }
}

TEST(VarianceTest, AbsentVarianceFieldsReadAsZero) {
  AggregatorStateProto state;
  state.set_type(VARIANCE);
  state.set_num_values(3);
  // Makes the extension present with no field set, unlike the refused state that lacks the
  // extension altogether.
  state.MutableExtension(variance_state);
  Variance v;
  ASSERT_TRUE(v.MergeFromProto(state));
  EXPECT_EQ(v.count(), 3);
  EXPECT_EQ(v.mean(), 0.0);
}

TEST(VarianceTest, ResetEmpties) {
  Variance v;
  v.Add(1);
  v.Add(2);
  v.Reset();
  EXPECT_EQ(v.count(), 0);
  EXPECT_EQ(v.mean(), 0.0);
  EXPECT_EQ(v.scaled_variance(), 0.0);
  EXPECT_EQ(v.MemoryUsage(), static_cast<int64_t>(sizeof(Variance)));
  auto it = v.GetResultIterator();
  // An empty aggregator iterates over no results, even though Result() answers 0 for it.
  EXPECT_TRUE(it->Done());
  EXPECT_EQ(it->Size(), 0);
}

}  // namespace
}  // namespace aggregation
}  // namespace sumora
