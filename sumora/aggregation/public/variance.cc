/*
 * Keeps a running count, mean and sum of squared deviations, so a variance is available without
 * storing the values. Merging an aggregator and merging a state both go through MergeParts.
 */
#include "sumora/aggregation/public/variance.h"

#include "sumora/aggregation/proto/variance.pb.h"

namespace sumora {
namespace aggregation {

void Variance::Reset() {
  count_ = 0;
  mean_ = 0;
  scaled_variance_ = 0;
}

// Adding 2 and then 4 gives mean 3 and a squared sum of (4 - 3) * (4 - 2) = 2. The update needs
// the distance to both the old and the new mean, so delta is taken before mean_ changes.
bool Variance::Add(const double& x) {
  ++count_;
  const double delta = x - mean_;
  mean_ = delta / static_cast<double>(count_) + mean_;
  scaled_variance_ = (x - mean_) * delta + scaled_variance_;
  return true;
}

bool Variance::MergeParts(int64_t nb, double mb, double sb) {
  // Read everything before writing: `other` may be this object.
  const int64_t na = count_;
  const double ma = mean_;
  const double sa = scaled_variance_;
  int64_t n;
  // Checked before the members are written, so an overflowing merge leaves them as they were.
  if (__builtin_add_overflow(na, nb, &n)) return false;
  // Two empty sides would otherwise divide by zero.
  if (n == 0) return true;
  const double dna = static_cast<double>(na);
  const double dnb = static_cast<double>(nb);
  const double dn = static_cast<double>(n);
  mean_ = (ma * dna + mb * dnb) / dn;
  // The first term accounts for the distance between the two means.
  scaled_variance_ = (mb - ma) * (mb - ma) * dna * dnb / dn + sb + sa;
  count_ = n;
  return true;
}

bool Variance::MergeFromAggregator(const Variance& other) {
  return MergeParts(other.count_, other.mean_, other.scaled_variance_);
}

bool Variance::MergeFromProto(const AggregatorStateProto& state) {
  if (state.encoding_version() != 1 || state.type() != VARIANCE ||
      state.num_values() < 0 || !state.HasExtension(variance_state)) {
    return false;
  }
  const VarianceStateProto& v = state.GetExtension(variance_state);
  return MergeParts(state.num_values(), v.mean(), v.scaled_variance());
}

bool Variance::SerializeToProto(AggregatorStateProto* state) {
  if (state == nullptr) return false;
  state->Clear();
  state->set_type(VARIANCE);
  state->set_num_values(count_);
  VarianceStateProto* v = state->MutableExtension(variance_state);
  v->set_mean(mean_);
  v->set_scaled_variance(scaled_variance_);
  return true;
}

int64_t Variance::MemoryUsage() { return sizeof(*this); }

AggregatorStatsProto Variance::GetStatsProto() {
  AggregatorStatsProto stats;
  stats.set_num_values(count_);
  VarianceStatsProto* v = stats.MutableExtension(variance_stats);
  v->set_mean(mean_);
  v->set_variance(Result());
  return stats;
}

std::unique_ptr<AggregatorResultIterator<double>>
Variance::GetResultIterator() {
  return std::make_unique<internal::EmptyResultIterator<double, int>>();
}

const double& Variance::Result() {
  // Divides by n - 1, so fewer than two values give 0. The result is stored in a member because a
  // reference is returned; the next call overwrites it.
  variance_ =
      count_ < 2 ? 0.0 : scaled_variance_ / static_cast<double>(count_ - 1);
  return variance_;
}

}  // namespace aggregation
}  // namespace sumora
