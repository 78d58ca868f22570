// The export cycle: the worker's 60-second period, swaps of every queue,
// forced exports and the retry after an unauthenticated refusal, the
// per-code limit, and shutdown.
#include <cstdint>
#include <memory>
#include <new>
#include <string>
#include <thread>
#include <vector>

#include "absl/status/status.h"
#include "absl/synchronization/mutex.h"
#include "absl/synchronization/notification.h"
#include "absl/time/time.h"
#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "logging/corvane_recorder.h"
#include "logging/testing/recorder_testing.h"

namespace corvane {
namespace logging {
namespace testing {
namespace {

// Drives a recorder built by a test harness with a hand-moved clock and scripted fake transports,
// then reads the harness's call log to see which transports were called and what each call
// carried. A test reaches an export in one of two ways: it advances the clock until the worker's
// period ends, or it shuts down or destroys the recorder, which makes a forced export on the
// calling thread. Results, exceptions and closed gates have to be set before the export they
// should affect. Log captures likewise count only what is logged after they are created.
constexpr char kPrimaryFailureSuffix[] =
    "; Error when exporting primary metrics queue.";

TEST(RecorderExportTest, EachPeriodExportsOnceWhenSomethingIsQueued) {
  RecorderHarness h;
  // Half a period: nothing yet.
  h.clock().WaitForAwaits(1);
  // The worker has to be waiting on the clock before time moves. Otherwise its 60-second wait
  // could begin after this advance and end 30 seconds late.
  h.clock().AdvanceTime(absl::Seconds(30));
  EXPECT_EQ(h.log().size(), 0u);
  h.clock().AdvanceTime(absl::Seconds(30));
  // The second wait shows that the worker has finished its export and gone back to sleep, so the
  // log can be read without a race.
  h.clock().WaitForAwaits(2);
  ASSERT_EQ(h.log().size(), 1u);
  ExportCall call = h.log().Calls()[0];
  EXPECT_FALSE(call.forced);
  // Code 1 is the creation event that the recorder queues by itself, which is why the first period
  // exports although the test recorded nothing.
  EXPECT_THAT(RecordsWithCode(call.batch, 1), SizeIs(1));

  // Nothing queued: the next periods call no transport.
  h.AdvanceToNextExport();
  h.AdvanceToNextExport();
  EXPECT_EQ(h.log().size(), 1u);

  h.recorder().AddInstantEvent(20);
  h.AdvanceToNextExport();
  ASSERT_EQ(h.log().size(), 2u);
  EXPECT_THAT(RecordsWithCode(h.log().Calls()[1].batch, 20), SizeIs(1));
}

// One queue with data makes the cycle go through every queue. A queue that turns out empty fails
// to give a batch, and that failure is logged without its transport being called.
TEST(RecorderExportTest, DataInOneQueueExportsEveryQueue) {
  RecorderHarness h;
  const uint32_t quiet = h.recorder().AddAccount();
  const uint32_t busy = h.recorder().AddAccount();
  h.AdvanceToNextExport();  // the creation event; both accounts are empty
  // The capture starts after the first cycle, so the errors which that cycle logged for the two
  // empty accounts do not count below.
  base_testing::ScopedLogCapture logs;
  ASSERT_TRUE(h.recorder().AddInstantEventForAccount(30, std::nullopt, busy));
  h.AdvanceToNextExport();

  // This single call is the creation event from the first cycle. In the second cycle the primary
  // queue was empty and its transport was left alone.
  EXPECT_THAT(CallsOf(h.log(), "primary"), SizeIs(1));
  // Transports are named by the order in which accounts were added, so account1 belongs to the
  // second account, the busy one.
  EXPECT_THAT(RecordsWithCode(CallsOf(h.log(), "account1").at(0).batch, 30),
              SizeIs(1));
  EXPECT_THAT(CallsOf(h.log(), "account0"), IsEmpty());
  EXPECT_EQ(logs.ErrorsContaining(absl::StrCat(
                "INTERNAL: Failed to batch events.", kPrimaryFailureSuffix)),
            1);
  EXPECT_EQ(logs.ErrorsContaining(absl::StrCat(
                "INTERNAL: Failed to batch events.; Error when exporting "
                "metrics queue for account with ID: ",
                quiet)),
            1);
}

// The data leaves the queue before the transport's answer is known, so a failed export loses it.
// The second period finds nothing queued and makes no call, leaving the log at one.
TEST(RecorderExportTest, FailedExportIsLoggedAndItsDataIsGone) {
  RecorderHarness h;
  h.behaviour("primary")->PushResult(absl::UnavailableError("backend down"));
  base_testing::ScopedLogCapture logs;
  h.AdvanceToNextExport();
  EXPECT_EQ(logs.ErrorsContaining(absl::StrCat("UNAVAILABLE: backend down",
                                               kPrimaryFailureSuffix)),
            1);
  h.AdvanceToNextExport();
  EXPECT_EQ(h.log().size(), 1u);  // nothing was put back
}

// A batch over the per-code limit reports what it left out in the next one.
TEST(RecorderExportTest, RecordsOverTheLimitAreReportedNextTime) {
  RecorderHarness h;
  // The limit is 30 records per code, so of these 31 events 30 travel and one is left out.
  for (int i = 0; i < 31; ++i) h.recorder().AddInstantEvent(7);
  h.AdvanceToNextExport();
  EXPECT_THAT(RecordsWithCode(h.log().Calls()[0].batch, 7), SizeIs(30));
  // The count of left-out records is itself waiting to be sent, so the queue is not empty right
  // after the export.
  EXPECT_FALSE(h.recorder().AllQueuesEmpty());
  h.AdvanceToNextExport();
  // The report has code 3. Its descriptor names the limited code, 7, and its count is 31 - 30 = 1.
  std::vector<Record> reports = RecordsWithCode(h.log().Calls()[1].batch, 3);
  ASSERT_THAT(reports, SizeIs(1));
  EXPECT_EQ(reports[0].event_details().event_descriptor(), 7);
  EXPECT_EQ(reports[0].event_details().high_frequency_count(), 1u);
}

// One row scripts up to two transport answers and the outcome expected from them. Where calls is
// 1, the retry status is pushed but not used.
struct RetryCase {
  const char* name;
  TransportKind kind;
  absl::Status first;
  absl::Status retry;
  std::string logged;  // the ERROR line's status text
  int calls;           // transport calls of the final export
};

class RecorderRetryTest : public ::testing::TestWithParam<RetryCase> {};

// Shutdown() makes the forced export here, and the outcome shows only in the transport calls and
// the error log. The row's two answers are consumed in the order they are pushed, so the first
// belongs to the original call and the second to the retry.
TEST_P(RecorderRetryTest, ForcedExportRefusedAsUnauthenticated) {
  const RetryCase& c = GetParam();
  RecorderHarness h(c.kind);
  h.recorder().SetOAuthToken("old-token");
  h.behaviour("primary")->PushResult(c.first);
  h.behaviour("primary")->PushResult(c.retry);
  base_testing::ScopedLogCapture logs;
  h.recorder().Shutdown();

  std::vector<ExportCall> calls = h.log().Calls();
  ASSERT_THAT(calls, SizeIs(c.calls));
  EXPECT_TRUE(calls[0].forced);
  // One error line is expected in every row, even when the retry succeeds, because the access
  // token was still thrown away.
  EXPECT_EQ(logs.ErrorsContaining(c.logged + kPrimaryFailureSuffix), 1)
      << c.logged;
  // These checks apply only to rows where a second call was made. The first call used the old
  // token and the retry an empty one.
  if (c.calls == 2) {
    EXPECT_EQ(calls[0].auth_token, "old-token");
    EXPECT_TRUE(calls[1].forced);
    EXPECT_EQ(calls[1].auth_token, "");
    // The retry does not resend the refused records. It carries a single record with code 8, under
    // the same session ID and experiment tokens as the refused batch.
    ASSERT_EQ(calls[1].batch.records_size(), 1);
    EXPECT_EQ(calls[1].batch.records(0).event_code(), 8);
    EXPECT_EQ(calls[1].batch.session_info().session_id(),
              calls[0].batch.session_info().session_id());
    EXPECT_EQ(calls[1].options.experiment_tokens,
              calls[0].options.experiment_tokens);
    auto* upload = dynamic_cast<FakeUploadTransport*>(h.transport("primary"));
    ASSERT_NE(upload, nullptr);
    // Both the succeeding and the failing retry row reach this line, so the old token stays
    // discarded whatever the retry returns.
    EXPECT_EQ(upload->AuthToken(), "");
  }
}

// The rows cover a retry that works, a retry that fails, a transport that takes no token and so
// gets no second call, and an error other than UNAUTHENTICATED, which is logged as it is.
INSTANTIATE_TEST_SUITE_P(
    Cases, RecorderRetryTest,
    ::testing::Values(
        RetryCase{"RetrySucceeds", TransportKind::kUpload,
                  absl::UnauthenticatedError("Oauth token is invalid"),
                  absl::OkStatus(),
                  "INTERNAL: Export failed with unauthenticated error, but "
                  "retry with an empty access token succeeded. The previous "
                  "access token has been discarded.",
                  2},
        RetryCase{"RetryFails", TransportKind::kUpload,
                  absl::UnauthenticatedError("Oauth token is invalid"),
                  absl::UnavailableError("still down"),
                  "INTERNAL: Export failed with unauthenticated error, and "
                  "retry with an empty access token failed due to: still down",
                  2},
        RetryCase{"NotAnUploadTransport", TransportKind::kRecording,
                  absl::UnauthenticatedError("Oauth token is invalid"),
                  absl::OkStatus(),
                  "INTERNAL: Retry failed due to transport not being a "
                  "LoftmarkTransport.",
                  1},
        RetryCase{"OtherFailuresAreNotRetried", TransportKind::kUpload,
                  absl::PermissionDeniedError("Forbidden"), absl::OkStatus(),
                  "PERMISSION_DENIED: Forbidden", 1}),
    [](const ::testing::TestParamInfo<RetryCase>& info) {
      // GoogleTest makes this part of the test's name, so row names must be unique and free of
      // spaces and punctuation.
      return info.param.name;
    });

// The retry belongs to forced exports. A periodic export refused for the same reason makes one
// call, logs the transport's own status and leaves the token in place.
TEST(RecorderExportTest, PeriodicExportIsNotRetried) {
  RecorderHarness h(TransportKind::kUpload);
  h.recorder().SetOAuthToken("kept");
  h.behaviour("primary")->PushResult(
      absl::UnauthenticatedError("Oauth token is invalid"));
  base_testing::ScopedLogCapture logs;
  h.AdvanceToNextExport();
  EXPECT_EQ(h.log().size(), 1u);
  EXPECT_FALSE(h.log().Calls()[0].forced);
  EXPECT_EQ(
      logs.ErrorsContaining(absl::StrCat(
          "UNAUTHENTICATED: Oauth token is invalid", kPrimaryFailureSuffix)),
      1);
  auto* upload = dynamic_cast<FakeUploadTransport*>(h.transport("primary"));
  EXPECT_EQ(upload->AuthToken(), "kept");
}

// Durations still open at shutdown each become a record with code 4, whose descriptor is the code
// of the event that was started.
TEST(RecorderExportTest, ShutdownReportsOpenDurationsAndPendingItems) {
  RecorderHarness h;
  h.AdvanceToNextExport();  // primary queue now empty
  h.recorder().StartDurationEvent(10);
  h.recorder().StartDurationEvent(20);
  h.recorder().Shutdown();

  std::vector<ExportCall> calls = h.log().Calls();
  ASSERT_THAT(calls, SizeIs(2));
  const auto& batch = calls[1].batch;
  EXPECT_TRUE(calls[1].forced);
  // Code 5 counts items that were pending before the shutdown. Open durations are not such items,
  // and the queue was empty, so no code 5 record appears.
  EXPECT_THAT(RecordsWithCode(batch, 5), IsEmpty());
  std::vector<Record> open = RecordsWithCode(batch, 4);
  ASSERT_THAT(open, SizeIs(2));
  // The order of the open-duration records is not part of the contract, so their descriptors are
  // gathered and compared as a set.
  std::vector<int64_t> descriptors;
  for (const Record& record : open) {
    descriptors.push_back(record.event_details().event_descriptor());
    EXPECT_EQ(record.event_details().high_frequency_count(), 1u);
  }
  EXPECT_THAT(descriptors, ::testing::UnorderedElementsAre(10, 20));
  EXPECT_THAT(RecordsWithCode(batch, 2), SizeIs(1));
  // Two open durations and one shutdown event with code 2 make three records, which rules out
  // extra ones.
  EXPECT_EQ(batch.records_size(), 3);
}

TEST(RecorderExportTest, ShutdownCountsPendingItemsPerQueue) {
  RecorderHarness h;
  const uint32_t account = h.recorder().AddAccount();
  // Primary: creation event, one instant, one counter (however often
  // incremented), one histogram that counted, one created-only histogram.
  h.recorder().AddInstantEvent(40);
  // Both increments go to one counter, which is one pending item.
  h.recorder().IncrementHighFrequencyEvent(41, 1);
  h.recorder().IncrementHighFrequencyEvent(41, 1);
  h.recorder().IncrementHistogramMetric(10008, 5);
  h.recorder().IncrementHistogramMetric(10002, 5);
  ASSERT_TRUE(
      h.recorder().AddInstantEventForAccount(42, std::nullopt, account));
  ASSERT_TRUE(
      h.recorder().AddInstantEventForAccount(42, std::nullopt, account));
  h.recorder().Shutdown();

  std::vector<Record> primary =
      RecordsWithCode(CallsOf(h.log(), "primary").at(0).batch, 5);
  ASSERT_THAT(primary, SizeIs(1));
  // The creation event, the instant event, the counter and the histogram of 10008 make 4. The
  // histogram of 10002 refused its value and adds nothing.
  EXPECT_EQ(primary[0].event_details().high_frequency_count(), 4u);
  std::vector<Record> account_pending =
      RecordsWithCode(CallsOf(h.log(), "account0").at(0).batch, 5);
  ASSERT_THAT(account_pending, SizeIs(1));
  // Two instant events stay two items even with the same code, unlike two increments of a counter.
  // The account's count leaves out the primary queue's four.
  EXPECT_EQ(account_pending[0].event_details().high_frequency_count(), 2u);
}

// After the first shutdown the recorder still takes events into its queues, but no later call
// sends them.
TEST(RecorderExportTest, SecondShutdownOnlyRecords) {
  RecorderHarness h;
  h.recorder().Shutdown();
  ASSERT_EQ(h.log().size(), 1u);
  h.recorder().Shutdown();
  EXPECT_EQ(h.log().size(), 1u);
  // The events of the second shutdown are still queued, which shows that they were recorded and
  // not exported.
  EXPECT_FALSE(h.recorder().AllQueuesEmpty());
  // Destruction records the shutdown events a third time but exports nothing.
  h.Destroy();
  EXPECT_EQ(h.log().size(), 1u);
}

// Destroying a recorder that was not shut down performs the shutdown itself, so the queued event
// and the shutdown event leave together in one forced batch.
TEST(RecorderExportTest, DestructionWithoutShutdownFlushesOnce) {
  RecorderHarness h;
  h.recorder().AddInstantEvent(43);
  h.Destroy();
  std::vector<ExportCall> calls = h.log().Calls();
  ASSERT_THAT(calls, SizeIs(1));
  EXPECT_TRUE(calls[0].forced);
  EXPECT_THAT(RecordsWithCode(calls[0].batch, 43), SizeIs(1));
  EXPECT_THAT(RecordsWithCode(calls[0].batch, 2), SizeIs(1));
}

// A transport that throws (a failed allocation) never ends the host through
// the worker, and a shutdown whose final export threw leaves no later call
// waiting on it.
TEST(RecorderExportTest, ExceptionsFromAnExport) {
  RecorderHarness h;
  h.behaviour("primary")->ThrowOnNextCall();
  base_testing::ScopedLogCapture logs;
  h.AdvanceToNextExport();  // returns once the worker waits again
  // The worker catches the exception, logs its what() text and carries on with the next period.
  EXPECT_EQ(logs.LinesEqual(absl::LogSeverity::kError,
                            "Periodic export failed: std::bad_alloc"),
            1);
  h.recorder().AddInstantEvent(44);
  h.AdvanceToNextExport();
  ASSERT_EQ(h.log().size(), 2u);
  EXPECT_THAT(RecordsWithCode(h.log().Calls()[1].batch, 44), SizeIs(1));

  h.behaviour("primary")->ThrowOnNextCall();
  // On this path the export runs on the caller's thread, so the exception reaches the caller
  // instead of being logged by the worker.
  EXPECT_THROW(h.recorder().Shutdown(), std::bad_alloc);
  // A call that throws is logged too: one that threw, one that was sent and one that threw again
  // make three.
  ASSERT_EQ(h.log().size(), 3u);
  EXPECT_TRUE(h.log().Calls()[2].forced);
  // Stopped for good: a second shutdown and the destruction return without
  // exporting again.
  h.recorder().Shutdown();
  h.Destroy();
  EXPECT_EQ(h.log().size(), 3u);
}

TEST(RecorderExportTest, ShutdownWaitsForTheWorkersExport) {
  RecorderHarness h;
  // The closed gate keeps the worker inside its transport call, so that its export can overlap the
  // shutdown.
  h.behaviour("primary")->CloseGate();
  h.clock().WaitForAwaits(1);
  h.clock().AdvanceTime(absl::Seconds(60));
  h.log().WaitForCalls(1);  // the worker is inside its export

  absl::Notification done;
  // Shutdown() may block until the worker's export is over, and only this test opens the gate.
  // Calling it on the test's own thread could therefore hang.
  std::thread shutdown([&] {
    h.recorder().Shutdown();
    done.Notify();
  });
  h.behaviour("primary")->OpenGate();
  shutdown.join();
  ASSERT_TRUE(done.HasBeenNotified());
  std::vector<ExportCall> calls = h.log().Calls();
  ASSERT_THAT(calls, SizeIs(2));
  // The worker's periodic call comes first and the forced one second. Only the forced batch is
  // checked for the shutdown event.
  EXPECT_FALSE(calls[0].forced);
  EXPECT_TRUE(calls[1].forced);
  EXPECT_THAT(RecordsWithCode(calls[1].batch, 2), SizeIs(1));
}

// A queue factory that can hold up the worker in the middle of its swap.
class GatedQueues {
 public:
  // Holds the first caller after Arm() until Release(). It clears armed_ before waiting so that
  // later calls pass straight through, and Await() gives up the mutex while it waits, which lets
  // the other methods run.
  std::unique_ptr<MetricsQueue> Make() {
    absl::MutexLock lock(&mu_);
    if (armed_) {
      armed_ = false;
      held_ = true;
      // absl::Condition keeps only a pointer to the callable, so the lambda needs a name and must
      // outlive the wait.
      auto released = [this]()
                          ABSL_EXCLUSIVE_LOCKS_REQUIRED(mu_) { return !held_; };
      mu_.Await(absl::Condition(&released));
    }
    return MakeMetricsQueue();
  }
  void Arm() {
    absl::MutexLock lock(&mu_);
    armed_ = true;
  }
  // Returns once a Make() call is blocked. Arm() has to come first, or nothing will ever set
  // held_.
  void WaitUntilHeld() {
    absl::MutexLock lock(&mu_);
    mu_.Await(absl::Condition(&held_));
  }
  void Release() {
    absl::MutexLock lock(&mu_);
    held_ = false;
  }

