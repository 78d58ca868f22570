/*
 * Collects instant events, histogram values, summaries, counters and durations in memory, in one
 * primary queue and one queue per account, and sends them to transports as serialized batches.
 * Recording stamps an entry from the clocks, then takes the lock of its queue to append it. A
 * worker thread exports periodically; token changes, account removal, shutdown and, on request, a
 * new session export too. An export swaps the queues for new ones and copies tokens, session and
 * global state under token_mutex_, then state_mutex_, then a queue lock, and sends after releasing
 * them. Shutdown joins the worker before a last, forced export.
 */
#include "logging/corvane_recorder.h"

#include <algorithm>
#include <exception>
#include <limits>
#include <system_error>
#include <utility>
#include <vector>

#include "absl/strings/str_cat.h"
#include "absl/synchronization/mutex.h"
#include "base/logging/log.h"
#include "metricsrecorder/loftmark_transport.h"
#include "util/status/status_builder.h"

namespace corvane {
namespace logging {
namespace {

using ::orrery::games::metricsrecorder::BaseSessionIdGenerator;
using ::orrery::games::metricsrecorder::DebugTransport;
using ::orrery::games::metricsrecorder::DetailsPtr;
using ::orrery::games::metricsrecorder::ElapsedEntry;
using ::orrery::games::metricsrecorder::InstantEntry;
using ::orrery::games::metricsrecorder::LoftmarkTransport;
using ::orrery::games::metricsrecorder::MakeMetricsQueue;
using ::orrery::games::metricsrecorder::MetricsQueue;
using ::orrery::games::metricsrecorder::MetricsQueueFactory;
using ::orrery::games::metricsrecorder::Session;
using ::orrery::games::metricsrecorder::StatisticsProto;
using ::orrery::games::metricsrecorder::SteadyTimePlus;
using ::orrery::games::metricsrecorder::TransportInterface;
using ::orrery_corvane::CorvaneRecordBatch;
using ::orrery_corvane::GlobalState;
using ::orrery_corvane::RecordDetails;
using ::orrery_corvane::SessionInvariants;

// Event codes under which the recorder reports on itself. They share the number space of the codes
// callers pass in, so a caller's event with code 1, 2 or 8 could not be told apart from these by
// its code.
constexpr int64_t kRecorderInstanceCreated = 1;
constexpr int64_t kRecorderShutdown = 2;
constexpr int64_t kRecorderExportFailedAndRetried = 8;
// Counted from the end of the previous export, because WorkerLoop sets a new deadline only after
// Export has returned. An export that takes 5 seconds thus puts the next one 65 seconds after its
// own start.
constexpr absl::Duration kExportPeriod = absl::Seconds(60);

// Queued entries and keys share one immutable copy of their details.
DetailsPtr Share(std::optional<RecordDetails> details) {
  // An entry without details carries a null pointer instead of an empty message, so code that
  // reads details has to allow for null.
  if (!details.has_value()) return nullptr;
  return orrery::games::metricsrecorder::MakeDetails(*std::move(details));
}

// Whole microseconds of a steady interval, dropping any fraction.
int64_t ElapsedMicroseconds(int64_t steady_start, int64_t steady_end) {
  // The later time goes first, so a normal interval comes out positive. An interval of 2.7
  // microseconds gives 2.
  return absl::ToInt64Microseconds(
      cadrel::SteadyDifference(steady_end, steady_start));
}

// Hands out `first` once, then whatever `make` returns. Queue factories are
// called from several threads, so the hand-over is guarded.
template <typename T>
class FirstThenNew {
 public:
  FirstThenNew(std::unique_ptr<T> first,
               absl::AnyInvocable<std::unique_ptr<T>()> make)
      : first_(std::move(first)), make_(std::move(make)) {}

  std::unique_ptr<T> Next() {
    {
      absl::MutexLock lock(&mu_);
      // Moving from a unique_ptr leaves it null, so the test itself ends the special case: the
      // first caller gets the object and later callers fall through to make_.
      if (first_ != nullptr) return std::move(first_);
    }
    // Runs outside the lock, so two threads may enter `make` at once. The callables given to this
    // class below capture nothing.
    return make_();
  }

