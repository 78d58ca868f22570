// Options of a KLL quantile aggregator.
//
// The sketch answers every rank within inv_eps^-1 of the true rank, except
// with probability inv_delta^-1. Its size follows from k, the capacity of its
// top level: with k = 0 (the default) k is derived from the error bounds,
// either as 2^round(log2(inv_eps * sqrt(log2(inv_delta)))) or, with
// `k_from_inv_eps_only`, as round(2.50181113 * inv_eps^1.02406713). The
// defaults (inv_eps 1000, inv_delta 100000) give k = 4096.
#ifndef SUMORA_AGGREGATION_PUBLIC_KLL_QUANTILE_OPTIONS_H_
#define SUMORA_AGGREGATION_PUBLIC_KLL_QUANTILE_OPTIONS_H_

#include <cstdint>

#include "absl/random/bit_gen_ref.h"
#include "absl/types/optional.h"

namespace sumora {
namespace aggregation {

struct KLLQuantileOptions {
  // Inverse of the rank-error bound, 1 to 200000000.
  int64_t inv_eps = 1000;
  // Inverse of the failure probability, 2 to 2000000000; only used to derive
  // k.
  int64_t inv_delta = 100000;
  // Capacity of the top level, 3 to 536870908; 0 derives it.
  int32_t k = 0;
  // With k = 0: derive k from inv_eps alone (the power formula).
  bool k_from_inv_eps_only = false;
  // The random bits for compaction and sampling. The generator is the
  // caller's and must outlive the aggregator and not be used by another
  // thread while the aggregator draws from it. Absent: the sketch owns a
  // generator seeded from the process's seed pool.
  absl::optional<absl::BitGenRef> random_source;
  // State encoding used by serialization: 1 packed, 2 difference-encoded,
  // 3 run-length where it pays off, anything else one bytes value per item.
  int32_t encoding = 1;
};

}  // namespace aggregation
}  // namespace sumora

#endif  // SUMORA_AGGREGATION_PUBLIC_KLL_QUANTILE_OPTIONS_H_