 private:
  absl::Mutex mu_;
  // True from Arm() until the next Make() call takes it.
  bool armed_ ABSL_GUARDED_BY(mu_) = false;
  // True while a Make() call is blocked. Make() sets it and Release() clears it.
  bool held_ ABSL_GUARDED_BY(mu_) = false;
};

// What was queued before a token change leaves with the tokens in force
// before it, also when the worker has just swapped that data out and has
// not yet sent it.
TEST(RecorderExportTest, TokenChangeDuringTheWorkersSwap) {
  // The factory lambda keeps its own copy of this pointer, so the gate lives as long as the
  // recorder can ask for queues.
  auto gate = std::make_shared<GatedQueues>();
  RecorderHarness h(TransportKind::kRecording, TransportKind::kRecording,
                    [gate] { return gate->Make(); });
  h.recorder().SetExperimentToken("before");
  h.recorder().AddInstantEvent(60);
  // Armed only after the setup calls, so that a queue made on this thread is not held. That would
  // hang the test, since Release() comes later on the same thread.
  gate->Arm();
  h.clock().WaitForAwaits(1);
  h.clock().AdvanceTime(absl::Seconds(60));
  gate->WaitUntilHeld();  // the worker is swapping the primary queue

  // The change runs on its own thread because it may have to wait for the worker, which stays held
  // until Release().
  std::thread change([&] { h.recorder().SetExperimentToken("after"); });
  absl::SleepFor(absl::Milliseconds(50));  // gives a wrong order its chance
  gate->Release();
  change.join();
  // Recorded after the join, when the new token is surely in force.
  h.recorder().AddInstantEvent(61);
  h.recorder().Shutdown();

  // The two events may leave in different calls, so each record is checked against the options of
  // the call that carried it.
  for (const ExportCall& call : h.log().Calls()) {
    for (const Record& record : call.batch.records()) {
      if (record.event_code() == 60) {
        EXPECT_THAT(call.options.experiment_tokens, ElementsAre("before"));
      }
      if (record.event_code() == 61) {
        EXPECT_THAT(call.options.experiment_tokens, ElementsAre("after"));
      }
    }
  }
  // The loop above would also pass if a record were missing. One event 60 and one event 61 add up
  // to 2, so a lost or repeated record shows here.
  int sixties = 0;
  for (const ExportCall& call : h.log().Calls()) {
    sixties += RecordsWithCode(call.batch, 60).size() +
               RecordsWithCode(call.batch, 61).size();
  }
  EXPECT_EQ(sixties, 2);
}

}  // namespace
}  // namespace testing
}  // namespace logging
}  // namespace corvane
