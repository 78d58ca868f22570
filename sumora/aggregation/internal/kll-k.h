// Bounds of the KLL options and the derivation of k, the top level's
// capacity, from the error bounds.
#ifndef SUMORA_AGGREGATION_INTERNAL_KLL_K_H_
#define SUMORA_AGGREGATION_INTERNAL_KLL_K_H_

#include <cstdint>

#include "absl/status/status.h"
#include "absl/status/statusor.h"

namespace sumora {
namespace aggregation {
namespace internal {

inline constexpr int32_t kMinK = 3;
inline constexpr int32_t kMaxK = 536870908;
inline constexpr int64_t kMinInvEps = 1;
inline constexpr int64_t kMaxInvEps = 200000000;
inline constexpr int64_t kMinInvDelta = 2;
inline constexpr int64_t kMaxInvDelta = 2000000000;
// A sketch never has more levels than this.
inline constexpr int kMaxCompactors = 62;

absl::Status ValidateK(int64_t k);
absl::Status ValidateInvEps(int64_t inv_eps);
absl::Status ValidateInvDelta(int64_t inv_delta);
// ValidateK with a text that names inv_eps.
absl::Status ValidateCompactorSizeForInvEps(int64_t k, int64_t inv_eps);
// ValidateK with a text that names inv_eps and inv_delta.
absl::Status ValidateCompactorSizeForInvEpsAndInvDelta(int64_t k,
                                                       int64_t inv_eps,
                                                       int64_t inv_delta);
// INTERNAL when the coarse exponent t would not give a k below 2^31.
absl::Status CheckCoarseKOverflow(int32_t t, int64_t inv_eps,
                                  int64_t inv_delta);
// OUT_OF_RANGE when a sketch would have more than kMaxCompactors levels.
absl::Status CheckMaxCompactors(int64_t num_compactors);

// k as given (validated), or derived from inv_eps (and inv_delta) when 0.
// With k given, inv_eps must still be at least 1 (it goes into the state).
absl::StatusOr<int32_t> ComputeKFromOptions(int64_t inv_eps, int64_t inv_delta,
                                            int32_t k,
                                            bool k_from_inv_eps_only);

// (2/3)^depth by exponentiation by squaring with fixed constants, so that
// every machine computes the same capacities.
double PowerOfTwoThirds(int depth);

// ceil(k * (2/3)^depth) for a level at `depth` below the top level, or 0
// when that is below 3 (the sampler's zone).
int64_t LevelCapacity(int32_t k, int depth);

}  // namespace internal
}  // namespace aggregation
}  // namespace sumora

#endif  // SUMORA_AGGREGATION_INTERNAL_KLL_K_H_
