// KLL quantile aggregator over int64 values.
//
// Summarises the distribution of a stream of int64 values in a KLL sketch
// (internal/kll-sketch.h): with the default options (inv_eps 1000,
// inv_delta 100000, so k = 4096) every rank read from the sketch is within
// 1/1000 of the value count of the true rank, except with probability
// 1/100000, in about 12000 items however many values were added. Serialized
// with the packed encoding that is about items x varint length: under 100 KB
// while the values stay below 2^56; 63-bit or negative values take about
// 105 KB. It also counts the values and keeps the smallest and
// the largest.
//
//   auto quantiles = KLLQuantile<int64_t, DefaultOps<int64_t>>::Create({});
//   (*quantiles)->Add(17);
//   AggregatorStateProto state;
//   (*quantiles)->SerializeToProto(&state);   // type KLL_QUANTILES
//
// The aggregator answers no quantile queries itself: its state, written into
// an AggregatorStateProto with the kll_quantiles_state extension, is what
// leaves the process, and what another aggregator merges back.
//
// Merges are all or nothing: a merge that is refused, at any stage, leaves
// the count, range, encoding and sketch as they were. States from outside
// the process are decoded as hostile input (internal/kll-state-codec.h). A
// merge is also refused when its result could not be written as a state
// that the decoder accepts: no items left for a count, or more items, levels
// or sampler than the count explains. So every state the aggregator writes
// decodes and merges again.
#ifndef SUMORA_AGGREGATION_PUBLIC_KLL_QUANTILE_H_
#define SUMORA_AGGREGATION_PUBLIC_KLL_QUANTILE_H_

#include <cstdint>
#include <memory>

#include "absl/base/optimization.h"
#include "absl/status/status.h"
#include "absl/status/statusor.h"
#include "sumora/aggregation/internal/kll-sketch.h"
#include "sumora/aggregation/proto/aggregator.pb.h"
#include "sumora/aggregation/public/aggregator.h"
#include "sumora/aggregation/public/default-ops.h"
#include "sumora/aggregation/public/kll-quantile-options.h"

namespace sumora {
namespace aggregation {

template <typename T, typename O>
class KLLQuantile;

template <>
class KLLQuantile<int64_t, DefaultOps<int64_t>> final
    : public WeightedAggregator<int64_t, int, EmptyResult,
                                KLLQuantile<int64_t, DefaultOps<int64_t>>> {
 public:
  // INVALID_ARGUMENT "k must be >= 0" for a negative k, otherwise the
  // errors of the k derivation.
  static absl::StatusOr<std::unique_ptr<KLLQuantile>> Create(
      const KLLQuantileOptions& options);

  // Empties the count and the sketch (which starts again with one level) and
  // sets the value type to INT64. The range and the encoding stay.
  void Reset() override;

  bool MergeFromProto(const AggregatorStateProto& state) override;
  absl::Status MergeFromProtoWithStatus(
      const AggregatorStateProto& state) override;
  bool SerializeToProto(AggregatorStateProto* state) override;
  absl::Status SerializeToProtoWithStatus(AggregatorStateProto* state) override;
  int64_t MemoryUsage() override;

  bool Add(const int64_t& value) override;
  // Merging an aggregator into itself merges a copy of it.
  bool MergeFromAggregator(const KLLQuantile& other) override;
  absl::Status MergeFromAggregatorWithStatus(const KLLQuantile& other) override;
  // An empty message: the sketch answers no summary statistics.
  AggregatorStatsProto GetStatsProto() override;
  std::unique_ptr<AggregatorResultIterator<int64_t>> GetResultIterator()
      override;
  const EmptyResult& Result() override;
  bool AddWithWeight(const int64_t& value, int weight) override;

  absl::Status AddImpl(int64_t value) {
    int64_t total;
    if (ABSL_PREDICT_FALSE(__builtin_add_overflow(num_values_, 1, &total))) {
      return CapacityError();
    }
    const absl::Status status = sketch_.Add(value);
    if (ABSL_PREDICT_FALSE(!status.ok())) return AddFailed(status);
    ExtendRange(value, value);
    num_values_ = total;
    return absl::OkStatus();
  }
  absl::Status AddWithWeightImpl(int64_t value, int64_t weight);

  // num_values_ + n, or OUT_OF_RANGE when that does not fit into int64.
  absl::StatusOr<int64_t> CheckAddCapacity(int64_t n) const;

  int64_t num_values() const { return num_values_; }
  int64_t min() const { return min_; }
  int64_t max() const { return max_; }
  int32_t value_type() const { return value_type_; }
  int32_t encoding() const { return encoding_; }
  const internal::KLLSketch& sketch() const { return sketch_; }

 private:
  KLLQuantile(internal::KLLSketch sketch, int32_t encoding);

  void ExtendRange(int64_t lo, int64_t hi) {
    if (num_values_ == 0) {
      min_ = lo;
      max_ = hi;
    } else {
      if (lo < min_) min_ = lo;
      if (hi > max_) max_ = hi;
    }
  }
  static absl::Status CapacityError();
  static absl::Status AddFailed(const absl::Status& status);

  // The sketch stage of a merge, undone when it fails.
  struct Undo;
  Undo SaveForUndo() const;
  void RestoreFrom(Undo undo);
  // Whether the merged sketch could be written as a state the decoder takes.
  absl::Status CheckMergedShape() const;

  DefaultOps<int64_t> ops_;
  int64_t min_ = 0;
  int64_t max_ = 0;
  int64_t num_values_ = 0;
  int32_t value_type_ = DefaultOpsType::INT64;
  int32_t encoding_;
  internal::KLLSketch sketch_;
};

// The options that a KLL state implies, for making an aggregator that can
// merge it: the state's inv_eps and k (not checked here), inv_delta 100000,
// and the encoding of its first level (diff-encoded 2, run-length forms 3,
// anything else 1). INVALID_ARGUMENT for a state of another type or without
// the kll_quantiles_state extension.
absl::StatusOr<KLLQuantileOptions> KLLOptionsFromAggregatorState(
    const AggregatorStateProto& state);

}  // namespace aggregation
}  // namespace sumora

#endif  // SUMORA_AGGREGATION_PUBLIC_KLL_QUANTILE_H_
