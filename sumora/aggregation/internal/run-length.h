// Delta run-length encoding of a sorted level.
//
// The sorted items x0 <= x1 <= ... are cut into runs: x0 alone is run 0
// (length 1, even when x1 equals it); from x1 on every maximal group of equal
// values is one run. The bytes are the varint64 of x0, then one code unit per
// later run relative to the run before it, with delta = the value step
// (never negative) and dL = the change of the run length:
//
//   dL = 0               varint64(delta << 2 | 2)
//   dL != 0, delta = 1   varint64(zigzag32(dL) << 2 | 1)
//   otherwise            varint64(delta << 2 | 0), varint32(zigzag32(dL))
//
// Tag 3 is never written. 3 3 4 4 4 4 encodes as 03 02 19, 5 5 5 7 as
// 05 00 02 08 01. The value steps must fit in 62 bits, so a level whose range
// (last - first) reaches 2^62 is refused.
//
// Decoding treats its input as hostile: lengths are bounded by the caller's
// maximum run length, the number of items by the caller's budget, and a
// first pass checks the whole input before anything is allocated, so a few
// bytes cannot make it allocate more than the budget allows.
#ifndef SUMORA_AGGREGATION_INTERNAL_RUN_LENGTH_H_
#define SUMORA_AGGREGATION_INTERNAL_RUN_LENGTH_H_

#include <cstdint>
#include <string>
#include <vector>

#include "absl/status/status.h"
#include "absl/strings/string_view.h"
#include "absl/types/span.h"

namespace sumora {
namespace aggregation {
namespace internal {

// Appends the encoding of `sorted` to `*out`. INVALID_ARGUMENT
// "too-large range is unsupported" when the range reaches 2^62.
absl::Status EncodeCompactorRunLength(absl::Span<const int64_t> sorted,
                                      std::string* out);

// Appends the items of `bytes` to `*items`. Every run must have a length of
// 1 to `max_run_length`, the values must not decrease, and at most
// `max_items` items may come out; every failure is INVALID_ARGUMENT and
// leaves `*items` unchanged.
absl::Status DecodeCompactorValues(absl::string_view bytes,
                                   int32_t max_run_length, int64_t max_items,
                                   std::vector<int64_t>* items);

}  // namespace internal
}  // namespace aggregation
}  // namespace sumora

#endif  // SUMORA_AGGREGATION_INTERNAL_RUN_LENGTH_H_
