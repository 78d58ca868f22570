/*
 * Converts queue entries into protobuf records inside a batch owned by the caller. CreateBatch
 * makes the batch with its session fields; each Add method then appends one record and fills it in
 * place, so records keep the order of the calls. Two helpers do the shared work, one for records
 * with a single time and one for records with a start and an end, and the Add methods put the
 * fields of their own kind on top.
 */
#include "logging/corvane_record_manager.h"

#include "absl/time/time.h"
#include "base/logging/log.h"

namespace corvane {
namespace logging {
namespace {

using orrery::games::metricsrecorder::Bucket;
using orrery_corvane::Record;

// Touches event_details only when there is something to put in it, so an entry without descriptor,
// metric value or details gives a record without that submessage.
void FillInstantRecord(const CorvaneRecordManager::InstantEntry& entry,
                       Record* record) {
  record->set_event_code(entry.event_code);
  if (entry.descriptor.has_value()) {
    record->mutable_event_details()->set_event_descriptor(*entry.descriptor);
  }
  if (entry.metric_value.has_value()) {
    record->mutable_event_details()->set_metric_value(*entry.metric_value);
  }
  if (entry.details != nullptr) {
    // Must follow the two setters above: a merge overwrites single fields that the details have
    // set, so descriptor 9 with details holding 5 ends as 5. Repeated fields are appended, so
    // buckets in the details come before those AddHistogramRecord adds.
    record->mutable_event_details()->MergeFrom(*entry.details);
  }
  orrery_corvane::ClientTimingInfo* timing =
      record->mutable_client_timing_info();
  timing->mutable_instant_timing()->set_client_time_usec(
      absl::ToUnixMicros(entry.time));
  // Left absent when unknown, which a reader can tell apart from zero.
  if (entry.time_since_session_start.has_value()) {
    timing->set_time_since_session_start_usec(
        absl::ToInt64Microseconds(*entry.time_since_session_start));
  }
}

void FillElapsedRecord(const CorvaneRecordManager::ElapsedEntry& entry,
                       Record* record) {
  record->set_event_code(entry.event_code);
  if (entry.descriptor.has_value()) {
    record->mutable_event_details()->set_event_descriptor(*entry.descriptor);
  }
  // Subtracting as durations avoids the int64 overflow that a difference of two raw nanosecond
  // counts could hit.
  absl::Duration elapsed = absl::Nanoseconds(entry.steady_end) -
                           absl::Nanoseconds(entry.steady_start);
  if (elapsed < absl::ZeroDuration()) {
    // The recording operations keep negative durations out of the queues;
    // should one slip through, the record is kept with no duration rather
    // than ending the host process.
    LOG(ERROR) << "Elapsed record with negative duration for event code "
               << entry.event_code << "; recorded as zero";
    elapsed = absl::ZeroDuration();
  }
  orrery_corvane::ClientTimingInfo* timing =
      record->mutable_client_timing_info();
  orrery_corvane::ClientTimingInfo::ElapsedTiming* elapsed_timing =
      timing->mutable_elapsed_timing();
  elapsed_timing->set_start_client_time_usec(
      absl::ToUnixMicros(entry.start_time));
  // The span is added before rounding, so fractions carry over: a start 600 ns into a microsecond
  // plus 500 ns ends in the next microsecond, although the span alone is less than one.
  elapsed_timing->set_end_client_time_usec(
      absl::ToUnixMicros(entry.start_time + elapsed));
  if (entry.time_since_session_start.has_value()) {
    timing->set_time_since_session_start_usec(
        absl::ToInt64Microseconds(*entry.time_since_session_start));
  }
}

}  // namespace

CorvaneRecordManager::Batch CorvaneRecordManager::CreateBatch(
    orrery::games::metricsrecorder::Session* session) {
  CHECK(session != nullptr) << "No session provided";
  Batch batch;
  orrery_corvane::SessionInfo* info = batch.mutable_session_info();
  info->set_session_id(session->id());
  info->set_client_start_time_usec(absl::ToUnixMicros(session->start_time()));
  const orrery_corvane::SessionInvariants* invariants = session->invariants();
  // Assigning empty invariants would still mark the submessage as present in the batch.
  if (invariants != nullptr && invariants->ByteSizeLong() > 0) {
    *batch.mutable_session_invariants() = *invariants;
  }
  return batch;
}

void CorvaneRecordManager::AddInstantRecord(const InstantEntry& entry,
                                            Batch* batch) {
  FillInstantRecord(entry, batch->add_records());
}

// The entry's count is not written here; AddHighFrequencyRecord is the method that stores it.
void CorvaneRecordManager::AddElapsedRecord(const ElapsedEntry& entry,
                                            Batch* batch) {
  FillElapsedRecord(entry, batch->add_records());
}

void CorvaneRecordManager::AddHistogramRecord(const HistogramRecordEntry& entry,
                                              Batch* batch) {
  Record* record = batch->add_records();
  FillInstantRecord(entry.entry, record);
  // Creates the details even if no bucket passes the test below, so such a record has an empty
  // event_details.
  orrery_corvane::RecordDetails* details = record->mutable_event_details();
  for (const Bucket& bucket : entry.histogram.buckets()) {
    if (bucket.count <= 0) continue;
    orrery_corvane::HistogramBucket* out = details->add_histogram_buckets();
    out->set_range_start(bucket.range_start);
    out->set_range_end(bucket.range_end);
    out->set_count(bucket.count);
  }
}

void CorvaneRecordManager::AddStatisticsRecord(
    const StatisticsRecordEntry& entry, Batch* batch) {
  Record* record = batch->add_records();
  FillInstantRecord(entry.entry, record);
  orrery_corvane::Statistics* statistics =
      record->mutable_event_details()->mutable_statistics();
  // Set without checking for zero, so a count or mean of 0 is still present in the record.
  statistics->set_num_values(entry.statistics.num_values());
  statistics->set_mean(entry.statistics.mean());
  statistics->set_scaled_variance(entry.statistics.scaled_variance());
  *statistics->mutable_kll_sketch() = entry.statistics.kll_sketch();
}

void CorvaneRecordManager::AddHighFrequencyRecord(const ElapsedEntry& entry,
                                                  Batch* batch) {
  Record* record = batch->add_records();
  FillElapsedRecord(entry, record);
  record->mutable_event_details()->set_high_frequency_count(entry.count);
}

// Replaces the whole state and marks it present even when it is empty, so the caller has to decide
// whether there is content worth sending.
void CorvaneRecordManager::SetGlobalState(
    const orrery_corvane::GlobalState& global_state, Batch* batch) {
  *batch->mutable_global_state() = global_state;
}

}  // namespace logging
}  // namespace corvane
