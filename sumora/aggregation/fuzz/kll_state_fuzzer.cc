// Fuzz target: KLL states as a host hands them in.
//
// The input is a serialized AggregatorStateProto. It is decoded, then merged
// into a fresh aggregator at the recorder's options and into one of the
// options the state implies. Whatever merge succeeds must leave an
// aggregator whose own state decodes and merges again into a fresh
// aggregator of the options that state implies; anything else aborts.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>

#include "sumora/aggregation/internal/kll-state-codec.h"
#include "sumora/aggregation/proto/kll-quantiles.pb.h"
#include "sumora/aggregation/public/kll-quantile.h"

namespace {

using Quantile =
    sumora::aggregation::KLLQuantile<int64_t,
                                     sumora::aggregation::DefaultOps<int64_t>>;
using sumora::aggregation::AggregatorStateProto;
using sumora::aggregation::KLLQuantileOptions;

void Fail(const char* what, const absl::Status& status) {
  std::fprintf(stderr, "%s: %s\n", what, status.ToString().c_str());
  std::abort();
}

// The aggregator's own state must decode and merge into a fresh aggregator.
void CheckWrittenState(Quantile& q) {
  AggregatorStateProto written;
  absl::Status status = q.SerializeToProtoWithStatus(&written);
  if (!status.ok()) Fail("serialize", status);
  sumora::aggregation::internal::DecodedKllState decoded;
  status = sumora::aggregation::internal::DecodeKllState(written, &decoded);
  if (!status.ok()) Fail("own state refused", status);
  absl::StatusOr<KLLQuantileOptions> options =
      sumora::aggregation::KLLOptionsFromAggregatorState(written);
  if (!options.ok()) Fail("own options", options.status());
  absl::StatusOr<std::unique_ptr<Quantile>> fresh = Quantile::Create(*options);
  if (!fresh.ok()) Fail("fresh aggregator", fresh.status());
  status = (*fresh)->MergeFromProtoWithStatus(written);
  if (!status.ok()) Fail("own state does not merge", status);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  AggregatorStateProto state;
  if (!state.ParseFromArray(data, static_cast<int>(size))) return 0;
  sumora::aggregation::internal::DecodedKllState decoded;
  if (!sumora::aggregation::internal::DecodeKllState(state, &decoded).ok())
    return 0;

  absl::StatusOr<std::unique_ptr<Quantile>> at_defaults =
      Quantile::Create(KLLQuantileOptions());
  if (!at_defaults.ok()) Fail("default aggregator", at_defaults.status());
  for (int64_t v = 0; v < 50; ++v) (*at_defaults)->Add(v * 3);
  if ((*at_defaults)->MergeFromProtoWithStatus(state).ok())
    CheckWrittenState(**at_defaults);

  absl::StatusOr<KLLQuantileOptions> implied =
      sumora::aggregation::KLLOptionsFromAggregatorState(state);
  if (implied.ok()) {
    absl::StatusOr<std::unique_ptr<Quantile>> own = Quantile::Create(*implied);
    if (own.ok() && (*own)->MergeFromProtoWithStatus(state).ok()) {
      CheckWrittenState(**own);
      // A merge of the aggregator into itself, the other merge path.
      if ((*own)->MergeFromAggregatorWithStatus(**own).ok())
        CheckWrittenState(**own);
    }
  }
  return 0;
}
