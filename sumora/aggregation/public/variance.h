// Count, mean and variance of a stream of doubles.
//
// Keeps the count, the running mean and the sum of squared deviations from
// the mean ("scaled variance"), updated with Welford's method so that long
// streams of nearby values keep their precision, and merged pairwise with the
// parallel formula. The state travels as an `AggregatorStateProto` of type
// VARIANCE with the `variance_state` extension {mean, scaled_variance}.
//
//   Variance v;
//   for (double x : {1.0, 2.0, 3.0, 4.0}) v.Add(x);
//   v.Result();   // 5/3, the sample variance
//
// The arithmetic is fixed (order of operations, no fused multiply-add: the
// library is built with floating-point contraction off), so states are
// bit-identical wherever they are computed.
#ifndef SUMORA_AGGREGATION_PUBLIC_VARIANCE_H_
#define SUMORA_AGGREGATION_PUBLIC_VARIANCE_H_

#include <cstdint>
#include <memory>

#include "sumora/aggregation/proto/aggregator.pb.h"
#include "sumora/aggregation/public/aggregator.h"

namespace sumora {
namespace aggregation {

class Variance : public Aggregator<double, double, Variance> {
 public:
  Variance() = default;

  void Reset() override;
  // Accepts only a VARIANCE state with encoding_version 1 (or absent), a
  // non-negative num_values and the variance_state extension, and only when
  // the merged count fits into int64; otherwise answers false, changing
  // nothing and logging nothing.
  bool MergeFromProto(const AggregatorStateProto& state) override;
  // False only for a null target.
  bool SerializeToProto(AggregatorStateProto* state) override;
  int64_t MemoryUsage() override;

  // Always true.
  bool Add(const double& x) override;
  // True unless the merged count would not fit into int64. Merging an
  // aggregator into itself doubles its count.
  bool MergeFromAggregator(const Variance& other) override;
  // num_values and the variance_stats extension {mean, variance}.
  AggregatorStatsProto GetStatsProto() override;
  std::unique_ptr<AggregatorResultIterator<double>> GetResultIterator()
      override;
  // The sample variance: scaled variance / (count - 1), or 0 below two
  // values.
  const double& Result() override;

  int64_t count() const { return count_; }
  double mean() const { return mean_; }
  double scaled_variance() const { return scaled_variance_; }

 private:
  bool MergeParts(int64_t count, double mean, double scaled_variance);

  int64_t count_ = 0;
  double mean_ = 0;
  double scaled_variance_ = 0;
  double variance_ = 0;  // the value Result() last computed
};

}  // namespace aggregation
}  // namespace sumora

#endif  // SUMORA_AGGREGATION_PUBLIC_VARIANCE_H_
