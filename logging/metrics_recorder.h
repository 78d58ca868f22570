// The recording contract behind the exported recording API.
//
// `MetricsRecorder<Details>` lists every operation a host can ask of an event
// recorder: instant events (optionally with a descriptor, a metric value or a
// details message), histogram samples, summarized values and merged
// statistics, high-frequency counters, duration events, sessions and their
// invariants, the global state, accounts with their own queues and
// transports, experiment tokens and the device cookie. `Details` is the
// details message that travels with an event (RecordDetails for this
// library); it is taken by value and copied into what is queued.
//
// The one implementation is corvane::logging::CorvaneRecorder
// (logging/corvane_recorder.h), which documents what each operation records.
// Operations never throw; they report failure through a false result, a
// status or an ERROR log line, and may be called from any thread at any time.
//
// Where an operation comes in two forms under one name, the short form (no
// details) forwards to the full form with an empty details optional.
#ifndef LOGGING_METRICS_RECORDER_H_
#define LOGGING_METRICS_RECORDER_H_

#include <cstdint>
#include <memory>
#include <optional>

#include "absl/status/status.h"
#include "absl/strings/string_view.h"
#include "absl/time/time.h"
#include "google/protobuf/message.h"
#include "metricsrecorder/statistics.pb.h"
#include "metricsrecorder/transport_interface.h"
#include "proto/corvane_records.pb.h"

namespace orrery {
namespace games {
namespace metricsrecorder {

template <typename Details>
class MetricsRecorder {
 public:
  using SessionInvariants = orrery_corvane::SessionInvariants;
  using GlobalState = orrery_corvane::GlobalState;

  virtual ~MetricsRecorder() = default;

  // Replaces the primary transport. Only safe while no export can run.
  virtual void SetTransport(std::unique_ptr<TransportInterface> transport) = 0;

  // Opens a new session; with `invariants` null the new session keeps the
  // current invariants. With `export_first`, what is queued leaves first,
  // still under the old session.
  virtual void StartNewSession(std::unique_ptr<SessionInvariants> invariants,
                               bool export_first) = 0;
  // A copy of the current session's invariants.
  virtual SessionInvariants GetSessionInvariants() = 0;
  // Merges a SessionInvariants message (any other type is refused) into the
  // current invariants; a given `static_flags` replaces the current one.
  virtual void MergeSessionInvariants(
      const google::protobuf::Message& invariants) = 0;
  // A copy of the global state.
  virtual GlobalState GetGlobalState() = 0;
  // Merges a GlobalState message (any other type is refused); a given
  // `live_games_state` replaces the current one.
  virtual void MergeGlobalState(const google::protobuf::Message& state) = 0;

  virtual void AddInstantEvent(int64_t event_code) = 0;
  virtual void AddInstantEvent(int64_t event_code,
                               std::optional<Details> details) = 0;
  virtual void AddInstantEventWithDescriptor(int64_t event_code,
                                             int64_t descriptor) = 0;
  virtual void AddInstantEventWithDescriptor(
      int64_t event_code, int64_t descriptor,
      std::optional<Details> details) = 0;
  virtual void AddInstantEventWithMetric(int64_t event_code,
                                         int64_t metric_value) = 0;
  virtual void AddInstantEventWithMetric(int64_t event_code,
                                         int64_t metric_value,
                                         std::optional<Details> details) = 0;
  virtual void IncrementHistogramMetric(int64_t event_code, int64_t value) = 0;
  virtual void IncrementHistogramMetric(int64_t event_code, int64_t value,
                                        std::optional<Details> details) = 0;
  virtual void IncrementSummarizedMetric(int64_t event_code, int64_t value) = 0;
  virtual void IncrementSummarizedMetric(int64_t event_code, int64_t value,
                                         std::optional<Details> details) = 0;
  virtual absl::Status MergeSummarizedMetric(int64_t event_code,
                                             StatisticsProto statistics) = 0;
  virtual absl::Status MergeSummarizedMetric(
      int64_t event_code, StatisticsProto statistics,
      std::optional<Details> details) = 0;
  virtual void IncrementHighFrequencyEvent(int64_t event_code,
                                           uint64_t step) = 0;
  virtual void IncrementHighFrequencyDescriptorEvent(
      int64_t event_code, int64_t descriptor, std::optional<Details> details,
      uint64_t step) = 0;

  // Duration events: ids start at 0 and are never reused.
  virtual int64_t StartDurationEvent(int64_t event_code) = 0;
  virtual bool EndDurationEvent(int64_t duration_event_id) = 0;
  virtual bool CancelDurationEvent(int64_t duration_event_id) = 0;
  virtual void AddDurationEvent(int64_t event_code, absl::Duration duration,
                                std::optional<Details> details) = 0;
  virtual void AddDurationEvent(int64_t event_code,
                                absl::Duration duration) = 0;

  // Records what is pending, stops the worker and exports a last time.
  virtual void Shutdown() = 0;

  // Account forms: false when the account has no queue.
  virtual bool AddInstantEventForAccount(int64_t event_code,
                                         std::optional<Details> details,
                                         uint32_t account_id) = 0;
  virtual bool IncrementHistogramMetricForAccount(
      int64_t event_code, int64_t value, std::optional<Details> details,
      uint32_t account_id) = 0;
  virtual bool IncrementSummarizedMetricForAccount(
      int64_t event_code, int64_t value, std::optional<Details> details,
      uint32_t account_id) = 0;
  virtual absl::Status MergeSummarizedMetricForAccount(
      int64_t event_code, StatisticsProto statistics,
      std::optional<Details> details, uint32_t account_id) = 0;
  virtual bool IncrementHighFrequencyEventForAccount(int64_t event_code,
                                                     uint64_t step,
                                                     uint32_t account_id) = 0;
  virtual bool IncrementHighFrequencyDescriptorEventForAccount(
      int64_t event_code, int64_t descriptor, std::optional<Details> details,
      uint64_t step, uint32_t account_id) = 0;
  virtual bool EndDurationEventForAccount(int64_t duration_event_id,
                                          uint32_t account_id) = 0;
  virtual bool AddDurationEventForAccount(int64_t event_code,
                                          absl::Duration duration,
                                          std::optional<Details> details,
                                          uint32_t account_id) = 0;
  virtual bool AddDurationEventForAccount(int64_t event_code,
                                          absl::Duration duration,
                                          uint32_t account_id) = 0;

  // Experiment tokens (key 0 is the unkeyed one) and the device cookie go
  // with every export. A change first exports what is queued.
  virtual void SetExperimentToken(absl::string_view token) = 0;
  virtual void SetKeyedExperimentToken(uint32_t key,
                                       absl::string_view token) = 0;
  virtual void ClearExperimentToken() = 0;
  virtual void ClearKeyedExperimentToken(uint32_t key) = 0;
  virtual void SetQuibbetCookie(absl::string_view cookie) = 0;

  virtual uint32_t AddAccount() = 0;
  virtual bool RemoveAccount(uint32_t account_id) = 0;
  virtual bool SetAccessTokenForAccount(uint32_t account_id,
                                        absl::string_view token) = 0;
  // Details carrying complete `statistics`, merged under the rest of them.
  virtual bool MergeSummarizedMetricForAccount(int64_t event_code,
                                               Details details,
                                               uint32_t account_id) = 0;
};

}  // namespace metricsrecorder
}  // namespace games
}  // namespace orrery

#endif  // LOGGING_METRICS_RECORDER_H_
