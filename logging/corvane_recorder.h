// The event recorder.
//
// A `CorvaneRecorder` queues what hosts record (instant events, histogram
// samples, summarized values, high-frequency counters, duration events) in
// its primary `MetricsQueue` or in the queue of an account, stamps each entry
// with a sequence number, the wall time and the time since the current
// session started, and exports: a worker thread wakes every 60 seconds (on
// the injected wall clock) and, when any queue holds data, swaps every queue
// for a fresh one, builds one `CorvaneRecordBatch` per queue, serializes it
// and hands it to that queue's transport together with the experiment
// tokens, the device cookie and the test codes in force. Shutdown reports
// what is still queued and which duration events are open, stops the worker
// and exports a last time, forced.
//
//   absl::StatusOr<std::unique_ptr<CorvaneRecorder>> recorder =
//       CreateRecorder(1518, client_info);
//   (*recorder)->AddInstantEvent(42);
//   int64_t id = (*recorder)->StartDurationEvent(10008);
//   (*recorder)->EndDurationEvent(id);  // into the frame-time histogram
//   (*recorder)->Shutdown();            // final, forced export
//
// Threads: every operation may be called from any thread. The recorder's
// locks nest only in these directions (a lock is never waited for while a
// lock to its right is held):
//
//   worker_mutex_ -> token_mutex_ -> state_mutex_ -> primary_queue_mutex_
//                                                 -> account_queues_mutex_
//   duration_mutex_ -> primary_queue_mutex_
//
// worker_mutex_ guards the stop flag and is held by the worker across its
// own export; token_mutex_ the experiment tokens, the cookie and the test
// codes; state_mutex_ the current session and the global state. An export
// holds the token and state locks while it swaps the queues out and copies
// what they are sent with, and token and session changes make their change
// in that same critical section: what was queued before a change leaves with
// the tokens and session in force before it, also when another export runs
// at the same moment. The primary and account queue locks are never held
// together, nor with account_transports_mutex_. The sequence counter is an
// atomic, so taking a number never waits.
//
// No lock is held while a batch is built or a transport is called, except
// the worker's own lock during its periodic export. Several exports (the
// worker's, a token or session change's, a removed account's, shutdown's)
// may run at once: each sends the queues it swapped out, so they send
// disjoint data, possibly through one transport at the same time.
//
// Construction goes through Create or the factories of
// corvane_recorder_factories.h, which report a worker thread that cannot be
// started as a status; nothing here throws.
#ifndef LOGGING_CORVANE_RECORDER_H_
#define LOGGING_CORVANE_RECORDER_H_

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include "absl/base/call_once.h"
#include "absl/base/thread_annotations.h"
#include "absl/container/flat_hash_map.h"
#include "absl/container/flat_hash_set.h"
#include "absl/functional/any_invocable.h"
#include "absl/status/status.h"
#include "absl/status/statusor.h"
#include "absl/strings/string_view.h"
#include "absl/synchronization/mutex.h"
#include "absl/time/clock_interface.h"
#include "absl/time/steady_clock.h"
#include "absl/time/time.h"
#include "logging/batch_builder.h"
#include "logging/corvane_record_manager.h"
#include "logging/metrics_recorder.h"
#include "metricsrecorder/debug_transport.h"
#include "metricsrecorder/metrics_queue.h"
#include "metricsrecorder/session.h"
#include "metricsrecorder/statistics_aggregator.h"
#include "metricsrecorder/transport_interface.h"
#include "proto/corvane_records.pb.h"

