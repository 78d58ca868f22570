/*
 * Turns a queue of recorded events into one export batch, or into nothing when the queue is null
 * or empty. Histograms and summaries first become stamped records; then each kind of record passes
 * through one shared limiter and, if admitted, is added by the record manager. The result carries
 * the batch together with the limiter's tally of refused records per event code.
 */
#include "logging/batch_builder.h"

#include <utility>
#include <vector>

#include "base/logging/log.h"

namespace corvane {
namespace logging {
namespace {

using orrery::games::metricsrecorder::ElapsedEntry;
using orrery::games::metricsrecorder::HistogramRecordEntry;
using orrery::games::metricsrecorder::InstantEntry;
using orrery::games::metricsrecorder::MetricKey;
using orrery::games::metricsrecorder::MetricsQueue;
using orrery::games::metricsrecorder::Session;
using orrery::games::metricsrecorder::StatisticsProto;
using orrery::games::metricsrecorder::StatisticsRecordEntry;

// The per-batch limit of records per event code.
class RecordLimiter {
 public:
  explicit RecordLimiter(const CorvaneRecorderConfig& config)
      : limit_(config.max_records_per_event_code),
        rate_limit_code_(config.rate_limit_event_code) {}

  // Counts the candidate against its code; true when it is admitted.
  bool Admit(int64_t event_code, const std::optional<int64_t>& descriptor) {
    // A limit of 0 means no limit, and then nothing is counted.
    if (limit_ == 0) return true;
    // Refused records raise the count too. With a limit of 2, the third record of a code brings it
    // to 3 and is refused, as are all later ones.
    if (++counts_[event_code] <= limit_) return true;
    // Drops are tallied only when a rate-limit code is configured. A refused record of that very
    // code whose descriptor is also that code is left out, so drops of the limit's report about
    // itself are not reported in turn.
    if (rate_limit_code_.has_value() &&
        !(event_code == *rate_limit_code_ && descriptor.has_value() &&
          *descriptor == *rate_limit_code_)) {
      ++dropped_[event_code];
    }
    return false;
  }

  absl::flat_hash_map<int64_t, int64_t> TakeDropped() {
    // Moves the tally out, so this comes after the last Admit call.
    return std::move(dropped_);
  }

 private:
  const int64_t limit_;
  const std::optional<int64_t> rate_limit_code_;
  absl::flat_hash_map<int64_t, int64_t> counts_;
  absl::flat_hash_map<int64_t, int64_t> dropped_;
};

// An entry stamped with the current wall time and time since session start.
InstantEntry StampedEntry(const BatchingContext& context,
                          const Session& session, const MetricKey& key) {
  InstantEntry entry;
  entry.event_code = key.event_code;
  entry.time = context.clock->TimeNow();
  // The elapsed time comes from the steady clock, so a change of the wall clock does not distort
  // it.
  entry.time_since_session_start =
      session.TimeSinceStart(context.steady_clock->SteadyNow());
  entry.details = key.details;
  return entry;
}

}  // namespace

std::optional<ExportBatch> BuildBatch(
    const BatchingContext& context, std::unique_ptr<MetricsQueue> queue,
    Session* session, const orrery_corvane::GlobalState* global_state) {
  // Tested before the session, so a null session is fatal only when there is something to export.
  if (queue == nullptr || queue->IsEmpty()) return std::nullopt;
  CHECK(session != nullptr) << "No session provided";

  // Records made at export time, stamped now.
  std::vector<HistogramRecordEntry> histogram_records;
  // These entries are stamped before CreateBatch receives the mutable session, so their elapsed
  // time rests on the session as the caller passed it.
  for (const auto& [key, histogram] : queue->histograms()) {
    if (histogram.empty()) continue;
    histogram_records.push_back(
        {StampedEntry(context, *session, key), histogram});
  }
  std::vector<StatisticsRecordEntry> statistics_records;
  for (const auto& [key, aggregator] : queue->summaries()) {
    if (aggregator == nullptr || aggregator->num_values() <= 0) continue;
    InstantEntry entry = StampedEntry(context, *session, key);
    absl::StatusOr<StatisticsProto> statistics =
        aggregator->ToStatisticsProto();
    // Statistics that cannot be written consistently leave the key out.
    if (!statistics.ok()) continue;
    statistics_records.push_back({std::move(entry), *std::move(statistics)});
  }

  CorvaneRecordManagerInterface& manager = *context.record_manager;
  ExportBatch result;
  result.batch = manager.CreateBatch(session);
  if (global_state != nullptr && global_state->ByteSizeLong() > 0) {
    manager.SetGlobalState(*global_state, &result.batch);
  }

  // A new limiter for each call: counts start at zero with every batch.
  RecordLimiter limiter(context.config);
  // The order of these loops decides who gets the quota, as all kinds share one count per code.
  // With a limit of 100, 80 instant events and 30 durations of one code leave room for 20
  // durations; 10 are refused.
  for (const InstantEntry& entry : queue->instant_events()) {
    if (limiter.Admit(entry.event_code, entry.descriptor)) {
      manager.AddInstantRecord(entry, &result.batch);
    }
  }
  for (const ElapsedEntry& entry : queue->duration_records()) {
    if (limiter.Admit(entry.event_code, entry.descriptor)) {
      manager.AddElapsedRecord(entry, &result.batch);
    }
  }
  // A counter takes one place in the quota, however large its count.
  for (const auto& [code, counter] : queue->high_frequency_events()) {
    if (limiter.Admit(counter.event_code, counter.descriptor)) {
      manager.AddHighFrequencyRecord(counter, &result.batch);
    }
  }
  for (const auto& [key, counter] : queue->high_frequency_descriptor_events()) {
    if (limiter.Admit(counter.event_code, counter.descriptor)) {
      manager.AddHighFrequencyRecord(counter, &result.batch);
    }
  }
  for (const HistogramRecordEntry& record : histogram_records) {
    if (limiter.Admit(record.entry.event_code, record.entry.descriptor)) {
      manager.AddHistogramRecord(record, &result.batch);
    }
  }
  for (const StatisticsRecordEntry& record : statistics_records) {
    if (limiter.Admit(record.entry.event_code, record.entry.descriptor)) {
      manager.AddStatisticsRecord(record, &result.batch);
    }
  }
  // A batch is returned even if the limiter refused records, and the tally tells how many were
  // lost for each code.
  result.dropped_counts = limiter.TakeDropped();
  queue.reset();
  return result;
}

}  // namespace logging
}  // namespace corvane
