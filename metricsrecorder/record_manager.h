// The contract that turns queued items into records of a batch.
//
// Batch building (logging/batch_builder.h) decides which items go into a
// batch and in which order; for each one it calls the record manager, which
// appends one record and fills its event code, timing and details. The
// recorder's implementation is corvane::logging::CorvaneRecordManager.
//
// Calling order within one batch: CreateBatch, then SetGlobalState at most
// once, then any number of Add calls; each Add appends exactly one record.
#ifndef METRICSRECORDER_RECORD_MANAGER_H_
#define METRICSRECORDER_RECORD_MANAGER_H_

#include "metricsrecorder/histogram.h"
#include "metricsrecorder/metrics_queue.h"
#include "metricsrecorder/session.h"
#include "metricsrecorder/statistics_aggregator.h"
#include "proto/corvane_records.pb.h"

namespace orrery {
namespace games {
namespace metricsrecorder {

// A histogram's record, made at export: the stamped entry and a copy of the
// histogram.
struct HistogramRecordEntry {
  InstantEntry entry;
  Histogram histogram;
};

// A summarized metric's record, made at export: the stamped entry and the
// aggregator's statistics.
struct StatisticsRecordEntry {
  InstantEntry entry;
  StatisticsProto statistics;
};

template <typename Batch, typename Details>
class RecordManager {
 public:
  virtual ~RecordManager() = default;

  // A new batch naming `session` (never null) and carrying its invariants.
  virtual Batch CreateBatch(Session* session) = 0;
  virtual void AddInstantRecord(const InstantEntry& entry, Batch* batch) = 0;
  virtual void AddElapsedRecord(const ElapsedEntry& entry, Batch* batch) = 0;
  virtual void AddHistogramRecord(const HistogramRecordEntry& entry,
                                  Batch* batch) = 0;
  virtual void AddStatisticsRecord(const StatisticsRecordEntry& entry,
                                   Batch* batch) = 0;
  virtual void AddHighFrequencyRecord(const ElapsedEntry& entry,
                                      Batch* batch) = 0;
  virtual void SetGlobalState(const orrery_corvane::GlobalState& global_state,
                              Batch* batch) = 0;
};

}  // namespace metricsrecorder
}  // namespace games
}  // namespace orrery

#endif  // METRICSRECORDER_RECORD_MANAGER_H_