namespace corvane {
namespace logging {

// Makes the transport of the primary queue (once) and of every account.
using TransportFactory = absl::AnyInvocable<
    std::unique_ptr<::orrery::games::metricsrecorder::TransportInterface>()>;

class CorvaneRecorder final
    : public orrery::games::metricsrecorder::MetricsRecorder<
          ::orrery_corvane::RecordDetails> {
 public:
  // Called with (event code, number of records of it that a batch left out).
  using RateLimitCallback = absl::AnyInvocable<void(int64_t, int64_t)>;

  // Builds a recorder: makes the primary queue and transport with the
  // factories, opens the first session, records the creation event (code 1,
  // sequence number 1) and starts the worker. Fails only when the worker
  // thread cannot be started; nothing is exported then. The clocks are not
  // owned and must outlive the recorder.
  static absl::StatusOr<std::unique_ptr<CorvaneRecorder>> Create(
      std::unique_ptr<CorvaneRecordManagerInterface> record_manager,
      ::orrery::games::metricsrecorder::MetricsQueueFactory queue_factory,
      TransportFactory transport_factory, absl::Clock* clock,
      cadrel::SteadyClock* steady_clock);

  // The same around a ready queue and debug transport: the factories hand
  // those out on their first call and new ones (a queue with the histogram
  // definitions, a new debug transport) on every later call.
  static absl::StatusOr<std::unique_ptr<CorvaneRecorder>> Create(
      std::unique_ptr<CorvaneRecordManagerInterface> record_manager,
      std::unique_ptr<::orrery::games::metricsrecorder::MetricsQueue> queue,
      std::unique_ptr<orrery::games::metricsrecorder::DebugTransport<
          ::orrery_corvane::CorvaneRecordBatch>>
          transport,
      absl::Clock* clock, cadrel::SteadyClock* steady_clock);

  CorvaneRecorder(const CorvaneRecorder&) = delete;
  CorvaneRecorder& operator=(const CorvaneRecorder&) = delete;

  // Shuts down (see Shutdown) unless construction failed, then frees
  // everything; a failure of the final export is logged. No other call may
  // run on the recorder meanwhile.
  ~CorvaneRecorder() override;

  // --- Primary queue, sessions, state ---

  // Not synchronised with exports: only for a recorder whose exports cannot
  // run (nothing in this library calls it).
  void SetTransport(
      std::unique_ptr<::orrery::games::metricsrecorder::TransportInterface>
          transport) override;

  void StartNewSession(
      std::unique_ptr<::orrery_corvane::SessionInvariants> invariants,
      bool export_first) override;
  ::orrery_corvane::SessionInvariants GetSessionInvariants() override;
  void MergeSessionInvariants(
      const google::protobuf::Message& invariants) override;
  ::orrery_corvane::GlobalState GetGlobalState() override;
  void MergeGlobalState(const google::protobuf::Message& state) override;

  void AddInstantEvent(int64_t event_code) override;
  void AddInstantEvent(
      int64_t event_code,
      std::optional<::orrery_corvane::RecordDetails> details) override;
  void AddInstantEventWithDescriptor(int64_t event_code,
                                     int64_t descriptor) override;
  void AddInstantEventWithDescriptor(
      int64_t event_code, int64_t descriptor,
      std::optional<::orrery_corvane::RecordDetails> details) override;
  void AddInstantEventWithMetric(int64_t event_code,
                                 int64_t metric_value) override;
  void AddInstantEventWithMetric(
      int64_t event_code, int64_t metric_value,
      std::optional<::orrery_corvane::RecordDetails> details) override;

  // Histogram samples and summarized values take no sequence number: their
  // records are stamped when the batch is built.
  void IncrementHistogramMetric(int64_t event_code, int64_t value) override;
  void IncrementHistogramMetric(
      int64_t event_code, int64_t value,
      std::optional<::orrery_corvane::RecordDetails> details) override;
  void IncrementSummarizedMetric(int64_t event_code, int64_t value) override;
  void IncrementSummarizedMetric(
      int64_t event_code, int64_t value,
      std::optional<::orrery_corvane::RecordDetails> details) override;
  absl::Status MergeSummarizedMetric(
      int64_t event_code,
      ::orrery::games::metricsrecorder::StatisticsProto statistics) override;
  absl::Status MergeSummarizedMetric(
      int64_t event_code,
      ::orrery::games::metricsrecorder::StatisticsProto statistics,
      std::optional<::orrery_corvane::RecordDetails> details) override;
  // The statistics travel in `details.statistics` (all four fields needed);
  // the rest of the details is the summary's key.
  bool MergeSummarizedMetricFromDetails(
      int64_t event_code, ::orrery_corvane::RecordDetails details);

  // Each increment takes two sequence numbers.
  void IncrementHighFrequencyEvent(int64_t event_code, uint64_t step) override;
  void IncrementHighFrequencyDescriptorEvent(
      int64_t event_code, int64_t descriptor,
      std::optional<::orrery_corvane::RecordDetails> details,
      uint64_t step) override;

  // A started duration event belongs to no queue until it ends; it survives
  // exports and sessions. Ending it counts the elapsed microseconds into the
  // code's histogram when the code has one, else queues a duration record.
  int64_t StartDurationEvent(int64_t event_code) override;
  bool EndDurationEvent(int64_t duration_event_id) override;
  bool CancelDurationEvent(int64_t duration_event_id) override;
  // A duration measured by the host, starting now; a negative one is dropped
  // with an ERROR line.
  void AddDurationEvent(
      int64_t event_code, absl::Duration duration,
      std::optional<::orrery_corvane::RecordDetails> details) override;
  void AddDurationEvent(int64_t event_code, absl::Duration duration) override;

  // Records the pending-item counts (code 5), the open duration events
  // (code 4) and the shutdown (code 2); the first call also stops and joins
  // the worker and runs the final, forced export on the calling thread.
  // Later calls only record. The recorder stays usable. An exception from
  // the final export (a failed allocation) reaches the caller; the worker is
  // stopped all the same and later calls do not wait or export again.
  void Shutdown() override;

  // --- Accounts ---

  bool AddInstantEventForAccount(
      int64_t event_code,
      std::optional<::orrery_corvane::RecordDetails> details,
      uint32_t account_id) override;
  bool IncrementHistogramMetricForAccount(
      int64_t event_code, int64_t value,
      std::optional<::orrery_corvane::RecordDetails> details,
      uint32_t account_id) override;
  bool IncrementSummarizedMetricForAccount(
      int64_t event_code, int64_t value,
      std::optional<::orrery_corvane::RecordDetails> details,
      uint32_t account_id) override;
  absl::Status MergeSummarizedMetricForAccount(
      int64_t event_code,
      ::orrery::games::metricsrecorder::StatisticsProto statistics,
      std::optional<::orrery_corvane::RecordDetails> details,
      uint32_t account_id) override;
  bool IncrementHighFrequencyEventForAccount(int64_t event_code, uint64_t step,
                                             uint32_t account_id) override;
  bool IncrementHighFrequencyDescriptorEventForAccount(
      int64_t event_code, int64_t descriptor,
      std::optional<::orrery_corvane::RecordDetails> details, uint64_t step,
      uint32_t account_id) override;
  bool EndDurationEventForAccount(int64_t duration_event_id,
                                  uint32_t account_id) override;
  bool AddDurationEventForAccount(
      int64_t event_code, absl::Duration duration,
      std::optional<::orrery_corvane::RecordDetails> details,
      uint32_t account_id) override;
  bool AddDurationEventForAccount(int64_t event_code, absl::Duration duration,
                                  uint32_t account_id) override;

  // --- Tokens, cookie, test codes ---

  void SetExperimentToken(absl::string_view token) override;
  void SetKeyedExperimentToken(uint32_t key, absl::string_view token) override;
  void ClearExperimentToken() override;
  void ClearKeyedExperimentToken(uint32_t key) override;
  void SetQuibbetCookie(absl::string_view cookie) override;

  // Ids count up from 0 and are never reused. The transport of an account
  // stays registered after its removal.
  uint32_t AddAccount() override;
  // Exports the account's queue at once (forced) and drops it.
  bool RemoveAccount(uint32_t account_id) override;
  bool SetAccessTokenForAccount(uint32_t account_id,
                                absl::string_view token) override;
  bool MergeSummarizedMetricForAccount(int64_t event_code,
                                       ::orrery_corvane::RecordDetails details,
                                       uint32_t account_id) override;

  // Sets the primary upload transport's access token; nothing for a debug
  // transport.
  void SetOAuthToken(absl::string_view token);
  void AddTestCode(int64_t code);
  // Always empty.
  std::string GetLastBatchDebugString();
  // True when neither the primary queue nor any account queue holds data.
  bool AllQueuesEmpty();
  // The sequence number the next stamped entry takes (for diagnostics).
  int64_t next_sequence_number() const {
    return next_sequence_number_.load(std::memory_order_relaxed);
  }

 private:
  // What an export sends a swapped-out queue with: the request options and
  // copies of the session and the global state, all taken in the critical
  // section that swapped the queue out.
  struct ExportContext {
    ::orrery::games::metricsrecorder::ExportOptions options;
    std::unique_ptr<::orrery::games::metricsrecorder::Session> session;
    std::unique_ptr<::orrery_corvane::GlobalState> global_state;
  };

  // Queues swapped out by one export, with what they are sent with.
  struct SwappedQueues {
    std::unique_ptr<::orrery::games::metricsrecorder::MetricsQueue> primary;
    ::orrery::games::metricsrecorder::TransportInterface* primary_transport =
        nullptr;
    absl::flat_hash_map<
        uint32_t,
        std::unique_ptr<::orrery::games::metricsrecorder::MetricsQueue>>
        accounts;
    std::shared_ptr<const ExportContext> context;
  };

  // The clocks as read for one stamp.
  struct Stamp {
    absl::Time time;
    absl::Duration time_since_session_start;
    int64_t steady_now;
  };

  CorvaneRecorder(
      std::unique_ptr<CorvaneRecordManagerInterface> record_manager,
      ::orrery::games::metricsrecorder::MetricsQueueFactory queue_factory,
      TransportFactory transport_factory, absl::Clock* clock,
      cadrel::SteadyClock* steady_clock);

  // Starts the worker; the last step of construction.
  absl::Status StartWorker();
  void WorkerLoop();

  // Exports every queue when any holds data.
  void Export(bool force);
  // Swaps every queue for a fresh one when any holds data; nullopt when all
  // are empty. The caller holds both locks, so the swap and the snapshot of
  // tokens, session and global state are one step.
  std::optional<SwappedQueues> SwapQueuesLocked()
      ABSL_EXCLUSIVE_LOCKS_REQUIRED(token_mutex_, state_mutex_);
  std::shared_ptr<const ExportContext> SnapshotLocked()
      ABSL_EXCLUSIVE_LOCKS_REQUIRED(token_mutex_, state_mutex_);
  // Sends what SwapQueuesLocked took out; logs failures.
  void SendSwapped(SwappedQueues swapped, bool force);
  // Builds, serializes and sends one queue; destroys it in every outcome.
  absl::Status ExportQueue(
      std::unique_ptr<::orrery::games::metricsrecorder::MetricsQueue> queue,
      ::orrery::games::metricsrecorder::TransportInterface* transport,
      bool force, RateLimitCallback on_rate_limited,
      const ExportContext& context);
  // The forced export's answer to UNAUTHENTICATED: clear the token and send
  // a one-record batch (code 8).
  absl::Status RetryWithEmptyToken(
      ::orrery::games::metricsrecorder::TransportInterface* transport,
      const ExportContext& context);

  void StopWorkerAndFlush();

  int64_t NextSequenceNumber() {
    return next_sequence_number_.fetch_add(1, std::memory_order_relaxed);
  }
  // Reads the clocks once for an entry. The session's steady start is read
  // first, so the time since its start is never negative.
  Stamp TakeStamp();

  // Stamped entries without their sequence numbers, which are taken under
  // the lock of the queue the entry goes to, so that every queue holds its
  // entries in sequence order.
  ::orrery::games::metricsrecorder::InstantEntry MakeInstantEntry(
      int64_t event_code, std::optional<int64_t> descriptor,
      std::optional<int64_t> metric_value,
      ::orrery::games::metricsrecorder::DetailsPtr details);
  ::orrery::games::metricsrecorder::ElapsedEntry MakeCounterOccurrence(
      int64_t event_code, uint64_t step);
  // nullopt, after an ERROR line, for a negative duration.
  std::optional<::orrery::games::metricsrecorder::ElapsedEntry>
  MakeAddedDuration(int64_t event_code, absl::Duration duration,
                    std::optional<::orrery_corvane::RecordDetails> details,
                    std::optional<uint32_t> account_id);
  // A counter occurrence or an added duration takes two numbers.
  void TakeSequenceNumbers(
      ::orrery::games::metricsrecorder::ElapsedEntry& entry) {
    entry.sequence_number = NextSequenceNumber();
    entry.end_sequence_number = NextSequenceNumber();
  }

  // Takes `duration_event_id` out of the in-progress table and stamps its
  // end; nullopt when it is not in progress.
  std::optional<::orrery::games::metricsrecorder::ElapsedEntry> EndInProgress(
      int64_t duration_event_id);
  // With the queue's lock held by the caller: the elapsed microseconds into
  // the code's histogram when it has one, else a duration record.
  static void FinishDuration(
      ::orrery::games::metricsrecorder::MetricsQueue* queue,
      ::orrery::games::metricsrecorder::ElapsedEntry entry);

  // What an operation on an account's queue logs when the account has no
  // queue: "Failed to <action>: <number> for account with ID: <id>.
  // <missing>".
  struct QueueMiss {
    absl::string_view action;
    int64_t number;
    absl::string_view missing = "Account not found.";
  };

  // The queue of `account_id`; null, after the ERROR line of `miss`, when
  // the account has none.
  ::orrery::games::metricsrecorder::MetricsQueue* AccountQueueLocked(
      uint32_t account_id, const QueueMiss& miss)
      ABSL_EXCLUSIVE_LOCKS_REQUIRED(account_queues_mutex_);

  // Runs `op(queue)` with the queue's lock held: the primary queue when
  // `account_id` is nullopt, else the account's queue under the account
  // table's lock. False, after the ERROR line of `miss`, when the account
  // has no queue; `op` does not run then.
  template <typename Op>
  bool WithQueue(std::optional<uint32_t> account_id, const QueueMiss& miss,
                 Op&& op);

  // The recording operations, each written once: `account_id` nullopt is
  // the primary queue. The public primary and account forms forward here.
  // False when the account has no queue or nothing was recorded.
  bool AddInstant(std::optional<uint32_t> account_id, int64_t event_code,
                  std::optional<int64_t> descriptor,
                  std::optional<int64_t> metric_value,
                  ::orrery::games::metricsrecorder::DetailsPtr details);
  bool IncrementHistogram(std::optional<uint32_t> account_id,
                          int64_t event_code, int64_t value,
                          ::orrery::games::metricsrecorder::DetailsPtr details);
  bool IncrementSummarized(
      std::optional<uint32_t> account_id, int64_t event_code, int64_t value,
      ::orrery::games::metricsrecorder::DetailsPtr details);
  // NOT_FOUND "Account not found." when the account has no queue.
  absl::Status MergeSummarized(
      std::optional<uint32_t> account_id, int64_t event_code,
      ::orrery::games::metricsrecorder::StatisticsProto statistics,
      ::orrery::games::metricsrecorder::DetailsPtr details);
  bool MergeSummarizedFromDetails(std::optional<uint32_t> account_id,
                                  int64_t event_code,
                                  ::orrery_corvane::RecordDetails details);
  bool IncrementCounter(std::optional<uint32_t> account_id, int64_t event_code,
                        uint64_t step);
  bool IncrementDescriptorCounter(
      std::optional<uint32_t> account_id, int64_t event_code,
      int64_t descriptor,
      std::optional<::orrery_corvane::RecordDetails> details, uint64_t step);
  bool EndDuration(std::optional<uint32_t> account_id,
                   int64_t duration_event_id);
  bool AddDuration(std::optional<uint32_t> account_id, int64_t event_code,
                   absl::Duration duration,
                   std::optional<::orrery_corvane::RecordDetails> details);

  void SetTokenAndExport(uint32_t key, std::optional<absl::string_view> token);

  absl::once_flag shutdown_once_;
  std::thread worker_thread_;
  bool worker_started_ = false;
  absl::Mutex worker_mutex_;
  bool stop_requested_ ABSL_GUARDED_BY(worker_mutex_) = false;

  std::unique_ptr<BatchingContext> batching_context_;

  ::orrery::games::metricsrecorder::MetricsQueueFactory queue_factory_;
  absl::Mutex primary_queue_mutex_;
  std::unique_ptr<::orrery::games::metricsrecorder::MetricsQueue> primary_queue_
      ABSL_GUARDED_BY(primary_queue_mutex_);
  TransportFactory transport_factory_;
  // Replaced only by SetTransport, which callers keep apart from exports.
  std::unique_ptr<::orrery::games::metricsrecorder::TransportInterface>
      primary_transport_;

  absl::Clock* const clock_;
  cadrel::SteadyClock* const steady_clock_;
  const CorvaneRecorderConfig config_;

  std::unique_ptr<::orrery::games::metricsrecorder::SessionIdGenerator>
      session_id_generator_;
  // The session and the global state are read by exports on other threads
  // and by the getters; every read and change happens under state_mutex_.
  // Stamps need only the session's steady start, mirrored in an atomic so
  // they take no lock.
  absl::Mutex state_mutex_ ABSL_ACQUIRED_AFTER(token_mutex_);
  std::unique_ptr<::orrery::games::metricsrecorder::Session> session_
      ABSL_GUARDED_BY(state_mutex_);
  std::atomic<int64_t> session_steady_start_{0};
  std::unique_ptr<::orrery_corvane::GlobalState> global_state_
      ABSL_GUARDED_BY(state_mutex_);

  absl::Mutex token_mutex_;
  absl::flat_hash_map<uint32_t, std::string> experiment_tokens_
      ABSL_GUARDED_BY(token_mutex_);
  std::optional<std::string> quibbet_cookie_ ABSL_GUARDED_BY(token_mutex_);
  absl::flat_hash_set<int64_t> test_codes_ ABSL_GUARDED_BY(token_mutex_);

  std::atomic<int64_t> next_sequence_number_{1};

  absl::Mutex duration_mutex_;
  int64_t next_duration_event_id_ ABSL_GUARDED_BY(duration_mutex_) = 0;
  absl::flat_hash_map<int64_t, ::orrery::games::metricsrecorder::ElapsedEntry>
      in_progress_duration_events_ ABSL_GUARDED_BY(duration_mutex_);

  absl::Mutex account_queues_mutex_;
  absl::flat_hash_map<
      uint32_t, std::unique_ptr<::orrery::games::metricsrecorder::MetricsQueue>>
      account_queues_ ABSL_GUARDED_BY(account_queues_mutex_);
  absl::Mutex account_transports_mutex_;
  absl::flat_hash_map<
      uint32_t,
      std::unique_ptr<::orrery::games::metricsrecorder::TransportInterface>>
      account_transports_ ABSL_GUARDED_BY(account_transports_mutex_);
  uint32_t next_account_id_ ABSL_GUARDED_BY(account_transports_mutex_) = 0;
};

}  // namespace logging
}  // namespace corvane

#endif  // LOGGING_CORVANE_RECORDER_H_
