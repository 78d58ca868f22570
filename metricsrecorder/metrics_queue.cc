#include "metricsrecorder/metrics_queue.h"

#include <algorithm>

#include "base/logging/log.h"
#include "sumora/aggregation/public/kll-quantile.h"

namespace orrery {
namespace games {
namespace metricsrecorder {
namespace {

// Inserts the occurrence as the key's counter, or folds it into the counter
// already there.
//
// The recorder reads its clocks before it takes the queue lock, so two
// threads counting one key can arrive in the opposite order of their
// readings. The counter therefore keeps the earliest start (with the wall
// time and session time read with it) and the latest end of all its
// occurrences, whatever order they arrive in: its span is never negative.
template <typename Map, typename Key>
void CountOccurrence(Map& counters, Key key, ElapsedEntry occurrence) {
  auto [it, inserted] = counters.try_emplace(std::move(key));
  ElapsedEntry& counter = it->second;
  if (inserted) {
    counter = std::move(occurrence);
    return;
  }
  counter.count += occurrence.count;  // unsigned: wraps
  if (occurrence.steady_start < counter.steady_start) {
    counter.start_time = occurrence.start_time;
    counter.time_since_session_start = occurrence.time_since_session_start;
    counter.steady_start = occurrence.steady_start;
  }
  counter.sequence_number =
      std::min(counter.sequence_number, occurrence.sequence_number);
  counter.end_sequence_number =
      std::max(counter.end_sequence_number, occurrence.end_sequence_number);
  counter.steady_end = std::max(counter.steady_end, occurrence.steady_end);
}

}  // namespace

sumora::aggregation::KLLQuantileOptions DefaultSummaryOptions() {
  sumora::aggregation::KLLQuantileOptions options;
  options.inv_eps = 1000;
  options.inv_delta = 100000;
  options.k = 0;
  options.k_from_inv_eps_only = false;
  options.encoding = 1;
  return options;
}

MetricsQueue::MetricsQueue(HistogramMap histogram_definitions)
    : histogram_definitions_(std::move(histogram_definitions)) {}

MetricsQueue::~MetricsQueue() = default;

void MetricsQueue::AddInstantEvent(InstantEntry entry) {
  instant_events_.push_back(std::move(entry));
}

void MetricsQueue::AddDurationRecord(ElapsedEntry entry) {
  duration_records_.push_back(std::move(entry));
}

void MetricsQueue::AddHighFrequencyEvent(ElapsedEntry occurrence) {
  const int64_t code = occurrence.event_code;
  CountOccurrence(high_frequency_events_, code, std::move(occurrence));
}

void MetricsQueue::AddHighFrequencyDescriptorEvent(ElapsedEntry occurrence) {
  if (!occurrence.descriptor.has_value()) {
    LOG(ERROR) << "High-frequency descriptor event without a descriptor: "
               << occurrence.event_code;
    return;
  }
  MetricKey key{occurrence.event_code, *occurrence.descriptor,
                occurrence.details};
  CountOccurrence(high_frequency_descriptor_events_, std::move(key),
                  std::move(occurrence));
}

bool MetricsQueue::IncrementHistogram(int64_t event_code, int64_t value,
                                      DetailsPtr details) {
  auto [it, inserted] =
      histograms_.try_emplace(MetricKey{event_code, 0, std::move(details)});
  if (inserted) {
    auto definition = histogram_definitions_.find(event_code);
    if (definition != histogram_definitions_.end()) {
      it->second = definition->second;
    }
  }
  return it->second.Add(value);
}

void MetricsQueue::AddSummarizedValue(int64_t event_code, int64_t value,
                                      DetailsPtr details) {
  MetricKey key{event_code, 0, std::move(details)};
  auto it = summaries_.find(key);
  if (it == summaries_.end()) {
    absl::StatusOr<std::unique_ptr<StatisticsAggregator>> created =
        StatisticsAggregator::Create(DefaultSummaryOptions());
    if (!created.ok()) {
      // The default options are always accepted; nothing to keep otherwise.
      LOG(ERROR) << "Failed to create statistics aggregator for event code "
                 << event_code << ": " << created.status();
      return;
    }
    it = summaries_.emplace(std::move(key), *std::move(created)).first;
  }
  it->second->Add(value);
}

absl::Status MetricsQueue::MergeStatistics(int64_t event_code,
                                           StatisticsProto statistics,
                                           DetailsPtr details) {
  MetricKey key{event_code, 0, std::move(details)};
  absl::StatusOr<sumora::aggregation::KLLQuantileOptions> options =
      sumora::aggregation::KLLOptionsFromAggregatorState(
          statistics.kll_sketch());
  if (!options.ok()) return options.status();

  auto it = summaries_.find(key);
  const bool existed = it != summaries_.end();
  if (!existed) {
    absl::StatusOr<std::unique_ptr<StatisticsAggregator>> created =
        StatisticsAggregator::Create(*options);
    if (!created.ok()) return created.status();
    it = summaries_.emplace(std::move(key), *std::move(created)).first;
  }
  absl::Status merged = it->second->MergeFrom(std::move(statistics));
  // The aggregator refuses a merge as a whole, leaving what it held
  // unchanged, so a refused merge keeps the values recorded before it; a
  // summary made only for this merge goes again, leaving the queue as it was.
  if (!merged.ok() && !existed) summaries_.erase(it);
  return merged;
}

int64_t MetricsQueue::PendingItemCount() const {
  int64_t counted_histograms = 0;
  for (const auto& [key, histogram] : histograms_) {
    if (!histogram.empty()) ++counted_histograms;
  }
  return static_cast<int64_t>(
             instant_events_.size() + duration_records_.size() +
             high_frequency_events_.size() +
             high_frequency_descriptor_events_.size() + summaries_.size()) +
         counted_histograms;
}

bool MetricsQueue::IsEmpty() const { return PendingItemCount() == 0; }

std::unique_ptr<MetricsQueue> MakeMetricsQueue() {
  return std::make_unique<MetricsQueue>(HistogramDefinitions());
}

}  // namespace metricsrecorder
}  // namespace games
}  // namespace orrery
