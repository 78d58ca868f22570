// The KLL aggregator's state in an AggregatorStateProto.
//
// A state is an AggregatorStateProto of type KLL_QUANTILES whose
// `kll_quantiles_state` extension holds k, inv_eps, the varint64 bytes of the
// minimum and maximum, one Compactor per level (level 0 first, empty levels
// included) and the sampler. A level is written sorted, in the form the
// aggregator's encoding picks:
//
//   1      packed_values: the varint64 of every item
//   2      diff_encoded_packed_values: the first item, then the differences
//   3      delta_run_length_encoded_values when more than half the adjacent
//          pairs are equal (and the range fits 62 bits), otherwise
//          diff_encoded_packed_values_with_rle_preference (the bytes of 2)
//   other  other_values: one bytes value per item
//
// Items are the varint64 of their unsigned 64-bit pattern, no zigzag.
//
// The decoder meets states that host processes hand in, so it trusts
// nothing: every field is checked in a fixed order with a fixed text, and
// the run-length form can only produce as many items as the state says
// values were added (and never more than kMaxDecodedItems), checked before
// the items are made. Every level form is held to the same item budget, and
// the number of levels and the sampler's size to what the count allows
// (CheckKllShape).
#ifndef SUMORA_AGGREGATION_INTERNAL_KLL_STATE_CODEC_H_
#define SUMORA_AGGREGATION_INTERNAL_KLL_STATE_CODEC_H_

#include <cstdint>
#include <vector>

#include "absl/status/status.h"
#include "sumora/aggregation/internal/kll-sketch.h"
#include "sumora/aggregation/proto/aggregator.pb.h"
#include "sumora/aggregation/proto/kll-quantiles.pb.h"

namespace sumora {
namespace aggregation {
namespace internal {

// Most items a run-length encoded state may decode to (128 MiB of items);
// far above any real sketch (k = 4096 holds about 12000).
inline constexpr int64_t kMaxDecodedItems = int64_t{1} << 24;

// The encoding the aggregators of the recorder write.
inline constexpr int32_t kPackedEncoding = 1;
inline constexpr int32_t kDiffEncoding = 2;
inline constexpr int32_t kRunLengthEncoding = 3;

// Fills `state->kll_quantiles_state` (which the caller has cleared) from the
// sketch and the range. Sorts every level of the sketch in place. Min, max,
// the levels and the sampler are written only when `num_values` is not 0.
absl::Status EncodeKllState(int64_t num_values, int64_t min, int64_t max,
                            int32_t encoding, KLLSketch* sketch,
                            KllQuantilesStateProto* state);

// One level in the form `encoding` picks.
absl::Status EncodeCompactor(int32_t encoding, std::vector<int64_t>* sorted,
                             KllQuantilesStateProto::Compactor* compactor);

struct DecodedKllState {
  int64_t inv_eps = 0;
  int32_t k = 0;
  int64_t min = 0;
  int64_t max = 0;
  std::vector<std::vector<int64_t>> levels;
  int64_t sampled_item = 0;
  int64_t sampled_weight = 0;
  int32_t log_capacity = 0;
};

// Checks and decodes a state; a state with num_values 0 decodes to nothing.
absl::Status DecodeKllState(const AggregatorStateProto& state,
                            DecodedKllState* out);

// Checks the sampler's log capacity and weight.
absl::Status DecodeKllSampler(int64_t log_capacity, int64_t weight);

// Checks that a sketch's shape can come from `num_values` values (more than
// 0). Every item stands for at least one value, so there are at most
// min(num_values, kMaxDecodedItems) items. A sketch only grows a level, and
// its sampler only doubles, once its values have about doubled: over any mix
// of adds and merges, n values give at most floor(log2 n) + 1 levels beyond
// the first and a sampler of log capacity at most floor(log2 n) + 1. One
// more of each is allowed as a margin, so a shape outside
//   levels <= floor(log2 n) + 3,   log capacity <= floor(log2 n) + 2
// cannot be explained by the count. Such a state would make the aggregator
// grow levels its own later states are refused for.
absl::Status CheckKllShape(int64_t num_values, int64_t num_items,
                           int64_t num_levels, int64_t log_capacity);

// The encoding that a state's first level implies (1 without levels).
int32_t EncodingOfState(const KllQuantilesStateProto& state);

}  // namespace internal
}  // namespace aggregation
}  // namespace sumora

#endif  // SUMORA_AGGREGATION_INTERNAL_KLL_STATE_CODEC_H_
