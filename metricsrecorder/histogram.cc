/*
 * Turns lists of bounds into histograms and counts values into their buckets. Both kinds of layout
 * end in MakeExplicitHistogram, the one place that checks the order of the bounds and creates
 * buckets; the exponential variant only computes bounds for it. HistogramDefinitions uses both to
 * build the shared map on its first call.
 */
#include "metricsrecorder/histogram.h"

#include <cmath>
#include <limits>
#include <utility>

#include "base/logging/log.h"

namespace orrery {
namespace games {
namespace metricsrecorder {
namespace {

constexpr int64_t kMainProcessCpuUsage = 10001;
constexpr int64_t kNetworkTxRate = 10005;
constexpr int64_t kNetworkRxRate = 10006;
constexpr int64_t kFrameTime = 10008;

// Each run starts one of its own steps after the end of the run before (34 then 36, 50 then 54,
// 150 then 200), so no bound repeats, which would void the layout. That makes 35 + 8 + 25 + 17 + 1
// = 86 bounds.
std::vector<int64_t> FrameTimeBounds() {
  std::vector<int64_t> bounds;
  for (int64_t b = 0; b <= 34; ++b) bounds.push_back(b);
  for (int64_t b = 36; b <= 50; b += 2) bounds.push_back(b);
  for (int64_t b = 54; b <= 150; b += 4) bounds.push_back(b);
  for (int64_t b = 200; b <= 1000; b += 50) bounds.push_back(b);
  bounds.push_back(2000);
  return bounds;
}

}  // namespace

bool Histogram::Add(int64_t value) {
  if (value < 0 || buckets_.empty()) return false;
  empty_ = false;
  for (Bucket& bucket : buckets_) {
    if (bucket.range_start <= value && value < bucket.range_end) {
      ++bucket.count;
      return true;
    }
  }
  // With a first bound of 0, only values at or above the last bound get here: 5000 in the frame
  // time layout counts into [1000, 2000).
  ++buckets_.back().count;
  return true;
}

Histogram MakeExplicitHistogram(std::vector<int64_t> bounds) {
  Histogram h;
  if (bounds.size() < 2) {
    LOG(ERROR) << "A histogram needs at least two bounds, got "
               << bounds.size();
    return h;
  }
  h.buckets_.reserve(bounds.size() - 1);
  for (size_t i = 0; i + 1 < bounds.size(); ++i) {
    if (bounds[i] >= bounds[i + 1]) {
      LOG(ERROR) << "Histogram bounds must ascend, but bound " << i + 1 << " ("
                 << bounds[i + 1] << ") follows " << bounds[i];
      // Not `h`, which may already hold buckets from earlier pairs.
      return Histogram();
    }
    h.buckets_.push_back(Bucket{bounds[i], bounds[i + 1], 0});
  }
  h.bounds_ = std::move(bounds);
  return h;
}

Histogram MakeExponentialHistogram(int32_t n, int32_t min_step, int64_t first,
                                   int64_t max) {
  if (first < 0 || min_step < 1 || max <= first) {
    LOG(ERROR) << "Invalid exponential histogram layout: first " << first
               << ", min_step " << min_step << ", max " << max;
    return Histogram();
  }
  std::vector<int64_t> bounds = {0};
  int64_t d;
  if (first > 0) {
    d = first;
  } else {
    // Zero has no logarithm to step from, so the walk starts at min_step, at the cost of one step.
    d = min_step;
    --n;
  }
  bounds.push_back(d);
  const double log_max = std::log(static_cast<double>(max));
  while (n >= 2) {
    // One n-th of the remaining logarithmic distance, but never closer than
    // the minimum step.
    const double log_d = std::log(static_cast<double>(d));
    // For d = 5, max = 100 and n = 2 this is the square root of 500, rounded to 22. `n` is at
    // least 2 here, so the division is always defined.
    const int64_t r = std::llround(std::exp(log_d + (log_max - log_d) / n));
    const int64_t next = std::max(r, d + min_step);
    bounds.push_back(next);
    d = next;
    --n;
  }
  bounds.push_back(max);
  bounds.push_back(std::numeric_limits<int64_t>::max());
  // Steps that overshoot max leave the bounds out of order: refused there.
  return MakeExplicitHistogram(std::move(bounds));
}

const HistogramMap& HistogramDefinitions() {
  // Never deleted, so the returned reference stays valid even while the process exits.
  static const HistogramMap* const definitions = [] {
    auto* map = new HistogramMap;
    map->emplace(kMainProcessCpuUsage, MakeExponentialHistogram(49, 2, 2, 100));
    map->emplace(kNetworkTxRate,
                 MakeExponentialHistogram(50, 1000, 1000, 150000));
    map->emplace(kNetworkRxRate,
                 MakeExponentialHistogram(50, 1000, 1000, 150000));
    map->emplace(kFrameTime, MakeExplicitHistogram(FrameTimeBounds()));
    return map;
  }();
  return *definitions;
}

}  // namespace metricsrecorder
}  // namespace games
}  // namespace orrery
