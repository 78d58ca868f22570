/*
 * Flattens a decoded KLL state into items with weights, sorts them by value and keeps running
 * sums, so that a rank is one binary search. FromState fills both vectors in step, and RankOf
 * relies on their equal length and order.
 */
#include "sumora/aggregation/internal/kll-ranks.h"

#include <algorithm>
#include <utility>

#include "sumora/aggregation/internal/kll-state-codec.h"
#include "util/status/status_macros.h"

namespace sumora {
namespace aggregation {
namespace internal {

absl::StatusOr<KllRanks> KllRanks::FromState(
    const AggregatorStateProto& state) {
  DecodedKllState decoded;
  RETURN_IF_ERROR(DecodeKllState(state, &decoded));
  std::vector<std::pair<int64_t, int64_t>> items;
  for (size_t i = 0; i < decoded.levels.size(); ++i) {
    for (int64_t v : decoded.levels[i]) {
      items.emplace_back(v, int64_t{1} << i);
    }
  }
  if (decoded.sampled_weight > 0) {
    items.emplace_back(decoded.sampled_item, decoded.sampled_weight);
  }
  std::sort(items.begin(), items.end());
  KllRanks ranks;
  ranks.values_.reserve(items.size());
  ranks.cumulative_.reserve(items.size());
  int64_t sum = 0;
  for (const auto& [value, weight] : items) {
    if (__builtin_add_overflow(sum, weight, &sum)) {
      return absl::InvalidArgumentError(
          "The weights of the state's items add up past 2^63.");
    }
    ranks.values_.push_back(value);
    ranks.cumulative_.push_back(sum);
  }
  return ranks;
}

// Equal values keep separate entries, and upper_bound passes them all. Values 5, 5, 9 with weights
// 1, 2, 1 accumulate to 1, 3, 4, so RankOf(5) is 3 and RankOf(4) is 0.
int64_t KllRanks::RankOf(int64_t value) const {
  const auto it = std::upper_bound(values_.begin(), values_.end(), value);
  if (it == values_.begin()) return 0;
  return cumulative_[static_cast<size_t>(it - values_.begin()) - 1];
}

}  // namespace internal
}  // namespace aggregation
}  // namespace sumora
