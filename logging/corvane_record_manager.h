// How queued items become fields of the uploaded record schema.
//
// Instant-style records (instant events and the records made at export for
// histograms and summaries) carry `instant_timing`; the entry's descriptor
// and metric value go into `event_details` first and the entry's details are
// merged over them, so values the host put into its details win. Elapsed-
// style records (duration records, high-frequency counters) carry
// `elapsed_timing` from the wall-clock start to start + (steady end - steady
// start), and only the descriptor of their entry: never its details.
//
// Wall times become Unix microseconds rounded toward negative infinity;
// durations become whole microseconds truncated toward zero.
//
// Stateless; called only by the thread that builds a batch.
#ifndef LOGGING_CORVANE_RECORD_MANAGER_H_
#define LOGGING_CORVANE_RECORD_MANAGER_H_

#include "metricsrecorder/record_manager.h"
#include "proto/corvane_records.pb.h"

namespace corvane {
namespace logging {

class CorvaneRecordManager
    : public orrery::games::metricsrecorder::RecordManager<
          orrery_corvane::CorvaneRecordBatch, orrery_corvane::RecordDetails> {
 public:
  using Batch = orrery_corvane::CorvaneRecordBatch;
  using InstantEntry = orrery::games::metricsrecorder::InstantEntry;
  using ElapsedEntry = orrery::games::metricsrecorder::ElapsedEntry;
  using HistogramRecordEntry =
      orrery::games::metricsrecorder::HistogramRecordEntry;
  using StatisticsRecordEntry =
      orrery::games::metricsrecorder::StatisticsRecordEntry;

  ~CorvaneRecordManager() override = default;

  // `session_info` from the session's id and wall-clock start; the
  // invariants only when they serialize to at least one byte. A null
  // session is a fatal programming error ("No session provided").
  Batch CreateBatch(orrery::games::metricsrecorder::Session* session) override;

  void AddInstantRecord(const InstantEntry& entry, Batch* batch) override;
  void AddElapsedRecord(const ElapsedEntry& entry, Batch* batch) override;
  // Instant-style, plus one `histogram_buckets` entry per bucket that
  // counted something, in bucket order.
  void AddHistogramRecord(const HistogramRecordEntry& entry,
                          Batch* batch) override;
  // Instant-style, plus `statistics` with all four fields present.
  void AddStatisticsRecord(const StatisticsRecordEntry& entry,
                           Batch* batch) override;
  // Elapsed-style, plus `high_frequency_count`.
  void AddHighFrequencyRecord(const ElapsedEntry& entry, Batch* batch) override;
  void SetGlobalState(const orrery_corvane::GlobalState& global_state,
                      Batch* batch) override;
};

}  // namespace logging
}  // namespace corvane

#endif  // LOGGING_CORVANE_RECORD_MANAGER_H_
