/*
 * Drives an int64 KLLQuantile through its public calls and checks its accessors, its statuses and
 * the states it writes. The aggregators refer to a generator they do not own, so a test declares
 * the generator before them; aggregators that share one draw from a single sequence, and
 * reordering calls can change a seeded outcome. States are either written by an aggregator or
 * assembled field by field, the latter to reach counts that adding could not reach. They are then
 * merged back, or read by KllRanks to compare ranks.
 */
#include "sumora/aggregation/public/kll-quantile.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <functional>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "base/testing/log_capture.h"
#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "sumora/aggregation/internal/kll-ranks.h"
#include "sumora/aggregation/proto/kll-quantiles.pb.h"
#include "sumora/aggregation/testing/scripted-bit-gen.h"

namespace sumora {
namespace aggregation {
namespace {

using Quantile = KLLQuantile<int64_t, DefaultOps<int64_t>>;
using internal::ScriptedBitGen;

// A k of 0 leaves the choice to Create, which settles on 4096 in the tests below. BitGenRef does
// not own the generator, so `gen` must outlive the returned aggregator.
std::unique_ptr<Quantile> MakeQuantile(absl::BitGenRef gen, int32_t k = 0) {
  KLLQuantileOptions options;
  options.k = k;
  options.random_source = gen;
  absl::StatusOr<std::unique_ptr<Quantile>> q = Quantile::Create(options);
  EXPECT_TRUE(q.ok()) << q.status();
  return *std::move(q);
}

// Takes a mutable reference because serializing is a non-const call on the aggregator interface.
AggregatorStateProto Serialized(Quantile& q) {
  AggregatorStateProto state;
  EXPECT_TRUE(q.SerializeToProtoWithStatus(&state).ok());
  return state;
}

TEST(KllQuantileTest, CreateWithTheRecordersOptions) {
  absl::StatusOr<std::unique_ptr<Quantile>> q =
      Quantile::Create(KLLQuantileOptions());
  ASSERT_TRUE(q.ok());
  EXPECT_EQ((*q)->sketch().k(), 4096);
  EXPECT_EQ((*q)->num_values(), 0);
  EXPECT_EQ((*q)->min(), 0);
  EXPECT_EQ((*q)->max(), 0);
  // 4 is the identifier of DefaultOpsType::INT64, matching the int64_t values of this alias.
  EXPECT_EQ((*q)->value_type(), 4);
  EXPECT_EQ((*q)->encoding(), 1);
  EXPECT_EQ((*q)->sketch().levels().size(), 1u);
  // These options name no random source, so the sketch has to make and own one, unlike the
  // aggregators built by MakeQuantile.
  EXPECT_TRUE((*q)->sketch().owns_generator());
  // Strictly greater than the object size: memory held outside the object has to be counted as
  // well, even before the first value.
  EXPECT_GT((*q)->MemoryUsage(), static_cast<int64_t>(sizeof(Quantile)));
}

// A negative k and a k of 1 or 2 fail with different messages, because 0 is a legal request for
// the default and the lower bound of 3 applies to the k that was provided.
TEST(KllQuantileTest, CreateRefusals) {
  KLLQuantileOptions negative;
  negative.k = -1;
  EXPECT_EQ(Quantile::Create(negative).status().message(), "k must be >= 0");
  KLLQuantileOptions small;
  small.k = 2;
  EXPECT_EQ(Quantile::Create(small).status().message(),
            "Provided k:2 but k needs to be >= 3 and <= 536870908.");
  KLLQuantileOptions eps;
  eps.inv_eps = 0;
  EXPECT_EQ(Quantile::Create(eps).status().code(),
            absl::StatusCode::kInvalidArgument);
}

TEST(KllQuantileTest, FreshAggregatorSerializes) {
  ScriptedBitGen gen;
  auto q = MakeQuantile(gen);
  const AggregatorStateProto state = Serialized(*q);
  EXPECT_EQ(state.type(), KLL_QUANTILES);
  // The count must be present even when it is zero, so presence is checked apart from the value.
  EXPECT_TRUE(state.has_num_values());
  EXPECT_EQ(state.num_values(), 0);
  EXPECT_EQ(state.value_type(), 4);
  const KllQuantilesStateProto& kll = state.GetExtension(kll_quantiles_state);
  EXPECT_EQ(kll.k(), 4096);
  EXPECT_EQ(kll.inv_eps(), 1000);
  // min() and max() answer 0 on an empty aggregator, but the state leaves both fields unset, so a
  // reader can tell an empty range from one that holds only 0.
  EXPECT_FALSE(kll.has_min());
  EXPECT_FALSE(kll.has_max());
  // The sketch has one level in memory from the start, yet an empty level list is written while
  // there are no items.
  EXPECT_EQ(kll.compactors_size(), 0);
  EXPECT_FALSE(kll.has_sampler());

  EXPECT_EQ(q->SerializeToProtoWithStatus(nullptr).message(),
            "aggregator_state is nullptr");
  EXPECT_FALSE(q->SerializeToProto(nullptr));
}

TEST(KllQuantileTest, AddTracksCountAndRange) {
  ScriptedBitGen gen;
  auto q = MakeQuantile(gen);
  ASSERT_TRUE(q->Add(5));
  ASSERT_TRUE(q->Add(-3));
  EXPECT_EQ(q->min(), -3);
  EXPECT_EQ(q->max(), 5);
  EXPECT_EQ(q->num_values(), 2);
  // Weights of zero or less succeed without effect. Had either call counted, the maximum would
  // have moved from 5 to 7.
  ASSERT_TRUE(q->AddWithWeight(7, 0));
  ASSERT_TRUE(q->AddWithWeight(7, -2));
  EXPECT_EQ(q->num_values(), 2);
  EXPECT_EQ(q->max(), 5);
  // A weight of 3 counts as three values, so the count goes from 2 to 5 while the range is widened
  // once.
  ASSERT_TRUE(q->AddWithWeight(9, 3));
  EXPECT_EQ(q->num_values(), 5);
  EXPECT_EQ(q->max(), 9);
}

TEST(KllQuantileTest, ResetKeepsRangeAndEncoding) {
  ScriptedBitGen gen;
  KLLQuantileOptions options;
  options.random_source = gen;
  options.encoding = 2;
  auto q = *Quantile::Create(options);
  q->Add(8);
  q->Reset();
  EXPECT_EQ(q->num_values(), 0);
  // The old minimum stays readable after Reset, although the count and the items are gone.
  EXPECT_EQ(q->min(), 8);
  EXPECT_EQ(q->encoding(), 2);
  EXPECT_EQ(q->sketch().num_items(), 0);
  // A new range starts with the next value.
  q->Add(-1);
  EXPECT_EQ(q->min(), -1);
  // The maximum is the telling check: adding -1 to the old range would also give a minimum of -1,
  // but would have left the maximum at 8.
  EXPECT_EQ(q->max(), -1);
}

TEST(KllQuantileTest, InterfaceAnswers) {
  ScriptedBitGen gen;
  auto q = MakeQuantile(gen);
  q->Add(1);
  // The statistics stay blank even though one value has been added.
  EXPECT_FALSE(q->GetStatsProto().has_num_values());
  auto it = q->GetResultIterator();
  EXPECT_EQ(it->Size(), 0);
  EXPECT_TRUE(it->Done());
  // Value() can be read although the iterator is done from the start; it yields a zero.
  EXPECT_EQ(*it->Value(), 0);
  // Compares addresses, not contents: the result and the iterator's extra must both be the one
  // shared empty object.
  EXPECT_EQ(&q->Result(), &SharedEmptyResult());
  EXPECT_EQ(it->Extra(), &SharedEmptyResult());
}

TEST(KllQuantileTest, CountOverflowIsRefused) {
  ScriptedBitGen gen;
  auto q = MakeQuantile(gen);
  ASSERT_TRUE(q->AddWithWeight(1, std::numeric_limits<int>::max()));
  EXPECT_TRUE(q->CheckAddCapacity(5).ok());
  // The answer is the count that would result, 2147483647 + 5 = 2147483652. Getting + 5 on a
  // second call, and not + 10, shows that asking does not add anything.
  EXPECT_EQ(*q->CheckAddCapacity(5),
            int64_t{std::numeric_limits<int>::max()} + 5);
  const absl::StatusOr<int64_t> over =
      q->CheckAddCapacity(std::numeric_limits<int64_t>::max());
  EXPECT_EQ(over.status().code(), absl::StatusCode::kOutOfRange);
  EXPECT_EQ(over.status().message(),
            "Trying to add an item to a KLL instance whose number of added "
            "items already reached its maximum value: 9223372036854775807");
}

TEST(KllQuantileTest, MergeFromAggregator) {
  std::mt19937_64 gen(1);
  auto a = MakeQuantile(gen);
  auto b = MakeQuantile(gen);
  // a gets 0 to 99 and b gets -50 to 9, so 100 + 60 = 160 values. The overlap 0 to 9 counts twice,
  // and at k 4096 nothing is compacted, so the item count is 160 too.
  for (int64_t v = 0; v < 100; ++v) a->Add(v);
  for (int64_t v = -50; v < 10; ++v) b->Add(v);
  ASSERT_TRUE(a->MergeFromAggregator(*b));
  EXPECT_EQ(a->num_values(), 160);
  EXPECT_EQ(a->min(), -50);
  EXPECT_EQ(a->max(), 99);
  EXPECT_EQ(a->sketch().num_items(), 160);

  // An empty other only raises the encoding.
  KLLQuantileOptions options;
  options.random_source = gen;
  options.encoding = 3;
  auto empty = *Quantile::Create(options);
  ASSERT_TRUE(a->MergeFromAggregatorWithStatus(*empty).ok());
  EXPECT_EQ(a->num_values(), 160);
  // a began with encoding 1; the merge takes the higher of the two encodings even though no value
  // came with it.
  EXPECT_EQ(a->encoding(), 3);
}

// Source and target are the same object here, so the merge must not read items it has just
// appended: ten values have to become exactly twenty.
TEST(KllQuantileTest, MergeIntoItself) {
  std::mt19937_64 gen(2);
  auto q = MakeQuantile(gen);
  for (int64_t v = 1; v <= 10; ++v) q->Add(v);
  ASSERT_TRUE(q->MergeFromAggregator(*q));
  EXPECT_EQ(q->num_values(), 20);
  EXPECT_EQ(q->sketch().num_items(), 20);
  const AggregatorStateProto state = Serialized(*q);
  std::string expected;
  // Each value is expected as a single byte, sorted with equal values side by side: 01 01 02 02
  // and so on to 0a 0a.
  for (int v = 1; v <= 10; ++v) {
    expected += static_cast<char>(v);
    expected += static_cast<char>(v);
  }
  EXPECT_EQ(
      state.GetExtension(kll_quantiles_state).compactors(0).packed_values(),
      expected);
}

TEST(KllQuantileTest, MergeFromAggregatorOverflowChangesNothing) {
  std::mt19937_64 gen(3);
  auto big = MakeQuantile(gen);
  AggregatorStateProto state;
  state.set_type(KLL_QUANTILES);
  // A count this close to the limit can only come from a state. It claims maximum - 1 values while
  // carrying one item, the value 1.
  state.set_num_values(std::numeric_limits<int64_t>::max() - 1);
  state.set_value_type(4);
  auto* kll = state.MutableExtension(kll_quantiles_state);
  kll->set_k(4096);
  kll->set_inv_eps(1000);
  kll->set_min("\x01");
  kll->set_max("\x01");
  kll->add_compactors()->set_packed_values("\x01");
  ASSERT_TRUE(big->MergeFromProtoWithStatus(state).ok());
  auto small = MakeQuantile(gen);
  small->Add(1);
  small->Add(2);
  // Adding two values to maximum - 1 would exceed int64 by one.
  const absl::Status status = big->MergeFromAggregatorWithStatus(*small);
  EXPECT_EQ(status.code(), absl::StatusCode::kOutOfRange);
  EXPECT_FALSE(big->MergeFromAggregator(*small));
  EXPECT_EQ(big->num_values(), std::numeric_limits<int64_t>::max() - 1);
  // small holds a 2, so a maximum still at 1 shows the range was not touched before the refusal.
  EXPECT_EQ(big->max(), 1);
  // One more value still fits.
  EXPECT_TRUE(big->Add(3));
  // The previous add brought the count to the int64 maximum. The refused 4 must leave the maximum
  // at 3.
  EXPECT_FALSE(big->Add(4));
  EXPECT_EQ(big->max(), 3);
}

// The state counts no values, so the aggregator keeps its single value. Its compactor uses the
// delta run-length field, though, and that alone lifts the encoding from 1 to 3.
TEST(KllQuantileTest, MergeOfAnEmptyStateRaisesOnlyTheEncoding) {
  AggregatorStateProto state;
  state.set_type(KLL_QUANTILES);
  state.set_num_values(0);
  state.set_value_type(4);
  state.MutableExtension(kll_quantiles_state)
      ->add_compactors()
      ->set_delta_run_length_encoded_values("");
  ScriptedBitGen gen;
  auto q = MakeQuantile(gen);
  q->Add(4);
  ASSERT_TRUE(q->MergeFromProto(state));
  EXPECT_EQ(q->num_values(), 1);
  EXPECT_EQ(q->encoding(), 3);
}

TEST(KllQuantileTest, MergeOfAStateLowersPrecisionOnlyForSeveralLevels) {
  std::mt19937_64 gen(4);
  auto small = MakeQuantile(gen, 10);
  // Five values stay below the point where k 10 needs a second level, so merging them leaves the
  // target at k 4096.
  for (int64_t v = 0; v < 5; ++v) small->Add(v);  // one level
  auto q = MakeQuantile(gen);
  ASSERT_TRUE(q->MergeFromProtoWithStatus(Serialized(*small)).ok());
  EXPECT_EQ(q->sketch().k(), 4096);
  for (int64_t v = 0; v < 100; ++v) small->Add(v);  // several levels
  ASSERT_TRUE(q->MergeFromProtoWithStatus(Serialized(*small)).ok());
  EXPECT_EQ(q->sketch().k(), 10);
  // small keeps its first five values when it grows, so the second state carries 105 and the total
  // is 5 + 105 = 110.
  EXPECT_EQ(q->num_values(), 110);
}

TEST(KllQuantileTest, MergedSamplerKeepsTheWeight) {
  std::mt19937_64 gen(5);
  auto source = MakeQuantile(gen, 3);
  int64_t n = 0;
  // Adds until the source has a sampler with a partly collected item and a log capacity of at
  // least 4; k 3 keeps the levels small enough to get there. The null check comes first since the
  // later conditions dereference the sampler.
  do {
    source->Add(++n);
  } while (source->sketch().sampler() == nullptr ||
           source->sketch().sampler()->sampled_weight() == 0 ||
           source->sketch().sampler()->log_capacity() < 4);
  auto q = MakeQuantile(gen);
  ASSERT_TRUE(q->MergeFromProtoWithStatus(Serialized(*source)).ok());
  ASSERT_NE(q->sketch().sampler(), nullptr);
  // The merged sampler may be coarser than the source's but not finer. The values were 1 to n, so
  // both the count and the maximum must equal n.
  EXPECT_GE(q->sketch().sampler()->log_capacity(),
            source->sketch().sampler()->log_capacity());
  EXPECT_EQ(q->num_values(), n);
  EXPECT_EQ(q->max(), n);
}

TEST(KllQuantileTest, BooleanFormsLogTheirErrors) {
  ScriptedBitGen gen;
  auto q = MakeQuantile(gen);
  AggregatorStateProto wrong;
  wrong.set_type(VARIANCE);
  wrong.set_num_values(1);
  wrong.set_value_type(4);
  EXPECT_EQ(q->MergeFromProtoWithStatus(wrong).message(),
            "No kll quantiles state in proto.");

  // A full aggregator refuses every further value and merge.
  auto full = MakeQuantile(gen);
  // Starts from a valid empty state and raises its count to the int64 maximum, adding a range and
  // one item to go with that count.
  AggregatorStateProto huge = Serialized(*full);
  huge.set_num_values(std::numeric_limits<int64_t>::max());
  auto* kll = huge.MutableExtension(kll_quantiles_state);
  kll->set_min("\x01");
  kll->set_max("\x01");
  kll->add_compactors()->set_packed_values("\x01");
  ASSERT_TRUE(full->MergeFromProtoWithStatus(huge).ok());
  auto one = MakeQuantile(gen);
  ASSERT_TRUE(one->Add(1));

  const std::string overflow =
      "OUT_OF_RANGE: Trying to add an item to a KLL instance whose number of "
      "added items already reached its maximum value: 9223372036854775807";
  // Each row pairs a refused call with the start of the one error it must log. The lambdas capture
  // by reference, so they run while the aggregators above are alive.
  const struct {
    const char* name;
    std::function<bool()> call;
    std::string line_start;
  } kCases[] = {
      {"merge from proto", [&] { return q->MergeFromProto(wrong); },
       "Error merging from proto: INVALID_ARGUMENT: No kll quantiles state in "
       "proto."},
      {"serialize to null", [&] { return q->SerializeToProto(nullptr); },
       "Error serializing to proto: INVALID_ARGUMENT: aggregator_state is "
       "nullptr"},
      {"merge from aggregator", [&] { return full->MergeFromAggregator(*one); },
       "Error merging from aggregator: " + overflow},
      {"add", [&] { return full->Add(2); }, overflow},
      {"add with weight", [&] { return full->AddWithWeight(2, 3); }, overflow},
  };
  for (const auto& c : kCases) {
    // A new capture for each row, so the count of one covers that call alone. The assertion on the
    // size must precede the access to the first text.
    base_testing::ScopedLogCapture errors(absl::LogSeverityAtLeast::kError);
    EXPECT_FALSE(c.call()) << c.name;
    ASSERT_EQ(errors.Texts().size(), 1u) << c.name;
    EXPECT_EQ(errors.Texts()[0].substr(0, c.line_start.size()), c.line_start)
        << c.name;
  }
}

// Ranks read from the exported state stay within the error bound.
TEST(KllQuantileTest, RanksFromTheStateAreWithinEpsilon) {
  std::mt19937_64 gen(6);
  auto q = MakeQuantile(gen);
  const int n = 200000;
  std::vector<int64_t> values(n);
  std::uniform_int_distribution<int64_t> dist(-1000000, 1000000);
  for (int64_t& v : values) {
    v = dist(gen);
    ASSERT_TRUE(q->Add(v));
  }
  absl::StatusOr<internal::KllRanks> ranks =
      internal::KllRanks::FromState(Serialized(*q));
  ASSERT_TRUE(ranks.ok()) << ranks.status();
  std::sort(values.begin(), values.end());
  double worst = 0;
  // Checks every 97th value, 2062 of the 200000, to keep the test quick while still covering the
  // whole range.
  for (int i = 0; i < n; i += 97) {
    // upper_bound counts the values not above this one, so equal values share a rank: in 1, 3, 3,
    // 7 the rank of 3 is 3.
    const int64_t true_rank =
        std::upper_bound(values.begin(), values.end(), values[i]) -
        values.begin();
    // Each rank is divided by its own total, since the weight kept by the sketch need not equal n.
    const double error = std::abs(
        static_cast<double>(ranks->RankOf(values[i])) / ranks->total_weight() -
        static_cast<double>(true_rank) / n);
    worst = std::max(worst, error);
  }
  // The bound is one over the default inv_eps of 1000.
  EXPECT_LT(worst, 1.0 / 1000);
}

// Whatever the aggregator writes must be a state that a fresh aggregator of
// the options the state implies merges again.
void ExpectStateMergesIntoAFreshAggregator(const AggregatorStateProto& state) {
  absl::StatusOr<KLLQuantileOptions> options =
      KLLOptionsFromAggregatorState(state);
  ASSERT_TRUE(options.ok()) << options.status();
  absl::StatusOr<std::unique_ptr<Quantile>> fresh = Quantile::Create(*options);
  ASSERT_TRUE(fresh.ok()) << fresh.status();
  const absl::Status merged = (*fresh)->MergeFromProtoWithStatus(state);
  EXPECT_TRUE(merged.ok()) << merged;
}

// Like MakeQuantile, but with a chosen encoding, so that merges between different encodings can be
// set up. The same lifetime rule holds for `gen`.
std::unique_ptr<Quantile> MakeEncoded(std::mt19937_64& gen, int32_t k,
                                      int32_t encoding) {
  KLLQuantileOptions options;
  options.k = k;
  options.encoding = encoding;
  options.random_source = gen;
  absl::StatusOr<std::unique_ptr<Quantile>> q = Quantile::Create(options);
  EXPECT_TRUE(q.ok()) << q.status();
  return *std::move(q);
}

// A full-k aggregator of equal values merged with a smaller-k sketch takes
// the smaller k; its levels must then fit that k, or its run-length state
// holds runs longer than a reader of that k accepts.
TEST(KllQuantileTest, MergeThatLowersKFitsTheLevelsToTheNewK) {
  std::mt19937_64 gen(11);
  auto big = MakeEncoded(gen, 4096, 1);
  for (int i = 0; i < 4000; ++i) ASSERT_TRUE(big->Add(42));
  auto small = MakeEncoded(gen, 200, 3);
  for (int i = 0; i < 1000; ++i) ASSERT_TRUE(small->Add(42));
  const AggregatorStateProto small_state = Serialized(*small);
  // Guards the setup: a state with one level would not lower the target's k, and the test would
  // then check nothing.
  ASSERT_GT(small_state.GetExtension(kll_quantiles_state).compactors_size(), 1);

  ASSERT_TRUE(big->MergeFromProtoWithStatus(small_state).ok());
  EXPECT_EQ(big->sketch().k(), 200);
  // After k drops to 200 the levels must have been compacted to fit. The items shrink, but the
  // count stays 4000 + 1000 = 5000.
  EXPECT_LT(big->sketch().num_items(), big->sketch().total_capacity());
  EXPECT_EQ(big->num_values(), 5000);
  ExpectStateMergesIntoAFreshAggregator(Serialized(*big));

  // The same through an aggregator merge.
  auto other_big = MakeEncoded(gen, 4096, 1);
  for (int i = 0; i < 4000; ++i) ASSERT_TRUE(other_big->Add(42));
  ASSERT_TRUE(other_big->MergeFromAggregatorWithStatus(*small).ok());
  ExpectStateMergesIntoAFreshAggregator(Serialized(*other_big));
}

// A state with a count, a single item and an empty top level: in a small-k
// aggregator the sampler's growth may compact that item away. The merge is
// then refused as a whole rather than leave a count without items.
TEST(KllQuantileTest, MergeNeverEndsWithACountAndNoItems) {
  AggregatorStateProto state;
  state.set_type(KLL_QUANTILES);
  state.set_num_values(40);
  state.set_value_type(4);
  KllQuantilesStateProto* kll = state.MutableExtension(kll_quantiles_state);
  kll->set_k(3);
  kll->set_inv_eps(1000);
  kll->set_min("\x07");
  kll->set_max("\x07");
  kll->add_compactors()->set_packed_values("\x07");
  kll->add_compactors()->set_packed_values("");
  int refused = 0;
  // Whether the item survives depends on a coin, so many seeds are tried and both outcomes are
  // checked. A merge that succeeds must keep an item and write a readable state; a refused one
  // must leave the count at 0.
  for (uint64_t seed = 0; seed < 32; ++seed) {
    std::mt19937_64 gen(seed);
    auto q = MakeEncoded(gen, 3, 1);
    const absl::Status status = q->MergeFromProtoWithStatus(state);
    if (status.ok()) {
      EXPECT_GT(q->sketch().num_items(), 0) << seed;
      ExpectStateMergesIntoAFreshAggregator(Serialized(*q));
    } else {
      ++refused;
      EXPECT_EQ(
          std::string(status.message()),
          "Merging would leave no items in the compactors for num_values=40.");
      EXPECT_EQ(q->num_values(), 0);
    }
  }
  EXPECT_GT(refused, 0);  // the coin drops the item for some seeds
}

// Items high enough that their weights add up past 2^63: the ranks are
// refused instead of summed in an overflowing integer.
TEST(KllQuantileTest, RanksOfAStateWhoseWeightsOverflowAreRefused) {
  AggregatorStateProto state;
  state.set_type(KLL_QUANTILES);
  state.set_num_values(int64_t{1} << 62);
  state.set_value_type(4);
  KllQuantilesStateProto* kll = state.MutableExtension(kll_quantiles_state);
  kll->set_k(3);
  kll->set_inv_eps(1000);
  kll->set_min("\x01");
  kll->set_max("\x04");
  // Sixty-one empty levels put the four items at level 61, where each one stands for 2^61 values.
  // Their sum, 4 * 2^61 = 2^63, is one more than int64 can hold.
  for (int i = 0; i < 61; ++i) kll->add_compactors()->set_packed_values("");
  kll->add_compactors()->set_packed_values("\x01\x02\x03\x04");
  absl::StatusOr<internal::KllRanks> ranks =
      internal::KllRanks::FromState(state);
  EXPECT_EQ(ranks.status().code(), absl::StatusCode::kInvalidArgument);
}

// Sketches of many shapes, grown by adds and by merges of both kinds with
// other k and encodings: every state written merges into a fresh
// aggregator of its own options.
TEST(KllQuantileTest, EveryWrittenStateMergesIntoAFreshAggregator) {
  std::mt19937_64 gen(3);
  for (int trial = 0; trial < 200; ++trial) {
    SCOPED_TRACE(trial);
    std::unique_ptr<Quantile> acc;
    const int parts = 1 + static_cast<int>(gen() % 4);
    for (int p = 0; p < parts; ++p) {
      // Even trials use k from 3 to 14, which forces many levels and samplers; odd ones go up to
      // 402.
      const int32_t k =
          3 + static_cast<int32_t>(gen() % (trial % 2 == 0 ? 12 : 400));
      auto q = MakeEncoded(gen, k, 1 + static_cast<int32_t>(gen() % 3));
      // n may be 0, so empty aggregators take part in the merges too. Every seventh trial allows
      // up to 49999 values.
      const int64_t n =
          static_cast<int64_t>(gen() % (trial % 7 == 0 ? 50000 : 3000));
      const int kind = static_cast<int>(gen() % 3);
      for (int64_t i = 0; i < n; ++i) {
        // The three kinds are one repeated value, many duplicates among 0 to 49, and mostly
        // distinct large values. The shift clears the top bit, so the result fits int64_t without
        // turning negative.
        ASSERT_TRUE(q->Add(kind == 0   ? 9
                           : kind == 1 ? static_cast<int64_t>(gen() % 50)
                                       : static_cast<int64_t>(gen() >> 1)));
      }
      // The first aggregator becomes the accumulator; later ones are merged into it as an object
      // or as a state, by coin toss.
      if (acc == nullptr) {
        acc = std::move(q);
      } else if (gen() % 2 == 0) {
        ASSERT_TRUE(acc->MergeFromAggregatorWithStatus(*q).ok());
      } else {
        ASSERT_TRUE(acc->MergeFromProtoWithStatus(Serialized(*q)).ok());
      }
    }
    ExpectStateMergesIntoAFreshAggregator(Serialized(*acc));
  }
}

}  // namespace
}  // namespace aggregation
}  // namespace sumora
