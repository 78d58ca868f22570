/*
 * Feeds small integer streams through Add and MergeFrom and checks the exported fields against
 * values that can be worked out by hand. StatisticsOf builds merge input with a second aggregator,
 * so a test can start from a consistent message and then break one part of it. A refused merge is
 * checked twice: for its exact error, and for an export that is byte for byte the same before and
 * after.
 */
#include "metricsrecorder/statistics_aggregator.h"

#include <cstdint>
#include <limits>
#include <memory>

#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "sumora/aggregation/proto/kll-quantiles.pb.h"

namespace orrery {
namespace games {
namespace metricsrecorder {
namespace {

using sumora::aggregation::AggregatorStateProto;
using sumora::aggregation::KLLQuantileOptions;

std::unique_ptr<StatisticsAggregator> Make() {
  absl::StatusOr<std::unique_ptr<StatisticsAggregator>> stats =
      StatisticsAggregator::Create(KLLQuantileOptions());
  EXPECT_TRUE(stats.ok()) << stats.status();
  // The expectation above only records a failed Create; taking the value out of an error result
  // here would then end the test.
  return *std::move(stats);
}

// Statistics of `values` as another process would send them.
StatisticsProto StatisticsOf(std::initializer_list<int64_t> values) {
  auto stats = Make();
  for (int64_t v : values) stats->Add(v);
  return *stats->ToStatisticsProto();
}

TEST(StatisticsAggregatorTest, AddedValues) {
  auto stats = Make();
  for (int64_t v : {1, 2, 3}) stats->Add(v);
  absl::StatusOr<StatisticsProto> out = stats->ToStatisticsProto();
  ASSERT_TRUE(out.ok()) << out.status();
  EXPECT_EQ(out->num_values(), 3);
  EXPECT_EQ(out->mean(), 2.0);
  // The mean is 2 and the squared deviations 1, 0 and 1 add up to 2; scaled_variance is that sum,
  // not divided by the count.
  EXPECT_EQ(out->scaled_variance(), 2.0);
  EXPECT_EQ(out->kll_sketch().type(), sumora::aggregation::KLL_QUANTILES);
  EXPECT_EQ(out->kll_sketch().num_values(), 3);
  EXPECT_TRUE(out->IsInitialized());
  EXPECT_EQ(stats->num_values(), 3);
}

TEST(StatisticsAggregatorTest, NothingAdded) {
  auto stats = Make();
  absl::StatusOr<StatisticsProto> out = stats->ToStatisticsProto();
  ASSERT_TRUE(out.ok());
  EXPECT_EQ(out->num_values(), 0);
  // The has_ checks tell a field written as zero from one left unset: an empty aggregator still
  // writes them.
  EXPECT_TRUE(out->has_mean());
  EXPECT_TRUE(out->has_scaled_variance());
  EXPECT_TRUE(out->has_kll_sketch());
}

TEST(StatisticsAggregatorTest, CreateRefusesTheSketchsOptions) {
  KLLQuantileOptions options;
  options.k = 2;
  EXPECT_EQ(StatisticsAggregator::Create(options).status().message(),
            "Provided k:2 but k needs to be >= 3 and <= 536870908.");
}

TEST(StatisticsAggregatorTest, MergeThenAdd) {
  auto stats = Make();
  ASSERT_TRUE(stats->MergeFrom(StatisticsOf({1, 2, 3, 4, 5})).ok());
  stats->Add(6);
  absl::StatusOr<StatisticsProto> out = stats->ToStatisticsProto();
  ASSERT_TRUE(out.ok()) << out.status();
  EXPECT_EQ(out->num_values(), 6);
  EXPECT_EQ(out->mean(), 3.5);
  // Values 1 to 6 have mean 21 / 6 = 3.5 and squared deviations 6.25, 2.25 and 0.25, each twice,
  // which sum to 17.5.
  EXPECT_EQ(out->scaled_variance(), 17.5);
  EXPECT_EQ(out->kll_sketch().num_values(), 6);
}

TEST(StatisticsAggregatorTest, MergeIsExactForPartsOfOneStream) {
  auto whole = Make();
  for (int64_t v : {10, 20, 30, 40}) whole->Add(v);
  auto merged = Make();
  ASSERT_TRUE(merged->MergeFrom(StatisticsOf({10, 20})).ok());
  ASSERT_TRUE(merged->MergeFrom(StatisticsOf({30, 40})).ok());
  const StatisticsProto a = *whole->ToStatisticsProto();
  const StatisticsProto b = *merged->ToStatisticsProto();
  EXPECT_EQ(a.num_values(), b.num_values());
  EXPECT_EQ(a.mean(), b.mean());
  // Each half has a sum of 50 around its own mean, 15 or 35. Joining them adds 2 * 2 / 4 * 20^2 =
  // 400 for the distance between the means, giving 500, the same as the whole stream around 25.
  EXPECT_EQ(a.scaled_variance(), b.scaled_variance());
}

// Every refused merge leaves the key exactly as it was.
TEST(StatisticsAggregatorTest, RefusedMergesChangeNothing) {
  StatisticsProto other_type = StatisticsOf({1, 2});
  // Only the type changes, so the counts still agree at 2 and the sketch itself has to refuse.
  other_type.mutable_kll_sketch()->set_type(sumora::aggregation::VARIANCE);
  StatisticsProto negative = StatisticsOf({});
  negative.set_num_values(-1);
  // Both counts are -1, so a mismatch cannot be the reason for the refusal.
  negative.mutable_kll_sketch()->set_num_values(-1);
  StatisticsProto mismatch = StatisticsOf({1, 2});
  mismatch.set_num_values(5);
  StatisticsProto no_sketch = StatisticsOf({1, 2});
  no_sketch.clear_kll_sketch();
  // Passes the count checks, since its own count and that of the absent sketch both read as 0; the
  // refusal comes from the sketch's merge.
  StatisticsProto empty_without_sketch;
  StatisticsProto bad_level = StatisticsOf({1, 2});
  // The counts stay valid here as well; only the first compactor's stored values are damaged,
  // which the sketch finds while parsing.
  bad_level.mutable_kll_sketch()
      ->MutableExtension(sumora::aggregation::kll_quantiles_state)
      ->mutable_compactors(0)
      ->set_packed_values("\x80");

  const struct {
    const char* name;
    const StatisticsProto* statistics;
    absl::StatusCode code;
    const char* message;
  } kCases[] = {
      {"sketch of another type", &other_type,
       absl::StatusCode::kInvalidArgument, "No kll quantiles state in proto."},
      {"negative count", &negative, absl::StatusCode::kInvalidArgument,
       "Statistics num_values must be non-negative but was -1"},
      {"count mismatch", &mismatch, absl::StatusCode::kInvalidArgument,
       "Statistics num_values (= 5) did not match kll_sketch num_values = 2"},
      {"no sketch", &no_sketch, absl::StatusCode::kInvalidArgument,
       "Statistics num_values (= 2) did not match kll_sketch num_values = 0"},
      {"empty without sketch", &empty_without_sketch,
       absl::StatusCode::kInvalidArgument,
       "ValueOps in this and the serialized aggregator must be compatible. "
       "Instead, this aggregator has value type DefaultOpsType::INT64, while "
       "the serialized aggregator has value type UNKNOWN"},
      {"bad level", &bad_level, absl::StatusCode::kInvalidArgument,
       "Error while parsing packed_values in compactors."},
  };
  for (const auto& c : kCases) {
    auto stats = Make();
    for (int64_t v : {7, 8, 9}) stats->Add(v);
    const std::string before = stats->ToStatisticsProto()->SerializeAsString();
    const absl::Status status = stats->MergeFrom(*c.statistics);
    EXPECT_EQ(status.code(), c.code) << c.name;
    EXPECT_EQ(std::string(status.message()), c.message) << c.name;
    EXPECT_EQ(stats->num_values(), 3) << c.name;
    absl::StatusOr<StatisticsProto> after = stats->ToStatisticsProto();
    ASSERT_TRUE(after.ok()) << c.name << ": " << after.status();
    EXPECT_EQ(after->SerializeAsString(), before) << c.name;
  }
}

TEST(StatisticsAggregatorTest, CountOverflowIsRefused) {
  // Holds one real value but claims 2^63 - 1 in both counts, which brings the counter to its limit
  // without adding that many values.
  StatisticsProto huge = StatisticsOf({1});
  huge.set_num_values(std::numeric_limits<int64_t>::max());
  huge.mutable_kll_sketch()->set_num_values(
      std::numeric_limits<int64_t>::max());
  auto stats = Make();
  ASSERT_TRUE(stats->MergeFrom(huge).ok());
  const absl::Status status = stats->MergeFrom(StatisticsOf({2}));
  EXPECT_EQ(status.code(), absl::StatusCode::kOutOfRange);
  EXPECT_EQ(std::string(status.message()),
            "Merging 1 values would overflow the tracked num_values = "
            "9223372036854775807");
  // A value the sketch refuses is left out of all three counts.
  stats->Add(3);
  EXPECT_EQ(stats->num_values(), std::numeric_limits<int64_t>::max());
  // The export compares the counts, so success shows that both aggregators still match the tracked
  // one.
  EXPECT_TRUE(stats->ToStatisticsProto().ok());
}

}  // namespace
}  // namespace metricsrecorder
}  // namespace games
}  // namespace orrery
