/*
 * Checks the options of a KLL sketch, turns them into k, and gives the capacity of a level from k
 * and its depth. ComputeKFromOptions takes one of three routes: a given k, a k from inv_eps alone,
 * or a power of two from inv_eps and inv_delta. The options a derivation uses are checked before
 * the floating-point work. The derived k is then checked as well, because options within their
 * bounds can still give a k outside [kMinK, kMaxK].
 */
#include "sumora/aggregation/internal/kll-k.h"

#include <cmath>

#include "absl/strings/str_cat.h"
#include "util/status/status_macros.h"

namespace sumora {
namespace aggregation {
namespace internal {
namespace {

constexpr double kTwoThirds = 2.0 / 3.0;
// (2/3)^2, (2/3)^4 and (2/3)^8.
constexpr double kTwoThirdsPow2 = 0.4444444444444444;
constexpr double kTwoThirdsPow4 = 0.19753086419753085;
constexpr double kTwoThirdsPow8 = 0.039018442310623375;

// Range tests on unsigned differences: one comparison per bound pair.
bool InRange(int64_t v, int64_t lo, int64_t hi) {
  // A v below lo wraps to a huge unsigned number and fails the same test as one above hi: v = 2
  // with lo = 3 gives 2^64 - 1.
  return static_cast<uint64_t>(v) - static_cast<uint64_t>(lo) <
         static_cast<uint64_t>(hi - lo + 1);
}

}  // namespace

absl::Status ValidateK(int64_t k) {
  if (InRange(k, kMinK, kMaxK)) return absl::OkStatus();
  return absl::InvalidArgumentError(
      absl::StrCat("Provided k:", k, " but k needs to be >= ", kMinK,
                   " and <= ", kMaxK, "."));
}

absl::Status ValidateInvEps(int64_t inv_eps) {
  if (InRange(inv_eps, kMinInvEps, kMaxInvEps)) return absl::OkStatus();
  return absl::InvalidArgumentError(absl::StrCat(
      "Provided inv_eps:", inv_eps, " but inv_eps needs to be >= ", kMinInvEps,
      " and <= ", kMaxInvEps, "."));
}

absl::Status ValidateInvDelta(int64_t inv_delta) {
  if (InRange(inv_delta, kMinInvDelta, kMaxInvDelta)) return absl::OkStatus();
  return absl::InvalidArgumentError(absl::StrCat(
      "Provided inv_delta:", inv_delta, " but inv_delta needs to be >= ",
      kMinInvDelta, " and <= ", kMaxInvDelta, "."));
}

absl::Status ValidateCompactorSizeForInvEps(int64_t k, int64_t inv_eps) {
  if (ValidateK(k).ok()) return absl::OkStatus();
  // The text has no space before "and at most": readers of these messages
  // match them as they are, so it stays.
  return absl::InvalidArgumentError(absl::StrCat(
      "Provided inv_eps (=", inv_eps,
      ") resulted in either too small or too large compactor size (expected "
      "at least ",
      kMinK, "and at most ", kMaxK, " but obtained ", k,
      "). Please increase or decrease the size of inv_eps."));
}

absl::Status ValidateCompactorSizeForInvEpsAndInvDelta(int64_t k,
                                                       int64_t inv_eps,
                                                       int64_t inv_delta) {
  if (ValidateK(k).ok()) return absl::OkStatus();
  return absl::InvalidArgumentError(absl::StrCat(
      "Provided inv_eps (=", inv_eps, ") and inv_delta (=", inv_delta,
      ") resulted in too small or too large compactor size (expected at "
      "least ",
      kMinK, " and at most ", kMaxK, " but obtained ", k,
      "). Please increase or decrease the size of inv_eps and/or "
      "inv_delta."));
}

absl::Status CheckCoarseKOverflow(int32_t t, int64_t inv_eps,
                                  int64_t inv_delta) {
  // 2^30 is the largest power of two that an int32_t holds, so t = 30 passes and t = 31 is
  // refused.
  if (t < 31) return absl::OkStatus();
  return absl::InternalError(absl::StrCat(
      "Provided inv_eps (=", inv_eps, ") and inv_delta (=", inv_delta,
      ") would result in an overflow when computing the coarse k.).\nThis is "
      "a coding error as inv_eps and inv_delta should be validated before "
      "calling this function."));
}

absl::Status CheckMaxCompactors(int64_t num_compactors) {
  if (num_compactors <= kMaxCompactors) return absl::OkStatus();
  return absl::OutOfRangeError(absl::StrCat(
      "Exceeded capacity of the KLL aggregator: the resulting sketch would "
      "have ",
      num_compactors, " compactors but at most ", kMaxCompactors,
      " are allowed."));
}

absl::StatusOr<int32_t> ComputeKFromOptions(int64_t inv_eps, int64_t inv_delta,
                                            int32_t k,
                                            bool k_from_inv_eps_only) {
  if (k != 0) {
    RETURN_IF_ERROR(ValidateK(k));
    // A given k needs no inv_eps, but the sketch writes its inv_eps into its
    // state, and a state whose inv_eps is below 1 cannot be read back.
    if (inv_eps < kMinInvEps) {
      // This returns an error whenever it is reached, as inv_eps is below the minimum; the call
      // supplies the usual text. The upper bound is not applied beside a given k.
      RETURN_IF_ERROR(ValidateInvEps(inv_eps));
    }
    return k;
  }
  RETURN_IF_ERROR(ValidateInvEps(inv_eps));
  if (k_from_inv_eps_only) {
    const double x = std::round(
        std::pow(static_cast<double>(inv_eps), 1.02406713) * 2.50181113);
    // Truncated to int32, so every writer derives the same k from the same
    // inv_eps; values out of int32's range cannot occur for a validated
    // inv_eps (the largest gives 792622660).
    const int32_t derived = static_cast<int32_t>(x);
    RETURN_IF_ERROR(ValidateCompactorSizeForInvEps(derived, inv_eps));
    return derived;
  }
  RETURN_IF_ERROR(ValidateInvDelta(inv_delta));
  // For inv_eps = 1000 and inv_delta = 100000, the root of log2(inv_delta) is about 4.08, log2 of
  // the product about 11.99, and t = 12 gives k = 4096. The minimums checked above keep the
  // product at 1 or more, so t is not negative and the shift below is defined.
  const int32_t t = static_cast<int32_t>(std::lround(
      std::log2(static_cast<double>(inv_eps) *
                std::sqrt(std::log2(static_cast<double>(inv_delta))))));
  RETURN_IF_ERROR(CheckCoarseKOverflow(t, inv_eps, inv_delta));
  const int64_t derived = int64_t{1} << t;
  RETURN_IF_ERROR(
      ValidateCompactorSizeForInvEpsAndInvDelta(derived, inv_eps, inv_delta));
  return static_cast<int32_t>(derived);
}

// depth must not be negative. Below 16, its set bits pick the factors: 5 = 4 + 1 gives (2/3)^4 *
// (2/3).
double PowerOfTwoThirds(int depth) {
  if (depth < 16) {
    double p = (depth & 1) ? kTwoThirds : 1.0;
    if (depth & 2) p *= kTwoThirdsPow2;
    if (depth & 4) p *= kTwoThirdsPow4;
    if (depth & 8) p *= kTwoThirdsPow8;
    return p;
  }
  // Bits are taken from the highest down; for depth 19, binary 10011, the exponent in p runs 1, 2,
  // 4, 9, 19. depth is at least 16 here, so __builtin_clz does not get 0, for which its result is
  // undefined.
  int top = 31 - __builtin_clz(static_cast<unsigned>(depth));
  double p = 1.0;
  for (int bit = top; bit >= 0; --bit) {
    p *= p;
    if ((depth >> bit) & 1) p *= kTwoThirds;
  }
  return p;
}

// The limit applies after rounding up. With k = 4096, depth 18 gives about 2.77, which becomes 3
// and is kept; depth 19 gives about 1.85, which becomes 2 and is returned as 0.
int64_t LevelCapacity(int32_t k, int depth) {
  const int32_t c = static_cast<int32_t>(
      std::ceil(static_cast<double>(k) * PowerOfTwoThirds(depth)));
  return c < 3 ? 0 : c;
}

}  // namespace internal
}  // namespace aggregation
}  // namespace sumora
