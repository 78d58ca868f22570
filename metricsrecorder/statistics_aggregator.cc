/*
 * Keeps a quantile sketch, a variance aggregator and a plain counter in step for one key. Add and
 * MergeFrom let the sketch go first, because it can refuse, and touch the other two only after it
 * accepts. ToStatisticsProto serializes both aggregators and compares their counts with the
 * counter before handing out a result.
 */
#include "metricsrecorder/statistics_aggregator.h"

#include <utility>

#include "absl/strings/str_cat.h"
#include "base/logging/log.h"
#include "sumora/aggregation/proto/aggregator.pb.h"
#include "sumora/aggregation/proto/variance.pb.h"
#include "util/status/status_builder.h"

namespace orrery {
namespace games {
namespace metricsrecorder {

using sumora::aggregation::AggregatorStateProto;
using sumora::aggregation::KLLQuantileOptions;

absl::StatusOr<std::unique_ptr<StatisticsAggregator>>
StatisticsAggregator::Create(const KLLQuantileOptions& options) {
  absl::StatusOr<std::unique_ptr<Quantiles>> quantiles =
      Quantiles::Create(options);
  if (!quantiles.ok()) return quantiles.status();
  // The constructor is private, so std::make_unique cannot reach it and the object is created with
  // new.
  return std::unique_ptr<StatisticsAggregator>(
      new StatisticsAggregator(*std::move(quantiles)));
}

StatisticsAggregator::StatisticsAggregator(std::unique_ptr<Quantiles> quantiles)
    : quantile_aggregator_(std::move(quantiles)),
      variance_aggregator_(std::make_unique<sumora::aggregation::Variance>()) {}

void StatisticsAggregator::Add(int64_t value) {
  // The sketch logs why it refused; keeping the value out of the other two
  // keeps the three counts equal, so the key still exports.
  if (!quantile_aggregator_->Add(value)) return;
  // A double holds every integer exactly only up to 2^53; larger values may be rounded for the
  // mean and variance, while the sketch receives the full int64.
  variance_aggregator_->Add(static_cast<double>(value));
  ++tracked_count_;
}

absl::Status StatisticsAggregator::MergeFrom(StatisticsProto statistics) {
  const int64_t n = statistics.num_values();
  // Everything that could refuse the merge half-way is checked first: the
  // sketch's merge is all or nothing by itself, and with these checks passed
  // the variance merge cannot refuse its state.
  if (n < 0) {
    return util::StatusBuilder(
        absl::InvalidArgumentError(absl::StrCat(
            "Statistics num_values must be non-negative but was ", n)),
        UTIL_LOC);
  }
  // An absent kll_sketch reads as a default message with count 0. Statistics with n = 2 and no
  // sketch therefore stop here, while n = 0 without a sketch goes on to the sketch's own checks.
  if (statistics.kll_sketch().num_values() != n) {
    return util::StatusBuilder(absl::InvalidArgumentError(absl::StrCat(
                                   "Statistics num_values (= ", n,
                                   ") did not match kll_sketch num_values = ",
                                   statistics.kll_sketch().num_values())),
                               UTIL_LOC);
  }
  int64_t total;
  // Since n is not negative here, only the upper limit can be passed. The sum waits in a local and
  // is stored at the very end, so an early return leaves the counter alone.
  if (__builtin_add_overflow(tracked_count_, n, &total)) {
    return util::StatusBuilder(
        absl::OutOfRangeError(absl::StrCat(
            "Merging ", n, " values would overflow the tracked num_values = ",
            tracked_count_)),
        UTIL_LOC);
  }

  absl::Status status =
      quantile_aggregator_->MergeFromProtoWithStatus(statistics.kll_sketch());
  if (!status.ok()) return util::StatusBuilder(std::move(status), UTIL_LOC);

  // The statistics carry the variance part as bare fields, but the aggregator takes an
  // AggregatorStateProto, so they are wrapped in one with the same count n that the sketch was
  // checked against.
  AggregatorStateProto variance_state;
  variance_state.set_type(sumora::aggregation::VARIANCE);
  variance_state.set_num_values(n);
  sumora::aggregation::VarianceStateProto* v =
      variance_state.MutableExtension(sumora::aggregation::variance_state);
  v->set_mean(statistics.mean());
  v->set_scaled_variance(statistics.scaled_variance());
  status = variance_aggregator_->MergeFromProtoWithStatus(variance_state);
  if (!status.ok()) return util::StatusBuilder(std::move(status), UTIL_LOC);

  tracked_count_ = total;
  return absl::OkStatus();
}

absl::StatusOr<StatisticsProto> StatisticsAggregator::ToStatisticsProto()
    const {
  StatisticsProto result;
  result.set_num_values(tracked_count_);

  AggregatorStateProto variance_state;
  if (!variance_aggregator_->SerializeToProto(&variance_state)) {
    return absl::InternalError("Could not extract variance aggregator state");
  }
  if (variance_state.type() != sumora::aggregation::VARIANCE) {
    return absl::InternalError(
        absl::StrCat("Variance aggregator state was invalid, type: ",
                     static_cast<int>(variance_state.type())));
  }
  // Each aggregator counts for itself, so a mismatch is a disagreement inside this object rather
  // than bad caller input, hence INTERNAL.
  if (variance_state.num_values() != tracked_count_) {
    return absl::InternalError(absl::StrCat(
        "Variance aggregator state (num_values = ", variance_state.num_values(),
        ") did not match tracked num_values = ", tracked_count_));
  }
  const sumora::aggregation::VarianceStateProto& v =
      variance_state.GetExtension(sumora::aggregation::variance_state);
  result.set_mean(v.mean());
  result.set_scaled_variance(v.scaled_variance());

  // The sketch is serialized straight into the result; if a check below fails, the partly filled
  // result is dropped and the caller gets only the error.
  AggregatorStateProto* sketch = result.mutable_kll_sketch();
  if (!quantile_aggregator_->SerializeToProto(sketch)) {
    return absl::InternalError("Could not extract quantile aggregator state");
  }
  if (sketch->type() != sumora::aggregation::KLL_QUANTILES) {
    return absl::InternalError(
        absl::StrCat("Quantile aggregator state was invalid, type: ",
                     static_cast<int>(sketch->type())));
  }
  if (sketch->num_values() != tracked_count_) {
    return absl::InternalError(absl::StrCat(
        "Quantile aggregator state (num_values = ", sketch->num_values(),
        ") did not match tracked num_values = ", tracked_count_));
  }
  return result;
}

}  // namespace metricsrecorder
}  // namespace games
}  // namespace orrery
