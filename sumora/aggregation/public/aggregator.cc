/*
 * Defines the non-template helpers behind the aggregator templates: a heap-held shared result
 * whose references stay valid during static destruction, and the error for a failed merge.
 */
#include "sumora/aggregation/public/aggregator.h"

#include "util/status/status_macros.h"

namespace sumora {
namespace aggregation {

const EmptyResult& SharedEmptyResult() {
  static const EmptyResult* const result = new EmptyResult();
  return *result;
}

namespace internal {

absl::Status MergeFromAggregatorReturnedFalse() {
  return absl::Status(::util::StatusBuilder(absl::InternalError(
      "MergeFromAggregator returned false; see ERROR log")));
}

}  // namespace internal
}  // namespace aggregation
}  // namespace sumora
