// What one destination has recorded between two exports.
//
// A `MetricsQueue` holds the instant events and duration records in arrival
// order, and aggregates high-frequency counters, histograms and summarized
// metrics by key. It knows nothing of sessions, clocks, sequence numbers or
// transports: the recorder stamps each entry and hands it in. At export the
// recorder takes the whole queue out under its lock, installs a fresh one
// from its `MetricsQueueFactory`, and batch building reads the taken queue
// (logging/batch_builder.h).
//
// Not thread-safe: the owner's lock guards every access; a queue taken out
// for an export belongs to that export alone.
//
// Entries are plain values, moved in whole. Details messages are large, so
// entries and keys keep them behind a shared pointer to an immutable
// message: appending an entry under the recorder's lock moves a pointer, and
// a histogram record made at export shares its key's details.
#ifndef METRICSRECORDER_METRICS_QUEUE_H_
#define METRICSRECORDER_METRICS_QUEUE_H_

#include <cstdint>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "absl/container/flat_hash_map.h"
#include "absl/functional/any_invocable.h"
#include "absl/status/status.h"
#include "absl/time/time.h"
#include "metricsrecorder/chunked_vector.h"
#include "metricsrecorder/histogram.h"
#include "metricsrecorder/statistics_aggregator.h"
#include "proto/corvane_records.pb.h"
#include "util/harn/serialized_message.h"

namespace orrery {
namespace games {
namespace metricsrecorder {

// Optional details of an entry or key: null means absent. Never changed
// once shared.
using DetailsPtr = std::shared_ptr<const orrery_corvane::RecordDetails>;

// Wraps a details message (moved in) for an entry or key.
inline DetailsPtr MakeDetails(orrery_corvane::RecordDetails details) {
  return std::make_shared<const orrery_corvane::RecordDetails>(
      std::move(details));
}

// One instant event.
struct InstantEntry {
  int64_t event_code = 0;       // a CorvaneEventCode value
  int64_t sequence_number = 0;  // from the recorder's sequence counter
  absl::Time time;              // wall-clock time of the event
  // Steady time since the session started; every recording operation sets it.
  std::optional<absl::Duration> time_since_session_start;
  std::optional<int64_t> descriptor;
  std::optional<int64_t> metric_value;
  DetailsPtr details;
};

// One span or counter: a duration record, an in-progress duration event or
// a high-frequency counter.
struct ElapsedEntry {
  int64_t event_code = 0;
  // First sequence number (start of the span, first occurrence).
  int64_t sequence_number = 0;
  // Last sequence number (end of the span, latest occurrence); 0 while a
  // duration event is in progress.
  int64_t end_sequence_number = 0;
  uint64_t count = 0;     // occurrences; 1 for duration records
  absl::Time start_time;  // wall-clock start or first occurrence
  std::optional<absl::Duration> time_since_session_start;  // at the start
  int64_t steady_start = 0;  // steady ns at the start (0 if added whole)
  int64_t steady_end = 0;    // steady ns at the end or latest occurrence
  std::optional<int64_t> descriptor;  // descriptor counters only
  DetailsPtr details;
};

// Key of the maps that aggregate by more than the event code. Details are
// compared by their deterministic serialization: details with the same bytes
// are one key; no details and empty details are two keys.
struct MetricKey {
  int64_t event_code = 0;
  int64_t descriptor = 0;  // 0 for histograms and summaries
  DetailsPtr details;

  friend bool operator==(const MetricKey& a, const MetricKey& b) {
    if (a.event_code != b.event_code || a.descriptor != b.descriptor) {
      return false;
    }
    if ((a.details == nullptr) != (b.details == nullptr)) return false;
    return a.details == nullptr || a.details == b.details ||
           harn::SerializedMessagesEqual()(*a.details, *b.details);
  }
  friend bool operator!=(const MetricKey& a, const MetricKey& b) {
    return !(a == b);
  }

  template <typename H>
  friend H AbslHashValue(H h, const MetricKey& key) {
    h = H::combine(std::move(h), key.event_code, key.descriptor);
    if (key.details != nullptr) {
      h = H::combine(std::move(h), harn::SerializedMessageHash()(*key.details));
    }
    return h;
  }
};

template <typename T>
using MetricKeyMap = absl::flat_hash_map<MetricKey, T>;

class MetricsQueue {
 public:
  // Keeps its own copy of the histogram definitions; everything else starts
  // empty.
  explicit MetricsQueue(HistogramMap histogram_definitions);
  MetricsQueue(const MetricsQueue&) = delete;
  MetricsQueue& operator=(const MetricsQueue&) = delete;
  ~MetricsQueue();

