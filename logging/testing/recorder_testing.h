// Test doubles for recorder tests: transports that keep what they were
// given, a log capture, and a harness that builds a recorder on a fake
// clock.
//
//   RecorderHarness h;                        // primary: recording transport
//   h.recorder().AddInstantEvent(42);
//   h.AdvanceToNextExport();                  // one periodic export
//   ASSERT_EQ(h.log().Exports().size(), 1u);
#ifndef LOGGING_TESTING_RECORDER_TESTING_H_
#define LOGGING_TESTING_RECORDER_TESTING_H_

#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "absl/base/thread_annotations.h"
#include "absl/status/status.h"
#include "absl/synchronization/mutex.h"
#include "absl/time/fake_steady_clock.h"
#include "base/logging/log.h"
#include "base/testing/log_capture.h"
#include "gmock/gmock.h"
#include "logging/corvane_recorder.h"
#include "metricsrecorder/loftmark_transport.h"
#include "proto/corvane_records.pb.h"

namespace corvane {
namespace logging {
namespace testing {

// Recorder tests live in this namespace and use these names throughout.
using ::orrery::games::metricsrecorder::DetailsPtr;
using ::orrery::games::metricsrecorder::ElapsedEntry;
using ::orrery::games::metricsrecorder::ExportOptions;
using ::orrery::games::metricsrecorder::InstantEntry;
using ::orrery::games::metricsrecorder::MakeMetricsQueue;
using ::orrery::games::metricsrecorder::MetricsQueue;
using ::orrery::games::metricsrecorder::MetricsQueueFactory;
using ::orrery::games::metricsrecorder::Session;
using ::orrery::games::metricsrecorder::StatisticsProto;
using ::orrery::games::metricsrecorder::TransportInterface;
using ::orrery_corvane::CorvaneRecordBatch;
using ::orrery_corvane::GlobalState;
using ::orrery_corvane::Record;
using ::orrery_corvane::RecordDetails;
using ::orrery_corvane::SessionInvariants;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::SizeIs;
using ::testing::UnorderedElementsAre;

// One call of a transport.
struct ExportCall {
  std::string transport;  // the transport's name
  bool forced = false;
  bool parsed = false;  // the bytes parsed as a batch
  CorvaneRecordBatch batch;
  ExportOptions options;
  std::string auth_token;  // upload transports: the token at the call
};

// What every transport of a test was given, in call order. Thread-safe.
class ExportLog {
 public:
  void Add(ExportCall call);
  std::vector<ExportCall> Calls();
  size_t size();
  // Blocks until at least `count` calls were made.
  void WaitForCalls(size_t count);

 private:
  absl::Mutex mu_;
  std::vector<ExportCall> calls_ ABSL_GUARDED_BY(mu_);
};

// Result script and optional gate shared by both fakes.
class TransportBehaviour {
 public:
  TransportBehaviour(std::string name, std::shared_ptr<ExportLog> log)
      : name_(std::move(name)), log_(std::move(log)) {}

  // Results of the next calls, in order; OK once they are used up.
  void PushResult(absl::Status status);
  // The next call throws std::bad_alloc (after being logged), as a failed
  // allocation inside a transport would.
  void ThrowOnNextCall();
  // While closed, calls block before they return (after being logged).
  void CloseGate();
  void OpenGate();
  // Number of calls blocked at the gate.
  int BlockedCalls();

  absl::Status Handle(absl::string_view bytes, ExportOptions options,
                      bool forced, std::string auth_token);
  const std::string& name() const { return name_; }

 private:
  const std::string name_;
  std::shared_ptr<ExportLog> log_;
  absl::Mutex mu_;
  std::deque<absl::Status> results_ ABSL_GUARDED_BY(mu_);
  bool gate_closed_ ABSL_GUARDED_BY(mu_) = false;
  bool throw_next_ ABSL_GUARDED_BY(mu_) = false;
  int blocked_ ABSL_GUARDED_BY(mu_) = 0;
};

// A transport that is not an upload transport.
class RecordingTransport : public TransportInterface {
 public:
  explicit RecordingTransport(std::shared_ptr<TransportBehaviour> behaviour)
      : behaviour_(std::move(behaviour)) {}
  absl::Status Export(absl::string_view bytes, ExportOptions options) override;
  absl::Status ForceExport(absl::string_view bytes,
                           ExportOptions options) override;

