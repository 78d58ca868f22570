// Ranks read back from a serialized KLL state.
//
// A state's items stand for 2^i values each in level i, and the sampled item
// for its sampled weight. Sorted by value, with their weights accumulated,
// they give the estimated rank of any value: the weight of the items at or
// below it. Tests and benchmarks use this to measure the sketch's rank error
// exactly as a consumer of the exported state would see it.
#ifndef SUMORA_AGGREGATION_INTERNAL_KLL_RANKS_H_
#define SUMORA_AGGREGATION_INTERNAL_KLL_RANKS_H_

#include <cstdint>
#include <vector>

#include "absl/status/statusor.h"
#include "sumora/aggregation/proto/aggregator.pb.h"

namespace sumora {
namespace aggregation {
namespace internal {

class KllRanks {
 public:
  // Decodes `state` (with the checks of a merge).
  static absl::StatusOr<KllRanks> FromState(const AggregatorStateProto& state);

  // Total weight of the items; about the state's num_values.
  int64_t total_weight() const {
    return cumulative_.empty() ? 0 : cumulative_.back();
  }
  // Weight of the items at or below `value`.
  int64_t RankOf(int64_t value) const;

 private:
  std::vector<int64_t> values_;      // ascending
  std::vector<int64_t> cumulative_;  // weight of values_[0..i]
};

}  // namespace internal
}  // namespace aggregation
}  // namespace sumora

#endif  // SUMORA_AGGREGATION_INTERNAL_KLL_RANKS_H_