  // Appends an instant event.
  void AddInstantEvent(InstantEntry entry);

  // Appends a finished duration event or a duration added whole.
  void AddDurationRecord(ElapsedEntry entry);

  // Counts an occurrence of a high-frequency event. The first occurrence of
  // a code becomes its counter unchanged; later ones add their count
  // (wrapping). The counter keeps the earliest start of its occurrences (the
  // steady start with its wall time and session time), the lowest sequence
  // number, and the latest end (end sequence number and steady end), in
  // whatever order they arrive; every other field keeps the first
  // occurrence's value.
  void AddHighFrequencyEvent(ElapsedEntry occurrence);

  // The same per (code, descriptor, details). The occurrence must carry a
  // descriptor; one without is refused (logged).
  void AddHighFrequencyDescriptorEvent(ElapsedEntry occurrence);

  // Counts a value into the histogram of (code, 0, details), created on
  // first use from the code's definition or, without one, empty. False when
  // nothing was counted: a code without a definition, or a negative value.
  bool IncrementHistogram(int64_t event_code, int64_t value,
                          DetailsPtr details);

  // Adds a value to the summary of (code, 0, details), created on first use
  // with the default sketch options.
  void AddSummarizedValue(int64_t event_code, int64_t value,
                          DetailsPtr details);

  // Merges statistics aggregated by the host into the summary of
  // (code, 0, details). A new summary takes its sketch options from the
  // merged sketch. Unreadable options, options the sketch refuses, or a
  // merge the aggregator refuses leave the queue as it was: the values the
  // key held before stay. Returns the failure's status.
  absl::Status MergeStatistics(int64_t event_code, StatisticsProto statistics,
                               DetailsPtr details);

  // True when nothing is pending (see PendingItemCount).
  bool IsEmpty() const;

  // Instant events + duration records + counters of both kinds + summaries
  // + histograms that counted a value. Histograms that were only created
  // and the definitions never count.
  int64_t PendingItemCount() const;

  // Read access for batch building.
  const ChunkedVector<InstantEntry>& instant_events() const {
    return instant_events_;
  }
  const ChunkedVector<ElapsedEntry>& duration_records() const {
    return duration_records_;
  }
  const MetricKeyMap<Histogram>& histograms() const { return histograms_; }
  const MetricKeyMap<std::unique_ptr<StatisticsAggregator>>& summaries() const {
    return summaries_;
  }
  const absl::flat_hash_map<int64_t, ElapsedEntry>& high_frequency_events()
      const {
    return high_frequency_events_;
  }
  const MetricKeyMap<ElapsedEntry>& high_frequency_descriptor_events() const {
    return high_frequency_descriptor_events_;
  }

 private:
  HistogramMap histogram_definitions_;
  // Chunked, so a queue that grows for a whole period never moves what it
  // already holds while the recorder's lock is held.
  ChunkedVector<InstantEntry> instant_events_;
  ChunkedVector<ElapsedEntry> duration_records_;
  MetricKeyMap<Histogram> histograms_;
  MetricKeyMap<std::unique_ptr<StatisticsAggregator>> summaries_;
  absl::flat_hash_map<int64_t, ElapsedEntry> high_frequency_events_;
  MetricKeyMap<ElapsedEntry> high_frequency_descriptor_events_;
};

// The sketch options of summaries created by AddSummarizedValue: inv_eps
// 1000, inv_delta 100000, k derived, encoding 1.
sumora::aggregation::KLLQuantileOptions DefaultSummaryOptions();

// A new queue with a copy of the process-wide histogram definitions.
std::unique_ptr<MetricsQueue> MakeMetricsQueue();

// Makes the fresh queues of a recorder (its primary queue after every export
// and each account's).
using MetricsQueueFactory = absl::AnyInvocable<std::unique_ptr<MetricsQueue>()>;

}  // namespace metricsrecorder
}  // namespace games
}  // namespace orrery

#endif  // METRICSRECORDER_METRICS_QUEUE_H_
