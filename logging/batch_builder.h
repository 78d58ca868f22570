// Turning one taken-out metrics queue into one record batch.
//
// BuildBatch writes, in this order: the session information and invariants,
// the global state (when it serializes to at least one byte), then one record
// per queued item, kind by kind:
//   instant events (arrival order), duration records (arrival order),
//   high-frequency counters, high-frequency descriptor counters, histograms
//   that counted a value, summaries that counted a value (map order).
// Histogram and summary records are stamped at export: each reads the wall
// clock and the steady clock (time since the session started) once more.
//
// At most `max_records_per_event_code` records of one event code go into a
// batch (0: no limit); every candidate counts against its code in the order
// above, so instant events of a code are admitted before its duration
// records, counters, histograms and summaries. With a rate-limit code set,
// every record left out is counted in `dropped_counts` under its event code,
// except the rate-limit report itself (rate-limit code with the rate-limit
// code as its descriptor), which ends the chain of reports about reports.
// The caller records the dropped counts in the fresh queue.
//
// Runs on the exporting thread without any recorder lock: the queue belongs
// to the export; the session and global state must stay alive and unchanged
// until BuildBatch returns.
#ifndef LOGGING_BATCH_BUILDER_H_
#define LOGGING_BATCH_BUILDER_H_

#include <cstdint>
#include <memory>
#include <optional>

#include "absl/container/flat_hash_map.h"
#include "absl/time/clock_interface.h"
#include "absl/time/steady_clock.h"
#include "metricsrecorder/metrics_queue.h"
#include "metricsrecorder/record_manager.h"
#include "metricsrecorder/session.h"
#include "proto/corvane_records.pb.h"

namespace corvane {
namespace logging {

// The fixed configuration of every recorder.
struct CorvaneRecorderConfig {
  // Most records of one event code in one batch; 0 means no limit.
  int64_t max_records_per_event_code = 30;
  // Code recorded for records dropped by that limit
  // (RECORDER_RATE_LIMIT_EXCEEDED), with the dropped code as descriptor.
  std::optional<int64_t> rate_limit_event_code = 3;
  // Code recorded at shutdown per duration event still running
  // (RECORDER_UNFINISHED_DURATION_EVENT).
  std::optional<int64_t> unfinished_duration_event_code = 4;
  // Code recorded at shutdown with the count of items still queued
  // (RECORDER_EVENTS_REMAINING_ON_SHUTDOWN).
  std::optional<int64_t> pending_on_shutdown_event_code = 5;
};

using CorvaneRecordManagerInterface =
    orrery::games::metricsrecorder::RecordManager<
        orrery_corvane::CorvaneRecordBatch, orrery_corvane::RecordDetails>;

// What batch building works from; owned by the recorder.
struct BatchingContext {
  std::unique_ptr<CorvaneRecordManagerInterface> record_manager;
  CorvaneRecorderConfig config;
  absl::Clock* clock = nullptr;                 // not owned
  cadrel::SteadyClock* steady_clock = nullptr;  // not owned
};

struct ExportBatch {
  orrery_corvane::CorvaneRecordBatch batch;
  // Event code -> number of its records that the limit left out and that
  // are to be reported.
  absl::flat_hash_map<int64_t, int64_t> dropped_counts;
};

// Builds the batch of `queue`, which it destroys before returning. No result
// when the queue holds nothing pending. `session` must not be null;
// `global_state` may be.
std::optional<ExportBatch> BuildBatch(
    const BatchingContext& context,
    std::unique_ptr<orrery::games::metricsrecorder::MetricsQueue> queue,
    orrery::games::metricsrecorder::Session* session,
    const orrery_corvane::GlobalState* global_state);

}  // namespace logging
}  // namespace corvane

#endif  // LOGGING_BATCH_BUILDER_H_
