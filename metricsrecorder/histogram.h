// Bucketed counts of int64 samples, and the layouts of the event codes that
// are recorded as histograms.
//
// A `Histogram` is a copyable value: ascending bounds and one bucket per pair
// of neighbouring bounds, bucket i covering [bounds[i], bounds[i+1]). Every
// layout here starts at 0, so every non-negative value lands in a bucket;
// values at or above the last bound count into the last bucket. Negative
// values are refused.
//
//   Histogram h = HistogramDefinitions().at(10008);   // a copy
//   h.Add(35);   // counts into [34, 36)
//
// `HistogramDefinitions()` is built once per process on first use and never
// changes; each metrics queue copies it and counts into its own copies.
#ifndef METRICSRECORDER_HISTOGRAM_H_
#define METRICSRECORDER_HISTOGRAM_H_

#include <cstdint>
#include <vector>

#include "absl/container/flat_hash_map.h"

namespace orrery {
namespace games {
namespace metricsrecorder {

struct Bucket {
  int64_t range_start = 0;
  int64_t range_end = 0;
  int64_t count = 0;
};

class Histogram {
 public:
  // No bounds, no buckets: refuses every value.
  Histogram() = default;

  const std::vector<int64_t>& bounds() const { return bounds_; }
  const std::vector<Bucket>& buckets() const { return buckets_; }
  // True until the first value is counted.
  bool empty() const { return empty_; }

  // Counts one value into its bucket. False, changing nothing, for a
  // negative value or a histogram without buckets.
  bool Add(int64_t value);

 private:
  friend Histogram MakeExplicitHistogram(std::vector<int64_t> bounds);

  std::vector<int64_t> bounds_;
  std::vector<Bucket> buckets_;
  bool empty_ = true;
};

// Buckets [bounds[i], bounds[i+1]) with zero counts. Bounds that are not
// strictly ascending, or fewer than two, are logged and give a histogram
// without buckets, which refuses every value.
Histogram MakeExplicitHistogram(std::vector<int64_t> bounds);

// Bounds 0, `first` (or `min_step` when `first` is 0), then n - 1 bounds
// each one n-th of the remaining logarithmic distance towards `max` but at
// least `min_step` above the previous one, then `max` and the largest int64.
// Needs 0 <= first < max and min_step >= 1, and steps that stay below max;
// otherwise, as above, a histogram without buckets.
Histogram MakeExponentialHistogram(int32_t n, int32_t min_step, int64_t first,
                                   int64_t max);

using HistogramMap = absl::flat_hash_map<int64_t, Histogram>;

// Event code -> empty histogram, for the four codes that have a layout:
// 10001 (main-process CPU usage), 10005 and 10006 (network send and receive
// rates) and 10008 (frame time).
const HistogramMap& HistogramDefinitions();

}  // namespace metricsrecorder
}  // namespace games
}  // namespace orrery

#endif  // METRICSRECORDER_HISTOGRAM_H_
