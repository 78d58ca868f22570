// Per-key statistics of a summarized metric.
//
// Folds every value into a KLL quantile aggregator over int64 and a
// count/mean/variance aggregator, and counts the values itself. The three
// counts always agree: every value goes into all three, every merge adds the
// same count to all three, and `ToStatisticsProto` checks that they still
// agree before it writes the key out.
//
//   auto stats = StatisticsAggregator::Create(KLLQuantileOptions());
//   (*stats)->Add(1); (*stats)->Add(2); (*stats)->Add(3);
//   StatisticsProto out = *(*stats)->ToStatisticsProto();
//   // num_values 3, mean 2, scaled_variance 2, kll_sketch of type 113
//
// `MergeFrom` takes statistics that a host aggregated itself. It is all or
// nothing: a refused merge leaves the key's earlier data exactly as it was,
// so a caller may keep the key after a failure.
//
// No locks: the owning queue's lock guards every call.
#ifndef METRICSRECORDER_STATISTICS_AGGREGATOR_H_
#define METRICSRECORDER_STATISTICS_AGGREGATOR_H_

#include <cstdint>
#include <memory>

#include "absl/status/status.h"
#include "absl/status/statusor.h"
#include "metricsrecorder/statistics.pb.h"
#include "sumora/aggregation/public/kll-quantile.h"
#include "sumora/aggregation/public/variance.h"

namespace orrery {
namespace games {
namespace metricsrecorder {

class StatisticsAggregator {
 public:
  using Quantiles = sumora::aggregation::KLLQuantile<
      int64_t, sumora::aggregation::DefaultOps<int64_t>>;

  // Fails with the sketch's error when the options are refused (only
  // options read from a host's state can be).
  static absl::StatusOr<std::unique_ptr<StatisticsAggregator>> Create(
      const sumora::aggregation::KLLQuantileOptions& options);

  StatisticsAggregator(const StatisticsAggregator&) = delete;
  StatisticsAggregator& operator=(const StatisticsAggregator&) = delete;

  // Adds one value to the sketch, the variance and the count. A value the
  // sketch refuses (it is full: 2^63 values) is logged and left out of all
  // three.
  void Add(int64_t value);

  // Merges host statistics: the sketch state `kll_sketch` (an empty state
  // when absent) and {num_values, mean, scaled_variance}. Refused, changing
  // nothing, when num_values is negative, differs from the sketch's count or
  // would overflow the count, or when the sketch refuses its state.
  absl::Status MergeFrom(StatisticsProto statistics);

  // All four fields; INTERNAL when the aggregators cannot be written or
  // their counts disagree with the tracked count.
  absl::StatusOr<StatisticsProto> ToStatisticsProto() const;

  // Values added plus counts merged.
  int64_t num_values() const { return tracked_count_; }

 private:
  StatisticsAggregator(std::unique_ptr<Quantiles> quantiles);

  std::unique_ptr<Quantiles> quantile_aggregator_;
  std::unique_ptr<sumora::aggregation::Variance> variance_aggregator_;
  int64_t tracked_count_ = 0;
};

}  // namespace metricsrecorder
}  // namespace games
}  // namespace orrery

#endif  // METRICSRECORDER_STATISTICS_AGGREGATOR_H_