 private:
  absl::Mutex mu_;
  std::unique_ptr<T> first_ ABSL_GUARDED_BY(mu_);
  absl::AnyInvocable<std::unique_ptr<T>()> make_;
};

// Moves complete statistics out of `details` into `statistics`; false, with
// the ERROR line naming the first missing field, when they are incomplete.
bool TakeStatistics(RecordDetails& details, StatisticsProto& statistics) {
  if (!details.has_statistics()) {
    LOG(ERROR) << "RecordDetails for merging missing required statistics field";
    return false;
  }
  const orrery_corvane::Statistics& source = details.statistics();
  // Only the first gap is reported: with num_values set but both mean and kll_sketch absent, the
  // log names mean alone. `details` is still unchanged when the function gives up.
  const char* missing = nullptr;
  if (!source.has_num_values()) {
    missing = "num_values";
  } else if (!source.has_mean()) {
    missing = "mean";
  } else if (!source.has_scaled_variance()) {
    missing = "scaled_variance";
  } else if (!source.has_kll_sketch()) {
    missing = "kll_sketch";
  }
  if (missing != nullptr) {
    LOG(ERROR) << "Statistics for merging missing required " << missing
               << " field";
    return false;
  }
  // `source` refers into `details`, so the numbers have to be copied before clear_statistics
  // empties it.
  statistics.set_num_values(source.num_values());
  statistics.set_mean(source.mean());
  statistics.set_scaled_variance(source.scaled_variance());
  statistics.mutable_kll_sketch()->Swap(
      details.mutable_statistics()->mutable_kll_sketch());
  // What is left of the details travels on beside the merged statistics, so it must not carry the
  // same statistics a second time.
  details.clear_statistics();
  return true;
}

// " for account with ID: <id>" for an account's queue; nothing for the
// primary queue.
std::string ForAccount(std::optional<uint32_t> account_id) {
  if (!account_id.has_value()) return std::string();
  return absl::StrCat(" for account with ID: ", *account_id);
}

}  // namespace

// --- Construction ---

absl::StatusOr<std::unique_ptr<CorvaneRecorder>> CorvaneRecorder::Create(
    std::unique_ptr<CorvaneRecordManagerInterface> record_manager,
    MetricsQueueFactory queue_factory, TransportFactory transport_factory,
    absl::Clock* clock, cadrel::SteadyClock* steady_clock) {
  // The constructor sets up queue, transport and session but starts no thread. If StartWorker
  // fails, the recorder is destroyed on return, and its destructor sees worker_started_ false and
  // neither joins nor exports.
  std::unique_ptr<CorvaneRecorder> recorder(
      new CorvaneRecorder(std::move(record_manager), std::move(queue_factory),
                          std::move(transport_factory), clock, steady_clock));
  absl::Status started = recorder->StartWorker();
  if (!started.ok()) return started;
  return recorder;
}

// Puts a ready-made queue and transport in the place of the primary ones. This works because the
// constructor's calls are the first ones each factory gets; later calls, such as those for swaps
// and new accounts, return new objects. The given queue stays in the recorder only until the first
// export swaps it out, so a pointer the caller kept to it must not be relied on after that.
absl::StatusOr<std::unique_ptr<CorvaneRecorder>> CorvaneRecorder::Create(
    std::unique_ptr<CorvaneRecordManagerInterface> record_manager,
    std::unique_ptr<MetricsQueue> queue,
    std::unique_ptr<DebugTransport<CorvaneRecordBatch>> transport,
    absl::Clock* clock, cadrel::SteadyClock* steady_clock) {
  // The holder contains a mutex and can be neither copied nor moved, hence the shared_ptr. Each
  // copy of the factory lambda draws from the same holder, so `queue` is handed out once in total.
  auto queues = std::make_shared<FirstThenNew<MetricsQueue>>(
      std::move(queue), [] { return MakeMetricsQueue(); });
  auto transports = std::make_shared<FirstThenNew<TransportInterface>>(
      std::move(transport), []() -> std::unique_ptr<TransportInterface> {
        return std::make_unique<DebugTransport<CorvaneRecordBatch>>();
      });
  return Create(
      std::move(record_manager), [queues] { return queues->Next(); },
      [transports] { return transports->Next(); }, clock, steady_clock);
}

// Builds the parts in the order they need each other: queue, transport, session, then the first
// event, which uses the clocks, the session start and the primary queue. Both clocks are kept as
// raw pointers, here and in the batching context, and must outlive the recorder, since even the
// final flush reads them.
CorvaneRecorder::CorvaneRecorder(
    std::unique_ptr<CorvaneRecordManagerInterface> record_manager,
    MetricsQueueFactory queue_factory, TransportFactory transport_factory,
    absl::Clock* clock, cadrel::SteadyClock* steady_clock)
    : batching_context_(std::make_unique<BatchingContext>(
          BatchingContext{std::move(record_manager), CorvaneRecorderConfig(),
                          clock, steady_clock})),
      queue_factory_(std::move(queue_factory)),
      transport_factory_(std::move(transport_factory)),
      clock_(clock),
      steady_clock_(steady_clock),
      config_(CorvaneRecorderConfig()) {
  // The primary transport comes first: for an upload transport this is where
  // its log store and HTTP machinery are set up.
  {
    absl::MutexLock lock(&primary_queue_mutex_);
    primary_queue_ = queue_factory_();
  }
  primary_transport_ = transport_factory_();
  session_id_generator_ = std::make_unique<BaseSessionIdGenerator>();
  {
    absl::MutexLock lock(&state_mutex_);
    // One reading goes both into the session and into session_steady_start_. TakeStamp reads the
    // atomic without state_mutex_, so the two have to be set together, here and in
    // StartNewSession.
    const int64_t steady_start = steady_clock_->SteadyNow();
    const absl::Time start = clock_->TimeNow();
    session_ = std::make_unique<Session>(session_id_generator_->Generate(),
                                         start, steady_start,
                                         std::make_unique<SessionInvariants>());
    session_steady_start_.store(steady_start, std::memory_order_release);
    global_state_ = std::make_unique<GlobalState>();
  }
  // Needs the queue and the session start set above. The event waits in the primary queue from the
  // beginning, so setting a first token right after creation already causes an export.
  AddInstantEvent(kRecorderInstanceCreated);
}

absl::Status CorvaneRecorder::StartWorker() {
  // The thread starts last, so it never sees a partly built recorder. A
  // thread the platform refuses must not unwind into the host.
  try {
    // The lambda keeps a raw `this`, so the recorder has to stay in place while the thread runs;
    // the join in StopWorkerAndFlush ends that dependence.
    worker_thread_ = std::thread([this] { WorkerLoop(); });
  } catch (const std::system_error& e) {
    return absl::ResourceExhaustedError(absl::StrCat(
        "Unable to start the recorder's export thread: ", e.what()));
  } catch (const std::exception& e) {
    return absl::InternalError(absl::StrCat(
        "Unable to start the recorder's export thread: ", e.what()));
  }
  // Set only once the thread exists. The destructor takes it as the sign that there is a worker to
  // stop and data to flush.
  worker_started_ = true;
  return absl::OkStatus();
}

CorvaneRecorder::~CorvaneRecorder() {
  // A recorder whose worker never started was never handed out: there is
  // nothing to report or flush.
  if (!worker_started_) return;
  try {
    // Destructors are noexcept by default, so an exception leaving this one would end the process,
    // and Shutdown does rethrow a failure of the final export. After an earlier explicit Shutdown
    // the once-flag skips the flush.
    Shutdown();
  } catch (const std::exception& e) {
    LOG(ERROR) << "Shutdown of a destroyed recorder failed: " << e.what();
  } catch (...) {
    LOG(ERROR) << "Shutdown of a destroyed recorder failed";
  }
}

// --- Worker and exports ---

void CorvaneRecorder::WorkerLoop() {
  // Held for the whole loop apart from the wait, which releases it. StopWorkerAndFlush can
  // therefore set stop_requested_ only while no periodic export is running.
  absl::MutexLock lock(&worker_mutex_);
  while (true) {
    const absl::Time deadline = clock_->TimeNow() + kExportPeriod;
    // True means a stop was requested, false that the deadline passed first. A stop leaves the
    // loop without exporting, since StopWorkerAndFlush does the last export itself.
    const bool stop = clock_->AwaitWithDeadline(
        &worker_mutex_, absl::Condition(&stop_requested_), deadline);
    if (stop) break;
    // Nothing may leave this thread by an exception (a failed allocation
    // while building a batch): it would end the host process. What the
    // export had swapped out is lost; the next period runs as usual.
    try {
      Export(/*force=*/false);
    } catch (const std::exception& e) {
      LOG(ERROR) << "Periodic export failed: " << e.what();
    } catch (...) {
      LOG(ERROR) << "Periodic export failed";
    }
  }
}

std::shared_ptr<const CorvaneRecorder::ExportContext>
CorvaneRecorder::SnapshotLocked() {
  // The caller must hold token_mutex_ and state_mutex_. Everything is copied, so an export can use
  // the result without locks while tokens, session or global state change.
  auto context = std::make_shared<ExportContext>();
  for (const auto& [key, token] : experiment_tokens_) {
    // The key is left out; it serves only to replace or clear a token later.
    context->options.experiment_tokens.push_back(token);
  }
  context->options.quibbet_cookie = quibbet_cookie_;
  context->options.test_codes = test_codes_;
  const SessionInvariants* invariants = session_->invariants();
  // Copied with the same id and start times, so the batch keeps the session in force at the swap
  // even if StartNewSession replaces session_ before it is sent. Absent invariants become an empty
  // message.
  context->session = std::make_unique<Session>(
      session_->id(), session_->start_time(), session_->steady_start_time(),
      invariants != nullptr ? std::make_unique<SessionInvariants>(*invariants)
                            : std::make_unique<SessionInvariants>());
  context->global_state = std::make_unique<GlobalState>(*global_state_);
  return context;
}

std::optional<CorvaneRecorder::SwappedQueues>
CorvaneRecorder::SwapQueuesLocked() {
  // Tested under the same locks as the swap, so two exports at the same
  // moment never both find data and then swap out empty queues.
  if (AllQueuesEmpty()) return std::nullopt;
  // One non-empty queue is enough to swap them all. With an empty primary queue and 5 entries for
  // account 3, both queues are taken and SendSwapped calls ExportQueue for each.
  SwappedQueues swapped;
  swapped.context = SnapshotLocked();
  {
    absl::MutexLock lock(&primary_queue_mutex_);
    // The replacement is made before the old queue is taken, all under the queue lock, so a
    // recording thread finds either the old queue or the new one and never a null pointer.
    swapped.primary = std::exchange(primary_queue_, queue_factory_());
    swapped.primary_transport = primary_transport_.get();
  }
  {
    absl::MutexLock lock(&account_queues_mutex_);
    for (auto& [id, queue] : account_queues_) {
      // The account keeps its place in the map and only the queue behind the ID changes, so
      // recording for it goes on during the export.
      swapped.accounts.emplace(id, std::exchange(queue, queue_factory_()));
    }
  }
  return swapped;
}

void CorvaneRecorder::Export(bool force) {
  std::optional<SwappedQueues> swapped;
  {
    // Wherever these locks are combined, token_mutex_ comes before state_mutex_, and queue locks
    // are taken inside both; another order could deadlock. Both are released before sending, so a
    // slow transport does not hold up token or session changes.
    absl::MutexLock token_lock(&token_mutex_);
    absl::MutexLock state_lock(&state_mutex_);
    swapped = SwapQueuesLocked();
  }
  if (swapped.has_value()) SendSwapped(*std::move(swapped), force);
}

void CorvaneRecorder::SendSwapped(SwappedQueues swapped, bool force) {
  // `swapped` belongs to this call, so the context outlives each ExportQueue below, which only
  // borrows it.
  const ExportContext& context = *swapped.context;
  absl::Status status = ExportQueue(
      std::move(swapped.primary), swapped.primary_transport, force,
      [this](int64_t event_code, int64_t dropped) {
        // Runs only if rate_limit_event_code is set, as ExportQueue checks that before calling.
        // The count lands in the queue that replaced the swapped one and so travels with a later
        // export. Five dropped events of code 42 become one counter entry with descriptor 42 and
        // step 5.
        IncrementHighFrequencyDescriptorEvent(*config_.rate_limit_event_code,
                                              event_code, std::nullopt,
                                              static_cast<uint64_t>(dropped));
      },
      context);
  // A failure is logged and not passed on, so the account queues below are still sent.
  if (!status.ok()) {
    (util::StatusBuilder(status).LogError()
     << "Error when exporting primary metrics queue.")
        .LogAndDiscard();
  }
  if (swapped.accounts.empty()) return;

  // Transports are registered before their queues and never removed while
  // the recorder lives, so every swapped account has one and the pointers
  // stay valid without the lock.
  absl::flat_hash_map<uint32_t, TransportInterface*> transports;
  {
    // The pointers are copied out so that sending, however long it takes, does not keep AddAccount
    // or SetAccessTokenForAccount waiting for this lock.
    absl::MutexLock lock(&account_transports_mutex_);
    for (const auto& [id, transport] : account_transports_) {
      transports.emplace(id, transport.get());
    }
  }
  for (auto& [id, queue] : swapped.accounts) {
    // Before C++20 a lambda cannot capture a structured binding, hence the named copy.
    const uint32_t account_id = id;
    absl::Status account_status = ExportQueue(
        std::move(queue), transports.at(account_id), force,
        [this, account_id](int64_t event_code, int64_t dropped) {
          // The account may have been removed since the swap. The call then logs an error and
          // returns false, and the dropped count is not recorded.
          IncrementHighFrequencyDescriptorEventForAccount(
              *config_.rate_limit_event_code, event_code, std::nullopt,
              static_cast<uint64_t>(dropped), account_id);
        },
        context);
    if (!account_status.ok()) {
      (util::StatusBuilder(account_status).LogError()
       << "Error when exporting metrics queue for account with ID: "
       << account_id)
          .LogAndDiscard();
    }
  }
}

absl::Status CorvaneRecorder::ExportQueue(std::unique_ptr<MetricsQueue> queue,
                                          TransportInterface* transport,
                                          bool force,
                                          RateLimitCallback on_rate_limited,
                                          const ExportContext& context) {
  // The queue is used up here whether or not the transport later accepts the batch; nothing below
  // puts entries back for another try.
  std::optional<ExportBatch> batch =
      BuildBatch(*batching_context_, std::move(queue), context.session.get(),
                 context.global_state.get());
  if (!batch.has_value()) return absl::InternalError("Failed to batch events.");
  if (config_.rate_limit_event_code.has_value()) {
    // Reported before sending, so the counts are recorded even if the transport then refuses the
    // batch.
    for (const auto& [event_code, dropped] : batch->dropped_counts) {
      on_rate_limited(event_code, dropped);
    }
  }
  std::string bytes;
  // Partial form: details from a host may hold a sketch without its required
  // fields, which must never end the process here.
  batch->batch.SerializePartialToString(&bytes);
  // From here on only the bytes are needed. Freeing the message keeps it from taking up memory for
  // as long as the transport call lasts.
  batch.reset();

  // Only a forced export reacts to an unauthenticated answer. A periodic one returns the
  // transport's status as it is, for the caller to log.
  if (!force) return transport->Export(bytes, context.options);
  absl::Status status = transport->ForceExport(bytes, context.options);
  if (status.code() != absl::StatusCode::kUnauthenticated) return status;
  return RetryWithEmptyToken(transport, context);
}

absl::Status CorvaneRecorder::RetryWithEmptyToken(
    TransportInterface* transport, const ExportContext& context) {
  auto* upload = dynamic_cast<LoftmarkTransport*>(transport);
  if (upload == nullptr) {
    return absl::InternalError(
        "Retry failed due to transport not being a LoftmarkTransport.");
  }
  upload->SetAuthToken("");

  // This private queue is never visible to recording threads and holds just the event that reports
  // the failure. The bytes of the refused batch are not sent again.
  std::unique_ptr<MetricsQueue> queue = queue_factory_();
  InstantEntry entry;
  entry.event_code = kRecorderExportFailedAndRetried;
  // The entry is alone in its queue, so it takes no number from the shared sequence.
  entry.sequence_number = 0;
  entry.time = clock_->TimeNow();
  // Measured against the session in the context and not session_, because StartNewSession may have
  // replaced that one and the batch is built for the copied session.
  entry.time_since_session_start =
      context.session->TimeSinceStart(steady_clock_->SteadyNow());
  queue->AddInstantEvent(std::move(entry));
  std::optional<ExportBatch> batch =
      BuildBatch(*batching_context_, std::move(queue), context.session.get(),
                 context.global_state.get());
  std::string bytes;
  if (batch.has_value()) batch->batch.SerializePartialToString(&bytes);

  absl::Status retry = upload->ForceExport(bytes, context.options);
  // Both outcomes return an error, so the caller's log shows that a token was discarded even when
  // the second send worked.
  if (retry.ok()) {
    return absl::InternalError(
        "Export failed with unauthenticated error, but retry with an empty "
        "access token succeeded. The previous access token has been "
        "discarded.");
  }
  return absl::InternalError(absl::StrCat(
      "Export failed with unauthenticated error, and retry with an empty "
      "access token failed due to: ",
      retry.message()));
}

// --- Shutdown ---

void CorvaneRecorder::Shutdown() {
  // Records what is still open, then stops the worker and flushes. The counts are read before
  // anything is added, since the reports go into the same queues. With 3 entries pending in the
  // primary queue and none for account 7, one counter entry of step 3 is added and account 7 gets
  // nothing.
  if (config_.pending_on_shutdown_event_code.has_value()) {
    const int64_t code = *config_.pending_on_shutdown_event_code;
    int64_t pending;
    {
      absl::MutexLock lock(&primary_queue_mutex_);
      pending = primary_queue_->PendingItemCount();
    }
    // Counts are collected first and recorded once the lock is released.
    // IncrementHighFrequencyEventForAccount takes account_queues_mutex_ itself and absl::Mutex is
    // not reentrant, so recording inside the loop would deadlock.
    std::vector<std::pair<uint32_t, int64_t>> account_pending;
    {
      absl::MutexLock lock(&account_queues_mutex_);
      for (const auto& [id, queue] : account_queues_) {
        account_pending.emplace_back(id, queue->PendingItemCount());
      }
    }
    if (pending != 0) {
      IncrementHighFrequencyEvent(code, static_cast<uint64_t>(pending));
    }
    for (const auto& [id, count] : account_pending) {
      if (count != 0) {
        IncrementHighFrequencyEventForAccount(code,
                                              static_cast<uint64_t>(count), id);
      }
    }
  }
  if (config_.unfinished_duration_event_code.has_value()) {
    const int64_t code = *config_.unfinished_duration_event_code;
    // Held while the counter takes primary_queue_mutex_. An operation that runs under a queue lock
    // must therefore never take duration_mutex_, or the two orders could deadlock.
    absl::MutexLock lock(&duration_mutex_);
    // Three running events of code 50 give three increments, each with descriptor 50 and step 1.
    // They go to the primary queue because a running event does not know its account. The table
    // itself is left unchanged.
    for (const auto& [id, entry] : in_progress_duration_events_) {
      IncrementHighFrequencyDescriptorEvent(code, entry.event_code,
                                            std::nullopt, 1);
    }
  }
  // Comes after the pending counts, so it is not among them, and before the flush, so the final
  // export can carry it.
  AddInstantEvent(kRecorderShutdown);
  // A once-body that throws would leave the flag running for good, and every
  // later Shutdown (the destructor's too) would wait on it forever. The
  // failure of the final export is passed on once the flag is done.
  std::exception_ptr failure;
  // Concurrent callers wait here until the first one has finished; later callers pass straight
  // through.
  absl::call_once(shutdown_once_, [this, &failure] {
    try {
      StopWorkerAndFlush();
    } catch (...) {
      failure = std::current_exception();
    }
  });
  // `failure` is local, so only the caller that ran the body sees the exception; the others return
  // normally.
  if (failure != nullptr) std::rethrow_exception(failure);
}

void CorvaneRecorder::StopWorkerAndFlush() {
  {
    absl::MutexLock lock(&worker_mutex_);
    // Changed under worker_mutex_ because the worker's wait condition is evaluated under it;
    // unlocking lets the waiting thread look at the condition again.
    stop_requested_ = true;
  }
  // The lock must be released by now, since the worker has to take worker_mutex_ back before it
  // can leave its wait. Joining first also keeps a periodic export from running beside the final
  // one.
  if (worker_thread_.joinable()) worker_thread_.join();
  Export(/*force=*/true);
}

// --- Stamping ---

CorvaneRecorder::Stamp CorvaneRecorder::TakeStamp() {
  // Loaded before the clock is read: the start then comes from an earlier reading, so with a
  // steady clock that never goes back the difference cannot be negative. The other way round, a
  // StartNewSession in between could give a start later than steady_now. The acquire load pairs
  // with the release store made there.
  const int64_t session_start =
      session_steady_start_.load(std::memory_order_acquire);
  Stamp stamp;
  stamp.time = clock_->TimeNow();
  stamp.steady_now = steady_clock_->SteadyNow();
  stamp.time_since_session_start =
      cadrel::SteadyDifference(stamp.steady_now, session_start);
  return stamp;
}

InstantEntry CorvaneRecorder::MakeInstantEntry(
    int64_t event_code, std::optional<int64_t> descriptor,
    std::optional<int64_t> metric_value, DetailsPtr details) {
  // The sequence number is not set here; AddInstant fills it in under the queue lock.
  const Stamp stamp = TakeStamp();
  InstantEntry entry;
  entry.event_code = event_code;
  entry.time = stamp.time;
  entry.time_since_session_start = stamp.time_since_session_start;
  entry.descriptor = descriptor;
  entry.metric_value = metric_value;
  entry.details = std::move(details);
  return entry;
}

ElapsedEntry CorvaneRecorder::MakeCounterOccurrence(int64_t event_code,
                                                    uint64_t step) {
  // Start and end get the same reading, an interval of length zero. Counters keep it that way,
  // while StartDurationEvent uses the entry as an open interval whose end EndInProgress sets
  // later.
  const Stamp stamp = TakeStamp();
  ElapsedEntry entry;
  entry.event_code = event_code;
  entry.count = step;
  entry.start_time = stamp.time;
  entry.time_since_session_start = stamp.time_since_session_start;
  entry.steady_start = stamp.steady_now;
  entry.steady_end = stamp.steady_now;
  return entry;
}

std::optional<ElapsedEntry> CorvaneRecorder::MakeAddedDuration(
    int64_t event_code, absl::Duration duration,
    std::optional<RecordDetails> details, std::optional<uint32_t> account_id) {
  // Zero is accepted. A negative length is refused before the account is looked up, so an unknown
  // account is not reported in that case.
  if (duration < absl::ZeroDuration()) {
    LOG(ERROR) << "Failed to add duration event: " << event_code
               << ForAccount(account_id)
               << ". Negative duration: " << absl::FormatDuration(duration);
    return std::nullopt;
  }
  const Stamp stamp = TakeStamp();
  ElapsedEntry entry;
  entry.event_code = event_code;
  entry.count = 1;
  entry.start_time = stamp.time;
  entry.time_since_session_start = stamp.time_since_session_start;
  // Only the distance between the two steady values carries the length, so a duration of 3 seconds
  // runs from 0 to the steady value 3 seconds later. start_time above is the moment of the call,
  // not a time computed back from the duration.
  entry.steady_start = 0;
  entry.steady_end = SteadyTimePlus(0, duration);
  entry.details = Share(std::move(details));
  return entry;
}

// --- The queue an operation goes to ---

MetricsQueue* CorvaneRecorder::AccountQueueLocked(uint32_t account_id,
                                                  const QueueMiss& miss) {
  // The caller must hold account_queues_mutex_ and may use the returned pointer only while it
  // does, since an export can swap the queue out as soon as the lock is free.
  auto it = account_queues_.find(account_id);
  if (it != account_queues_.end()) return it->second.get();
  // An instant event 42 for an unknown account 7 logs "Failed to add instant event: 42 for account
  // with ID: 7. Account ID not found."
  LOG(ERROR) << "Failed to " << miss.action << ": " << miss.number
             << " for account with ID: " << account_id << ". " << miss.missing;
  return nullptr;
}

// Runs `op` under the lock of the chosen queue; no account ID means the primary one. `op` runs at
// most once, so callers can move their arguments into it. It must not record through the recorder,
// as that could take the same non-reentrant lock again. False means the account is unknown and
// `op` did not run; the primary queue always gives true.
template <typename Op>
bool CorvaneRecorder::WithQueue(std::optional<uint32_t> account_id,
                                const QueueMiss& miss, Op&& op) {
  if (!account_id.has_value()) {
    absl::MutexLock lock(&primary_queue_mutex_);
    op(primary_queue_.get());
    return true;
  }
  absl::MutexLock lock(&account_queues_mutex_);
  MetricsQueue* queue = AccountQueueLocked(*account_id, miss);
  if (queue == nullptr) return false;
  op(queue);
  return true;
}

// --- Recording operations, each written once for the primary queue and for
// the queue of an account ---

// The clocks are read before the queue lock: the lock then covers only the
// sequence numbers and the append, which keeps contended recording cheap.
// Sequence numbers are taken under the lock of the queue the entry goes to,
// so that every queue holds its entries in sequence order.

bool CorvaneRecorder::AddInstant(std::optional<uint32_t> account_id,
                                 int64_t event_code,
                                 std::optional<int64_t> descriptor,
                                 std::optional<int64_t> metric_value,
                                 DetailsPtr details) {
  InstantEntry entry = MakeInstantEntry(event_code, descriptor, metric_value,
                                        std::move(details));
  return WithQueue(account_id,
                   {"add instant event", event_code, "Account ID not found."},
                   [&](MetricsQueue* queue) {
                     entry.sequence_number = NextSequenceNumber();
                     queue->AddInstantEvent(std::move(entry));
                   });
}

bool CorvaneRecorder::IncrementHistogram(std::optional<uint32_t> account_id,
                                         int64_t event_code, int64_t value,
                                         DetailsPtr details) {
  // Keeps two failures apart: an unknown account returns below with its error already logged,
  // while `counted` tells whether the queue had a histogram for the code. Without a histogram the
  // value is not stored in another form.
  bool counted = false;
  if (!WithQueue(account_id, {"increment histogram metric", event_code},
                 [&](MetricsQueue* queue) {
                   counted = queue->IncrementHistogram(event_code, value,
                                                       std::move(details));
                 })) {
    return false;
  }
  if (!counted) {
    LOG(ERROR) << "Failed to increment histogram metric: " << event_code
               << ForAccount(account_id)
               << ". No histogram found for that evnet code";
  }
  return counted;
}

bool CorvaneRecorder::IncrementSummarized(std::optional<uint32_t> account_id,
                                          int64_t event_code, int64_t value,
                                          DetailsPtr details) {
  return WithQueue(account_id, {"increment summarized metric", event_code},
                   [&](MetricsQueue* queue) {
                     // No answer is read back, so true says only that the queue was found.
                     queue->AddSummarizedValue(event_code, value,
                                               std::move(details));
                   });
}

absl::Status CorvaneRecorder::MergeSummarized(
    std::optional<uint32_t> account_id, int64_t event_code,
    StatisticsProto statistics, DetailsPtr details) {
  // Holds the queue's own status once the operation has run. For an unknown account it is never
  // returned; NotFoundError takes its place.
  absl::Status merged;
  if (!WithQueue(account_id, {"merge summarized metric", event_code},
                 [&](MetricsQueue* queue) {
                   merged = queue->MergeStatistics(
                       event_code, std::move(statistics), std::move(details));
                 })) {
    return absl::NotFoundError("Account not found.");
  }
  return merged;
}

bool CorvaneRecorder::MergeSummarizedFromDetails(
    std::optional<uint32_t> account_id, int64_t event_code,
    RecordDetails details) {
  StatisticsProto statistics;
  // Has to finish before the details are shared below, because shared details are immutable and
  // the statistics could no longer be moved out. Incomplete statistics end here without touching a
  // queue.
  if (!TakeStatistics(details, statistics)) return false;
  return MergeSummarized(account_id, event_code, std::move(statistics),
                         Share(std::move(details)))
      .ok();
}

bool CorvaneRecorder::IncrementCounter(std::optional<uint32_t> account_id,
                                       int64_t event_code, uint64_t step) {
  ElapsedEntry entry = MakeCounterOccurrence(event_code, step);
  return WithQueue(account_id, {"increment high frequency event", event_code},
                   [&](MetricsQueue* queue) {
                     TakeSequenceNumbers(entry);
                     queue->AddHighFrequencyEvent(std::move(entry));
                   });
}

bool CorvaneRecorder::IncrementDescriptorCounter(
    std::optional<uint32_t> account_id, int64_t event_code, int64_t descriptor,
    std::optional<RecordDetails> details, uint64_t step) {
  ElapsedEntry entry = MakeCounterOccurrence(event_code, step);
  entry.descriptor = descriptor;
  // Shared before the queue lock is taken, so that building the immutable copy does not lengthen
  // the time under the lock.
  entry.details = Share(std::move(details));
  return WithQueue(account_id,
                   {"increment high frequency descriptor event", event_code},
                   [&](MetricsQueue* queue) {
                     TakeSequenceNumbers(entry);
                     queue->AddHighFrequencyDescriptorEvent(std::move(entry));
                   });
}

bool CorvaneRecorder::EndDuration(std::optional<uint32_t> account_id,
                                  int64_t duration_event_id) {
  // Taking the entry out of the table settles races: of two threads ending the same id, one gets
  // the entry and the other false. An unknown, cancelled or already ended id also gives false,
  // with no log line. If the account is missing, the number in the log is this id and not the
  // event code.
  std::optional<ElapsedEntry> entry = EndInProgress(duration_event_id);
  if (!entry.has_value()) return false;
  // Without the account the event is gone for good.
  return WithQueue(
      account_id, {"end duration event", duration_event_id},
      [&](MetricsQueue* queue) { FinishDuration(queue, *std::move(entry)); });
}

bool CorvaneRecorder::AddDuration(std::optional<uint32_t> account_id,
                                  int64_t event_code, absl::Duration duration,
                                  std::optional<RecordDetails> details) {
  std::optional<ElapsedEntry> entry =
      MakeAddedDuration(event_code, duration, std::move(details), account_id);
  if (!entry.has_value()) return false;
  return WithQueue(account_id, {"add duration event", event_code},
                   [&](MetricsQueue* queue) {
                     // An added duration becomes a record directly; unlike one that was started
                     // and ended, it is not offered to a histogram first.
                     TakeSequenceNumbers(*entry);
                     queue->AddDurationRecord(*std::move(entry));
                   });
}

// --- Instant events ---

void CorvaneRecorder::AddInstantEvent(int64_t event_code) {
  AddInstantEvent(event_code, std::nullopt);
}

void CorvaneRecorder::AddInstantEvent(int64_t event_code,
                                      std::optional<RecordDetails> details) {
  // No account selects the primary queue, where AddInstant always succeeds, so its result is
  // dropped.
  AddInstant(std::nullopt, event_code, std::nullopt, std::nullopt,
             Share(std::move(details)));
}

void CorvaneRecorder::AddInstantEventWithDescriptor(int64_t event_code,
                                                    int64_t descriptor) {
  AddInstantEventWithDescriptor(event_code, descriptor, std::nullopt);
}

void CorvaneRecorder::AddInstantEventWithDescriptor(
    int64_t event_code, int64_t descriptor,
    std::optional<RecordDetails> details) {
  AddInstant(std::nullopt, event_code, descriptor, std::nullopt,
             Share(std::move(details)));
}

void CorvaneRecorder::AddInstantEventWithMetric(int64_t event_code,
                                                int64_t metric_value) {
  AddInstantEventWithMetric(event_code, metric_value, std::nullopt);
}

void CorvaneRecorder::AddInstantEventWithMetric(
    int64_t event_code, int64_t metric_value,
    std::optional<RecordDetails> details) {
  AddInstant(std::nullopt, event_code, std::nullopt, metric_value,
             Share(std::move(details)));
}

bool CorvaneRecorder::AddInstantEventForAccount(
    int64_t event_code, std::optional<RecordDetails> details,
    uint32_t account_id) {
  return AddInstant(account_id, event_code, std::nullopt, std::nullopt,
                    Share(std::move(details)));
}

// --- Histograms and summaries ---

void CorvaneRecorder::IncrementHistogramMetric(int64_t event_code,
                                               int64_t value) {
  IncrementHistogramMetric(event_code, value, std::nullopt);
}

void CorvaneRecorder::IncrementHistogramMetric(
    int64_t event_code, int64_t value, std::optional<RecordDetails> details) {
  // Here the dropped result can be false: if the primary queue has no histogram for the code, only
  // the log tells.
  IncrementHistogram(std::nullopt, event_code, value,
                     Share(std::move(details)));
}

bool CorvaneRecorder::IncrementHistogramMetricForAccount(
    int64_t event_code, int64_t value, std::optional<RecordDetails> details,
    uint32_t account_id) {
  // False covers both an unknown account and a missing histogram.
  return IncrementHistogram(account_id, event_code, value,
                            Share(std::move(details)));
}

void CorvaneRecorder::IncrementSummarizedMetric(int64_t event_code,
                                                int64_t value) {
  IncrementSummarizedMetric(event_code, value, std::nullopt);
}

void CorvaneRecorder::IncrementSummarizedMetric(
    int64_t event_code, int64_t value, std::optional<RecordDetails> details) {
  IncrementSummarized(std::nullopt, event_code, value,
                      Share(std::move(details)));
}

bool CorvaneRecorder::IncrementSummarizedMetricForAccount(
    int64_t event_code, int64_t value, std::optional<RecordDetails> details,
    uint32_t account_id) {
  return IncrementSummarized(account_id, event_code, value,
                             Share(std::move(details)));
}

absl::Status CorvaneRecorder::MergeSummarizedMetric(
    int64_t event_code, StatisticsProto statistics) {
  return MergeSummarizedMetric(event_code, std::move(statistics), std::nullopt);
}

absl::Status CorvaneRecorder::MergeSummarizedMetric(
    int64_t event_code, StatisticsProto statistics,
    std::optional<RecordDetails> details) {
  // The status comes straight from the queue's merge, since the lookup that could give "Account
  // not found." applies only to accounts.
  return MergeSummarized(std::nullopt, event_code, std::move(statistics),
                         Share(std::move(details)));
}

absl::Status CorvaneRecorder::MergeSummarizedMetricForAccount(
    int64_t event_code, StatisticsProto statistics,
    std::optional<RecordDetails> details, uint32_t account_id) {
  return MergeSummarized(account_id, event_code, std::move(statistics),
                         Share(std::move(details)));
}

bool CorvaneRecorder::MergeSummarizedMetricFromDetails(int64_t event_code,
                                                       RecordDetails details) {
  // The statistics arrive inside `details`. False can mean that they were incomplete or that the
  // queue's merge failed; only the first case is logged here.
  return MergeSummarizedFromDetails(std::nullopt, event_code,
                                    std::move(details));
}

bool CorvaneRecorder::MergeSummarizedMetricForAccount(int64_t event_code,
                                                      RecordDetails details,
                                                      uint32_t account_id) {
  return MergeSummarizedFromDetails(account_id, event_code, std::move(details));
}

// --- High-frequency counters ---

void CorvaneRecorder::IncrementHighFrequencyEvent(int64_t event_code,
                                                  uint64_t step) {
  // One entry stands for `step` occurrences, so a step of 100 costs a single append.
  IncrementCounter(std::nullopt, event_code, step);
}

bool CorvaneRecorder::IncrementHighFrequencyEventForAccount(
    int64_t event_code, uint64_t step, uint32_t account_id) {
  return IncrementCounter(account_id, event_code, step);
}

void CorvaneRecorder::IncrementHighFrequencyDescriptorEvent(
    int64_t event_code, int64_t descriptor,
    std::optional<RecordDetails> details, uint64_t step) {
  IncrementDescriptorCounter(std::nullopt, event_code, descriptor,
                             std::move(details), step);
}

bool CorvaneRecorder::IncrementHighFrequencyDescriptorEventForAccount(
    int64_t event_code, int64_t descriptor,
    std::optional<RecordDetails> details, uint64_t step, uint32_t account_id) {
  // Must not be called with account_queues_mutex_ held, which is why Shutdown and SendSwapped
  // report only after releasing it.
  return IncrementDescriptorCounter(account_id, event_code, descriptor,
                                    std::move(details), step);
}

// --- Duration events ---

int64_t CorvaneRecorder::StartDurationEvent(int64_t event_code) {
  // The clocks are read before the lock, as for every other entry; the lock
  // covers the id, the sequence number and the table.
  ElapsedEntry entry = MakeCounterOccurrence(event_code, 1);
  absl::MutexLock lock(&duration_mutex_);
  // The id and not the event code is the key, so several events of the same code can run at once.
  const int64_t id = next_duration_event_id_++;
  // The start takes its number now; the end number set to 0 below is a placeholder until
  // EndInProgress draws one.
  entry.sequence_number = NextSequenceNumber();
  entry.end_sequence_number = 0;
  in_progress_duration_events_.emplace(id, std::move(entry));
  return id;
}

void CorvaneRecorder::FinishDuration(MetricsQueue* queue, ElapsedEntry entry) {
  // Runs under the queue's lock, through WithQueue. A duration ends up in one of two places: in
  // the histogram for its event code, if the queue has one, as whole microseconds (1.5
  // milliseconds gives 1500), or else as a record of its own. The histogram gets the length alone,
  // without details or start time.
  const int64_t elapsed_us =
      ElapsedMicroseconds(entry.steady_start, entry.steady_end);
  if (!queue->IncrementHistogram(entry.event_code, elapsed_us, nullptr)) {
    queue->AddDurationRecord(std::move(entry));
  }
}

std::optional<ElapsedEntry> CorvaneRecorder::EndInProgress(
    int64_t duration_event_id) {
  std::optional<ElapsedEntry> entry;
  {
    absl::MutexLock lock(&duration_mutex_);
    auto it = in_progress_duration_events_.find(duration_event_id);
    if (it == in_progress_duration_events_.end()) return std::nullopt;
    // Moved out first, because erase destroys the element `it` points to.
    entry = std::move(it->second);
    in_progress_duration_events_.erase(it);
  }
  // The entry now belongs to this call alone, so its end is filled in without the lock. A clock
  // reading of 480 for a start of 500 gives an end of 500, a length of zero.
  entry->end_sequence_number = NextSequenceNumber();
  // Never before the start: a steady clock that went backwards (only an
  // injected one can) must not make a record span a negative time.
  entry->steady_end = std::max(steady_clock_->SteadyNow(), entry->steady_start);
  return entry;
}

bool CorvaneRecorder::EndDurationEvent(int64_t duration_event_id) {
  return EndDuration(std::nullopt, duration_event_id);
}

bool CorvaneRecorder::EndDurationEventForAccount(int64_t duration_event_id,
                                                 uint32_t account_id) {
  // The account is named only at the end, as the start does not ask for one. If it is unknown, the
  // event has already left the table and cannot be ended again.
  return EndDuration(account_id, duration_event_id);
}

bool CorvaneRecorder::CancelDurationEvent(int64_t duration_event_id) {
  absl::MutexLock lock(&duration_mutex_);
  // Erasing by key removes one entry or none, so true means the event was still running. Nothing
  // reaches a queue, and ending this id later returns false.
  return in_progress_duration_events_.erase(duration_event_id) > 0;
}

void CorvaneRecorder::AddDurationEvent(int64_t event_code,
                                       absl::Duration duration,
                                       std::optional<RecordDetails> details) {
  // The result is dropped, so a negative duration shows only in the log.
  AddDuration(std::nullopt, event_code, duration, std::move(details));
}

void CorvaneRecorder::AddDurationEvent(int64_t event_code,
                                       absl::Duration duration) {
  AddDurationEvent(event_code, duration, std::nullopt);
}

bool CorvaneRecorder::AddDurationEventForAccount(
    int64_t event_code, absl::Duration duration,
    std::optional<RecordDetails> details, uint32_t account_id) {
  return AddDuration(account_id, event_code, duration, std::move(details));
}

bool CorvaneRecorder::AddDurationEventForAccount(int64_t event_code,
                                                 absl::Duration duration,
                                                 uint32_t account_id) {
  return AddDurationEventForAccount(event_code, duration, std::nullopt,
                                    account_id);
}

// --- Sessions and global state ---

void CorvaneRecorder::StartNewSession(
    std::unique_ptr<SessionInvariants> invariants, bool export_first) {
  std::optional<SwappedQueues> swapped;
  {
    // The swap of the preceding export and the change of session are one
    // step, so whatever was queued before leaves with the old session even
    // when another export runs at the same moment.
    absl::MutexLock token_lock(&token_mutex_);
    absl::MutexLock state_lock(&state_mutex_);
    // Must come before ReleaseInvariants: the swap copies the invariants from session_, and once
    // released, the old session's batch would carry an empty message. Without export_first,
    // entries already queued stay where they are and leave with the new session.
    if (export_first) swapped = SwapQueuesLocked();
    // A null argument lets the new session go on with the invariants of the old one.
    if (invariants == nullptr) invariants = session_->ReleaseInvariants();
    const int64_t steady_start = steady_clock_->SteadyNow();
    const absl::Time start = clock_->TimeNow();
    session_ =
        std::make_unique<Session>(session_id_generator_->Generate(), start,
                                  steady_start, std::move(invariants));
    session_steady_start_.store(steady_start, std::memory_order_release);
  }
  // Sent unforced, so an unauthenticated answer is logged by SendSwapped and not retried.
  if (swapped.has_value()) SendSwapped(*std::move(swapped), /*force=*/false);
}

SessionInvariants CorvaneRecorder::GetSessionInvariants() {
  absl::MutexLock lock(&state_mutex_);
  const SessionInvariants* invariants = session_->invariants();
  return invariants != nullptr ? *invariants : SessionInvariants();
}

void CorvaneRecorder::MergeSessionInvariants(
    const google::protobuf::Message& message) {
  // A message of another type gives null here and is refused below without changing anything.
  const auto* incoming = dynamic_cast<const SessionInvariants*>(&message);
  absl::MutexLock lock(&state_mutex_);
  SessionInvariants* current = session_->invariants();
  if (current == nullptr) {
    LOG(ERROR) << "Current session invariants not of expected type";
    return;
  }
  if (incoming == nullptr) {
    LOG(ERROR) << "Session invariants to merge not of expected type";
    return;
  }
  // The incoming list of enabled static flags replaces the current one.
  if (current->has_static_flags() && incoming->has_static_flags()) {
    // Protobuf's MergeFrom appends repeated fields: without this step a current list of 1 and 2
    // and an incoming list of 3 would become 1, 2, 3 instead of 3. If the incoming message has no
    // static_flags, the current ones stay.
    current->clear_static_flags();
  }
  current->MergeFrom(*incoming);
}

GlobalState CorvaneRecorder::GetGlobalState() {
  absl::MutexLock lock(&state_mutex_);
  return *global_state_;
}

void CorvaneRecorder::MergeGlobalState(
    const google::protobuf::Message& message) {
  const auto* incoming = dynamic_cast<const GlobalState*>(&message);
  absl::MutexLock lock(&state_mutex_);
  if (incoming == nullptr) {
    LOG(ERROR) << "Global state to merge not of expected type";
    return;
  }
  // The incoming live games replace the current list.
  if (global_state_->has_live_games_state() &&
      incoming->has_live_games_state()) {
    // Needed for the same reason as with the static flags, since MergeFrom would append the
    // incoming games to the old ones. An incoming message without live_games_state leaves the list
    // as it is.
    global_state_->clear_live_games_state();
  }
  global_state_->MergeFrom(*incoming);
}

// --- Tokens, cookie, test codes, transport ---

void CorvaneRecorder::SetTokenAndExport(
    uint32_t key, std::optional<absl::string_view> token) {
  // Everything that can fail to allocate happens before the queues are swapped
  // out: once swapped, they must reach the transport.
  std::string new_token;
  if (token.has_value()) new_token.assign(token->data(), token->size());
  std::optional<SwappedQueues> swapped;
  {
    // What was queued up to the change is swapped out with the tokens in
    // force before it, in the same critical section that changes them; it is
    // sent once the lock is released.
    absl::MutexLock token_lock(&token_mutex_);
    // Setting the same token again, or clearing one that is not there, returns before the swap and
    // so causes no export.
    auto it = experiment_tokens_.find(key);
    if (token.has_value()) {
      if (it != experiment_tokens_.end() && it->second == *token) return;
    } else if (it == experiment_tokens_.end()) {
      return;
    }
    // Reserving may rehash the table and make `it` invalid, which is why the code below goes back
    // to `key`.
    if (token.has_value())
      experiment_tokens_.reserve(experiment_tokens_.size() + 1);
    {
      absl::MutexLock state_lock(&state_mutex_);
      // Has to come before the change: when token A gives way to token B, the queued entries leave
      // with A and later ones with B.
      swapped = SwapQueuesLocked();
    }
    if (token.has_value()) {
      experiment_tokens_[key] =
          std::move(new_token);  // reserved: no allocation
    } else {
      experiment_tokens_.erase(key);
    }
  }
  if (swapped.has_value()) SendSwapped(*std::move(swapped), /*force=*/false);
}

void CorvaneRecorder::SetExperimentToken(absl::string_view token) {
  // The unkeyed token is the one under key 0, so it and a keyed token with key 0 replace each
  // other.
  SetKeyedExperimentToken(0, token);
}

void CorvaneRecorder::SetKeyedExperimentToken(uint32_t key,
                                              absl::string_view token) {
  SetTokenAndExport(key, token);
}

void CorvaneRecorder::ClearExperimentToken() { ClearKeyedExperimentToken(0); }

void CorvaneRecorder::ClearKeyedExperimentToken(uint32_t key) {
  SetTokenAndExport(key, std::nullopt);
}

void CorvaneRecorder::SetQuibbetCookie(absl::string_view cookie) {
  absl::MutexLock lock(&token_mutex_);
  // Unlike a token change, this exports nothing: entries already queued go out with the new
  // cookie.
  quibbet_cookie_ = std::string(cookie);
}

void CorvaneRecorder::AddTestCode(int64_t code) {
  absl::MutexLock lock(&token_mutex_);
  // Codes accumulate, and each later snapshot carries the whole set. As with the cookie, this also
  // covers entries already queued.
  test_codes_.insert(code);
}

void CorvaneRecorder::SetOAuthToken(absl::string_view token) {
  // With another type of transport the call does nothing and logs nothing. Account transports get
  // their tokens through SetAccessTokenForAccount.
  if (auto* upload =
          dynamic_cast<LoftmarkTransport*>(primary_transport_.get())) {
    upload->SetAuthToken(token);
  }
}

void CorvaneRecorder::SetTransport(
    std::unique_ptr<TransportInterface> transport) {
  primary_transport_ = std::move(transport);
}

std::string CorvaneRecorder::GetLastBatchDebugString() { return std::string(); }

bool CorvaneRecorder::AllQueuesEmpty() {
  {
    // The queue locks are taken one after the other, so the answer is not a view of all queues at
    // one moment. An entry added to the primary queue just after its check stays there for a later
    // export. SwapQueuesLocked calls this under token_mutex_ and state_mutex_, which keep a second
    // swap out.
    absl::MutexLock lock(&primary_queue_mutex_);
    if (!primary_queue_->IsEmpty()) return false;
  }
  absl::MutexLock lock(&account_queues_mutex_);
  for (const auto& [id, queue] : account_queues_) {
    if (!queue->IsEmpty()) return false;
  }
  return true;
}

// --- Accounts ---

uint32_t CorvaneRecorder::AddAccount() {
  uint32_t id;
  {
    absl::MutexLock lock(&account_transports_mutex_);
    id = next_account_id_++;
    // Registered before the queue exists, because SendSwapped looks up the transport of each
    // swapped account with at(), which fails if there is none. In the reverse order, an export
    // between the two steps could run into that.
    account_transports_.emplace(id, transport_factory_());
  }
  std::unique_ptr<MetricsQueue> queue = queue_factory_();
  absl::MutexLock lock(&account_queues_mutex_);
  account_queues_.emplace(id, std::move(queue));
  return id;
}

bool CorvaneRecorder::RemoveAccount(uint32_t account_id) {
  TransportInterface* transport;
  {
    absl::MutexLock lock(&account_transports_mutex_);
    auto it = account_transports_.find(account_id);
    if (it == account_transports_.end()) {
      LOG(ERROR) << "Failed to remove account with ID: " << account_id
                 << ". Transport with account ID not found.";
      return false;
    }
    // Stays valid after unlocking because the entry is left in account_transports_, where a
    // concurrent SendSwapped may be using it too. A second removal of the same ID therefore passes
    // this check and fails at the queue lookup below.
    transport = it->second.get();
  }
  std::unique_ptr<MetricsQueue> queue;
  std::shared_ptr<const ExportContext> context;
  {
    // Taken out together with the options and session it leaves with, as
    // every export swap does.
    absl::MutexLock token_lock(&token_mutex_);
    absl::MutexLock state_lock(&state_mutex_);
    absl::MutexLock lock(&account_queues_mutex_);
    auto it = account_queues_.find(account_id);
    if (it == account_queues_.end()) {
      LOG(ERROR) << "Failed to remove account with ID: " << account_id
                 << ". Metrics Queue with account ID not found.";
      return false;
    }
    // From here on, recording for this account logs an error and returns false. The snapshot is
    // taken in the same critical section, so no token or session change can come between the two.
    queue = std::move(it->second);
    account_queues_.erase(it);
    context = SnapshotLocked();
  }
  // Forced, so an unauthenticated answer leads to the retry with an empty token. The callback does
  // nothing, because the account's queue is gone and there is no place left to count its dropped
  // events.
  absl::Status status = ExportQueue(
      std::move(queue), transport, /*force=*/true, [](int64_t, int64_t) {},
      *context);
  // A failed last export does not undo the removal; the result is true all the same.
  if (!status.ok()) {
    (util::StatusBuilder(status).LogError()
     << "Error when exporting metrics queue for account with ID: "
     << account_id)
        .LogAndDiscard();
  }
  LOG(INFO) << "Removed account with ID: " << account_id;
  return true;
}

bool CorvaneRecorder::SetAccessTokenForAccount(uint32_t account_id,
                                               absl::string_view token) {
  // Held through SetAuthToken, so two calls made here for the same account set their tokens one
  // after the other.
  absl::MutexLock lock(&account_transports_mutex_);
  auto it = account_transports_.find(account_id);
  if (it == account_transports_.end()) {
    LOG(ERROR) << "Failed to set access token for account with ID: "
               << account_id << ". Account ID not found.";
    return false;
  }
  auto* upload = dynamic_cast<LoftmarkTransport*>(it->second.get());
  // Another type of transport counts as a failure here, whereas SetOAuthToken passes over it in
  // silence.
  if (upload == nullptr) {
    LOG(ERROR) << "Failed to set access token for account with ID: "
               << account_id << ". Transport is not a LoftmarkTransport.";
    return false;
  }
  upload->SetAuthToken(token);
  return true;
}

}  // namespace logging
}  // namespace corvane
