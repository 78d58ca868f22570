/*
 * Tests the default status calls with an aggregator whose boolean answers are fixed, and the lazy
 * aggregator with a real Variance behind its factory. A counter in the factory shows when an
 * aggregator is made, and the serialized count shows whether each state was merged exactly once.
 */
#include "sumora/aggregation/public/serializable-aggregator.h"

#include <memory>
#include <string>
#include <vector>

#include "base/testing/log_capture.h"
#include "gtest/gtest.h"
#include "sumora/aggregation/public/aggregator.h"
#include "sumora/aggregation/public/variance.h"

namespace sumora {
namespace aggregation {
namespace {

// An aggregator whose boolean operations answer as told.
class Scripted final : public Aggregator<int64_t, int64_t, Scripted> {
 public:
  // Only the boolean forms are overridden, so the status forms called in the test are the
  // inherited defaults, and one flag decides what they all report.
  explicit Scripted(bool answer) : answer_(answer) {}
  void Reset() override {}
  bool MergeFromProto(const AggregatorStateProto&) override { return answer_; }
  bool SerializeToProto(AggregatorStateProto*) override { return answer_; }
  int64_t MemoryUsage() override { return 1; }
  bool Add(const int64_t&) override { return answer_; }
  bool MergeFromAggregator(const Scripted&) override { return answer_; }
  AggregatorStatsProto GetStatsProto() override { return {}; }
  std::unique_ptr<AggregatorResultIterator<int64_t>> GetResultIterator()
      override {
    return nullptr;
  }
  const int64_t& Result() override { return result_; }

 private:
  bool answer_;
  int64_t result_ = 0;
};

TEST(SerializableAggregatorTest, DefaultsTurnFalseIntoInternalErrors) {
  Scripted no(false);
  AggregatorStateProto state;
  const absl::Status merge = no.MergeFromProtoWithStatus(state);
  EXPECT_EQ(merge.code(), absl::StatusCode::kInternal);
  EXPECT_EQ(merge.message(), "MergeFromProto returned false; see ERROR log");
  const absl::Status serialize = no.SerializeToProtoWithStatus(&state);
  EXPECT_EQ(serialize.code(), absl::StatusCode::kInternal);
  EXPECT_EQ(serialize.message(),
            "SerializeToProto returned false; see ERROR log");
  // Passing the object to itself is harmless because the override ignores its argument.
  const absl::Status aggregate = no.MergeFromAggregatorWithStatus(no);
  EXPECT_EQ(aggregate.code(), absl::StatusCode::kInternal);
  EXPECT_EQ(aggregate.message(),
            "MergeFromAggregator returned false; see ERROR log");

  Scripted yes(true);
  EXPECT_TRUE(yes.MergeFromProtoWithStatus(state).ok());
  EXPECT_TRUE(yes.SerializeToProtoWithStatus(&state).ok());
  EXPECT_TRUE(yes.MergeFromAggregatorWithStatus(yes).ok());
}

// Builds the state of the n values 0, 1, up to n - 1; the tests below rely on its count alone.
AggregatorStateProto VarianceOf(int64_t n) {
  Variance v;
  for (int64_t i = 0; i < n; ++i) v.Add(static_cast<double>(i));
  AggregatorStateProto state;
  v.SerializeToProto(&state);
  return state;
}

TEST(SerializableAggregatorTest, LazyAggregatorIsMadeFromTheFirstState) {
  // Goes up only after the type check, so a rejected state does not count as a creation.
  int made = 0;
  auto lazy = NewLazySerializableAggregator(
      [&made](const AggregatorStateProto& state)
          -> absl::StatusOr<std::unique_ptr<SerializableAggregator>> {
        if (state.type() != VARIANCE) {
          return absl::InvalidArgumentError("not a variance state");
        }
        ++made;
        auto v = std::make_unique<Variance>();
        // The factory must merge the state itself, because the lazy aggregator does not pass it on
        // after creation.
        if (!v->MergeFromProto(state)) return absl::InternalError("merge");
        return std::unique_ptr<SerializableAggregator>(std::move(v));
      });
  AggregatorStateProto out;
  EXPECT_FALSE(lazy->SerializeToProto(&out));
  // Taken while no inner aggregator exists, as the baseline for the memory check after the merges.
  const int64_t bare = lazy->MemoryUsage();

  AggregatorStateProto kll;
  kll.set_type(KLL_QUANTILES);
  kll.set_num_values(0);
  {
    base_testing::ScopedLogCapture errors(absl::LogSeverityAtLeast::kError);
    EXPECT_FALSE(lazy->MergeFromProto(kll));
    ASSERT_EQ(errors.Texts().size(), 1u);
    EXPECT_EQ(errors.Texts()[0],
              "Error creating aggregator from proto: INVALID_ARGUMENT: not a "
              "variance state");
  }
  // The rejected state left nothing behind, so the next merge asks the factory again.
  EXPECT_EQ(made, 0);

  ASSERT_TRUE(lazy->MergeFromProto(VarianceOf(3)));
  ASSERT_TRUE(lazy->MergeFromProto(VarianceOf(2)));
  EXPECT_EQ(made, 1);
  ASSERT_TRUE(lazy->SerializeToProto(&out));
  // 3 + 2 = 5: the first state was counted once, by the factory, and the second was merged into
  // the same aggregator.
  EXPECT_EQ(out.num_values(), 5);
  EXPECT_EQ(lazy->MemoryUsage(), bare + static_cast<int64_t>(sizeof(Variance)));

  lazy->Reset();
  // Reset drops the inner aggregator instead of emptying it, so there is nothing to serialize
  // until the next merge makes a second one.
  EXPECT_FALSE(lazy->SerializeToProto(&out));
  ASSERT_TRUE(lazy->MergeFromProto(VarianceOf(1)));
  EXPECT_EQ(made, 2);
}

}  // namespace
}  // namespace aggregation
}  // namespace sumora
