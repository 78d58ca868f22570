/*
 * Records what a recorder exports and lets a test steer how its transports respond and when its
 * worker runs. RecorderHarness gives the recorder a factory that pairs each transport with a
 * TransportBehaviour, and these all write to one ExportLog. An export goes from the transport into
 * Handle, which logs the call, waits at the gate, then throws or returns the next scripted result.
 * WatchedClock counts the worker's waits so that AdvanceToNextExport can step it one round at a
 * time.
 */
#include "logging/testing/recorder_testing.h"

#include <climits>
#include <new>
#include <utility>

#include "absl/strings/match.h"
#include "absl/strings/str_cat.h"
#include "absl/synchronization/mutex.h"
#include "gtest/gtest.h"

namespace corvane {
namespace logging {
namespace testing {

void ExportLog::Add(ExportCall call) {
  absl::MutexLock lock(&mu_);
  calls_.push_back(std::move(call));
}

// Returns a copy made under the lock, so the caller can walk it while exports continue.
std::vector<ExportCall> ExportLog::Calls() {
  absl::MutexLock lock(&mu_);
  return calls_;
}

size_t ExportLog::size() {
  absl::MutexLock lock(&mu_);
  return calls_.size();
}

// There is no timeout: a test that waits for more calls than are made hangs here. A count already
// reached returns at once.
void ExportLog::WaitForCalls(size_t count) {
  absl::MutexLock lock(&mu_);
  auto enough = [this, count]() ABSL_EXCLUSIVE_LOCKS_REQUIRED(mu_) {
    return calls_.size() >= count;
  };
  mu_.Await(absl::Condition(&enough));
}

void TransportBehaviour::PushResult(absl::Status status) {
  absl::MutexLock lock(&mu_);
  results_.push_back(std::move(status));
}

void TransportBehaviour::ThrowOnNextCall() {
  absl::MutexLock lock(&mu_);
  throw_next_ = true;
}

void TransportBehaviour::CloseGate() {
  absl::MutexLock lock(&mu_);
  gate_closed_ = true;
}

// No signal is needed: absl::Mutex re-evaluates the conditions of waiting Await calls when the
// lock is released.
void TransportBehaviour::OpenGate() {
  absl::MutexLock lock(&mu_);
  gate_closed_ = false;
}

// With the gate open, Handle raises and lowers the count within one hold of the lock, so passing
// calls are not seen here. Just after OpenGate the count may still include calls that have yet to
// wake.
int TransportBehaviour::BlockedCalls() {
  absl::MutexLock lock(&mu_);
  return blocked_;
}

absl::Status TransportBehaviour::Handle(absl::string_view bytes,
                                        ExportOptions options, bool forced,
                                        std::string auth_token) {
  ExportCall call;
  call.transport = name_;
  call.forced = forced;
  // ParseFromArray takes an int length, so an oversized buffer is logged as unparsed instead of
  // having its size narrowed.
  call.parsed =
      bytes.size() <= static_cast<size_t>(INT_MAX) &&
      call.batch.ParseFromArray(bytes.data(), static_cast<int>(bytes.size()));
  call.options = std::move(options);
  call.auth_token = std::move(auth_token);
  // Logged before the gate and before `mu_` is taken, so WaitForCalls can observe a call that is
  // still blocked.
  log_->Add(std::move(call));

  absl::MutexLock lock(&mu_);
  ++blocked_;
  auto open = [this]()
                  ABSL_EXCLUSIVE_LOCKS_REQUIRED(mu_) { return !gate_closed_; };
  mu_.Await(absl::Condition(&open));
  --blocked_;
  // Cleared before throwing, so one request affects one call. The throwing call takes no scripted
  // result: after PushResult(error) and ThrowOnNextCall, the first call throws and the second
  // returns the error.
  if (throw_next_) {
    throw_next_ = false;
    throw std::bad_alloc();
  }
  if (results_.empty()) return absl::OkStatus();
  absl::Status result = std::move(results_.front());
  results_.pop_front();
  return result;
}

absl::Status RecordingTransport::Export(absl::string_view bytes,
                                        ExportOptions options) {
  return behaviour_->Handle(bytes, std::move(options), false, "");
}

absl::Status RecordingTransport::ForceExport(absl::string_view bytes,
                                             ExportOptions options) {
  return behaviour_->Handle(bytes, std::move(options), true, "");
}

namespace {
// Set while a forced export of a fake upload transport runs on this thread:
// it reaches Export through the upload transport's own ForceExport.
thread_local bool in_forced_export = false;
}  // namespace

absl::Status FakeUploadTransport::Export(absl::string_view bytes,
                                         ExportOptions options) {
  // The token is read at the time of the call, so the log shows which one was in force for this
  // export.
  return behaviour_->Handle(bytes, std::move(options), in_forced_export,
                            AuthToken());
}

absl::Status FakeUploadTransport::ForceExport(absl::string_view bytes,
                                              ExportOptions options) {
  // The base ForceExport reaches the override of Export above on this same thread, where the flag
  // is read. Being thread-local, it does not mark a plain export running on another thread as
  // forced.
  in_forced_export = true;
  absl::Status status =
      LoftmarkTransport::ForceExport(bytes, std::move(options));
  in_forced_export = false;
  return status;
}

bool WatchedClock::AwaitWithDeadline(absl::Mutex* mu,
                                     const absl::Condition& cond,
                                     absl::Time deadline) {
  {
    // The count has its own mutex, released before the wait starts; held any longer, it would
    // block AwaitsBegun and WaitForAwaits for as long as the worker sleeps.
    absl::MutexLock lock(&count_mu_);
    ++awaits_begun_;
  }
  return FakeSteadyClock::AwaitWithDeadline(mu, cond, deadline);
}

int64_t WatchedClock::AwaitsBegun() {
  absl::MutexLock lock(&count_mu_);
  return awaits_begun_;
}

void WatchedClock::WaitForAwaits(int64_t count) {
  absl::MutexLock lock(&count_mu_);
  auto reached = [this, count]() ABSL_EXCLUSIVE_LOCKS_REQUIRED(count_mu_) {
    return awaits_begun_ >= count;
  };
  count_mu_.Await(absl::Condition(&reached));
}

RecorderHarness::RecorderHarness(TransportKind primary, TransportKind accounts)
    : RecorderHarness(primary, accounts, MakeMetricsQueue) {}

RecorderHarness::RecorderHarness(TransportKind primary, TransportKind accounts,
                                 MetricsQueueFactory queue_factory)
    : log_(std::make_shared<ExportLog>()) {
  // The lambda copies this counter and advances its own copy. Call 0 yields "primary", call 1
  // "account0", call 2 "account1".
  int made = 0;
  TransportFactory transports =
      [this, primary, accounts,
       made]() mutable -> std::unique_ptr<TransportInterface> {
    std::string name =
        made == 0 ? "primary" : absl::StrCat("account", made - 1);
    TransportKind kind = made == 0 ? primary : accounts;
    ++made;
    auto behaviour = std::make_shared<TransportBehaviour>(name, log_);
    std::unique_ptr<TransportInterface> transport;
    if (kind == TransportKind::kUpload) {
      transport = std::make_unique<FakeUploadTransport>(behaviour);
    } else {
      transport = std::make_unique<RecordingTransport>(behaviour);
    }
    absl::MutexLock lock(&mu_);
    behaviours_.emplace_back(name, behaviour);
    // Only a raw pointer is kept, as ownership goes to the caller of the factory. It is valid just
    // as long as that owner keeps the transport, whereas the shared behaviour above stays usable
    // afterwards.
    transports_.emplace_back(name, transport.get());
    return transport;
  };
  // The one fake clock fills both clock parameters, so advancing it moves them together. The
  // recorder keeps using the harness through the factory and the clock, so it must be destroyed
  // before they are.
  absl::StatusOr<std::unique_ptr<CorvaneRecorder>> recorder =
      CorvaneRecorder::Create(std::make_unique<CorvaneRecordManager>(),
                              std::move(queue_factory), std::move(transports),
                              &clock_, &clock_);
  CHECK_OK(recorder.status());
  recorder_ = *std::move(recorder);
}

RecorderHarness::~RecorderHarness() { Destroy(); }

// Calling this again is harmless, which the destructor relies on, but recorder() must not be used
// afterwards.
void RecorderHarness::Destroy() { recorder_.reset(); }

std::shared_ptr<TransportBehaviour> RecorderHarness::behaviour(
    const std::string& name) {
  absl::MutexLock lock(&mu_);
  for (const auto& [n, b] : behaviours_) {
    if (n == name) return b;
  }
  return nullptr;
}

TransportInterface* RecorderHarness::transport(const std::string& name) {
  absl::MutexLock lock(&mu_);
  for (const auto& [n, t] : transports_) {
    if (n == name) return t;
  }
  return nullptr;
}

// Between calls the worker has begun at most `rounds_` + 1 waits. On the first call this waits for
// wait 1, so its deadline is set before time moves, advances 60 s, then waits for wait 2, which
// begins only after the round's work is done. The count holds only if each round makes one wait.
void RecorderHarness::AdvanceToNextExport() {
  clock_.WaitForAwaits(rounds_ + 1);
  clock_.AdvanceTime(absl::Seconds(60));
  ++rounds_;
  clock_.WaitForAwaits(rounds_ + 1);
}

std::vector<orrery_corvane::Record> RecordsWithCode(
    const orrery_corvane::CorvaneRecordBatch& batch, int64_t event_code) {
  std::vector<orrery_corvane::Record> records;
  for (const orrery_corvane::Record& record : batch.records()) {
    if (record.event_code() == event_code) records.push_back(record);
  }
  return records;
}

std::vector<ExportCall> CallsOf(ExportLog& log, absl::string_view transport) {
  std::vector<ExportCall> calls;
  // Calls() returns a temporary copy that lives for the whole loop, so moving entries out of it
  // leaves the log intact.
  for (ExportCall& call : log.Calls()) {
    if (call.transport == transport) calls.push_back(std::move(call));
  }
  return calls;
}

}  // namespace testing
}  // namespace logging
}  // namespace corvane