 private:
  std::shared_ptr<TransportBehaviour> behaviour_;
};

// Stands in for the upload transport (passes the recorder's type test).
class FakeUploadTransport
    : public orrery::games::metricsrecorder::LoftmarkTransport {
 public:
  explicit FakeUploadTransport(std::shared_ptr<TransportBehaviour> behaviour)
      : behaviour_(std::move(behaviour)) {}
  absl::Status Export(absl::string_view bytes, ExportOptions options) override;
  // The inherited ForceExport ends here through Export; the flag tells the
  // two apart.
  absl::Status ForceExport(absl::string_view bytes,
                           ExportOptions options) override;
  using LoftmarkTransport::AuthToken;

 private:
  std::shared_ptr<TransportBehaviour> behaviour_;
};

enum class TransportKind { kRecording, kUpload };

// A fake clock that also counts the waits of the recorder's worker, so a
// test knows when a round has finished. Wall and steady time come from the
// wrapped FakeSteadyClock.
class WatchedClock : public cadrel::FakeSteadyClock {
 public:
  bool AwaitWithDeadline(absl::Mutex* mu, const absl::Condition& cond,
                         absl::Time deadline) override;
  // Number of AwaitWithDeadline calls begun so far.
  int64_t AwaitsBegun();
  // Blocks until at least `count` calls have begun.
  void WaitForAwaits(int64_t count);

 private:
  absl::Mutex count_mu_;
  int64_t awaits_begun_ ABSL_GUARDED_BY(count_mu_) = 0;
};

// A recorder on a fake clock whose transports report into one ExportLog.
// The primary transport is named "primary", account transports "account<n>"
// in the order they were made.
class RecorderHarness {
 public:
  explicit RecorderHarness(TransportKind primary = TransportKind::kRecording,
                           TransportKind accounts = TransportKind::kRecording);
  // Optional: a queue factory of the test's own (default MakeMetricsQueue).
  RecorderHarness(TransportKind primary, TransportKind accounts,
                  MetricsQueueFactory queue_factory);
  ~RecorderHarness();

  CorvaneRecorder& recorder() { return *recorder_; }
  WatchedClock& clock() { return clock_; }
  ExportLog& log() { return *log_; }
  // The behaviour of the transport called `name` (made so far).
  std::shared_ptr<TransportBehaviour> behaviour(const std::string& name);
  // The transport object called `name`, or null.
  TransportInterface* transport(const std::string& name);

  // Waits until the worker is in its wait, then moves the clock 60 s.
  // Returns once the worker has finished that round and waits again.
  void AdvanceToNextExport();
  // Shuts down and destroys the recorder.
  void Destroy();

 private:
  WatchedClock clock_;
  int64_t rounds_ = 0;  // worker waits completed by AdvanceToNextExport
  std::shared_ptr<ExportLog> log_;
  absl::Mutex mu_;
  std::vector<std::pair<std::string, std::shared_ptr<TransportBehaviour>>>
      behaviours_ ABSL_GUARDED_BY(mu_);
  std::vector<std::pair<std::string, TransportInterface*>> transports_
      ABSL_GUARDED_BY(mu_);
  std::unique_ptr<CorvaneRecorder> recorder_;
};

// Records of `batch` with `event_code`.
std::vector<orrery_corvane::Record> RecordsWithCode(
    const orrery_corvane::CorvaneRecordBatch& batch, int64_t event_code);
// All calls of `log` made by `transport`.
std::vector<ExportCall> CallsOf(ExportLog& log, absl::string_view transport);

}  // namespace testing
}  // namespace logging
}  // namespace corvane

#endif  // LOGGING_TESTING_RECORDER_TESTING_H_
