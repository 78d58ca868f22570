// Accounts: their own queues and transports, removal with a forced export,
// access tokens, and the texts of every operation on an unknown account.
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "absl/strings/str_cat.h"
#include "absl/time/time.h"
#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "logging/corvane_recorder.h"
#include "logging/testing/recorder_testing.h"

namespace corvane {
namespace logging {
namespace testing {
namespace {

// Ids run 0, 1, 2 even though id 1 is removed before the third call. Were 1 handed out again, a
// caller still holding the removed id would record into another account's queue.
TEST(RecorderAccountsTest, IdsCountUpAndAreNeverReused) {
  RecorderHarness h;
  EXPECT_EQ(h.recorder().AddAccount(), 0u);
  EXPECT_EQ(h.recorder().AddAccount(), 1u);
  EXPECT_TRUE(h.recorder().RemoveAccount(1));
  EXPECT_EQ(h.recorder().AddAccount(), 2u);
}

TEST(RecorderAccountsTest, AccountEventsGoToTheAccountsBatchOnly) {
  RecorderHarness h;
  const uint32_t id = h.recorder().AddAccount();
  // Read just before one account event and one primary event, so the later difference of 2 shows
  // that both drew from the same counter.
  const int64_t before = h.recorder().next_sequence_number();
  ASSERT_TRUE(h.recorder().AddInstantEventForAccount(70, std::nullopt, id));
  h.recorder().AddInstantEvent(71);
  // One counter serves every queue.
  EXPECT_EQ(h.recorder().next_sequence_number(), before + 2);

  // The code matters here: a histogram increment needs a histogram registered for its event code.
  // 10008 has one, while 10002 is refused further down.
  ASSERT_TRUE(h.recorder().IncrementHistogramMetricForAccount(
      10008, 3, std::nullopt, id));
  ASSERT_TRUE(h.recorder().IncrementSummarizedMetricForAccount(
      72, 4, std::nullopt, id));
  // A count of 2 in one call must come out as a single record whose high_frequency_count is 2, not
  // as two records.
  ASSERT_TRUE(h.recorder().IncrementHighFrequencyEventForAccount(73, 2, id));
  ASSERT_TRUE(h.recorder().IncrementHighFrequencyDescriptorEventForAccount(
      74, 5, std::nullopt, 3, id));
  ASSERT_TRUE(
      h.recorder().AddDurationEventForAccount(75, absl::Milliseconds(4), id));
  // Starting a duration names no account; the queue is chosen only when the event is ended. The
  // clock moves 1 ms in between, which gives the 1000 microseconds checked below.
  const int64_t duration = h.recorder().StartDurationEvent(76);
  h.clock().AdvanceTime(absl::Milliseconds(1));
  ASSERT_TRUE(h.recorder().EndDurationEventForAccount(duration, id));
  h.AdvanceToNextExport();

  const orrery_corvane::CorvaneRecordBatch account =
      CallsOf(h.log(), "account0").at(0).batch;
  const orrery_corvane::CorvaneRecordBatch primary =
      CallsOf(h.log(), "primary").at(0).batch;
  // Each code is checked on both sides, so an operation that recorded into both queues, or into
  // the wrong one, fails here with its code printed.
  for (int64_t code : {70, 10008, 72, 73, 74, 75, 76}) {
    EXPECT_THAT(RecordsWithCode(account, code), SizeIs(1)) << code;
    EXPECT_THAT(RecordsWithCode(primary, code), IsEmpty()) << code;
  }
  EXPECT_THAT(RecordsWithCode(primary, 71), SizeIs(1));
  EXPECT_THAT(RecordsWithCode(account, 71), IsEmpty());
  EXPECT_EQ(
      RecordsWithCode(account, 73)[0].event_details().high_frequency_count(),
      2u);
  EXPECT_EQ(RecordsWithCode(account, 76)[0]
                    .client_timing_info()
                    .elapsed_timing()
                    .end_client_time_usec() -
                RecordsWithCode(account, 76)[0]
                    .client_timing_info()
                    .elapsed_timing()
                    .start_client_time_usec(),
            1000);
  // Accounts share the session.
  EXPECT_EQ(account.session_info().session_id(),
            primary.session_info().session_id());
}

TEST(RecorderAccountsTest, RemovalExportsTheQueueAtOnce) {
  RecorderHarness h;
  const uint32_t id = h.recorder().AddAccount();
  // The token has to be set before the event is queued. A token change first exports what is
  // waiting, so setting it later would send event 80 early and leave the removal with an empty
  // queue.
  h.recorder().SetExperimentToken("t");
  ASSERT_TRUE(h.recorder().AddInstantEventForAccount(80, std::nullopt, id));
  base_testing::ScopedLogCapture logs;
  EXPECT_TRUE(h.recorder().RemoveAccount(id));
  // The fake clock has not moved since the event was queued, so this one call comes from
  // RemoveAccount itself and not from the periodic export.
  std::vector<ExportCall> calls = CallsOf(h.log(), "account0");
  ASSERT_THAT(calls, SizeIs(1));
  EXPECT_TRUE(calls[0].forced);
  EXPECT_THAT(RecordsWithCode(calls[0].batch, 80), SizeIs(1));
  EXPECT_THAT(calls[0].options.experiment_tokens, ::testing::ElementsAre("t"));
  EXPECT_EQ(logs.LinesEqual(absl::LogSeverity::kInfo,
                            absl::StrCat("Removed account with ID: ", id)),
            1);

  // Removed: a second removal and every recording fail; the periodic export
  // no longer sends to the account.
  EXPECT_FALSE(h.recorder().RemoveAccount(id));
  // The transport of a removed account is still found and only its queue is missing, hence this
  // text. An id that was never assigned fails at the transport lookup instead and gets the other
  // text, as the table of unknown accounts shows.
  EXPECT_EQ(
      logs.LinesEqual(absl::LogSeverity::kError,
                      absl::StrCat("Failed to remove account with ID: ", id,
                                   ". Metrics Queue with account ID not "
                                   "found.")),
      1);
  EXPECT_FALSE(h.recorder().AddInstantEventForAccount(81, std::nullopt, id));
  // Event 82 gives the next periodic export something of its own to send, while the call count for
  // account0 must stay at the one made by the removal.
  h.recorder().AddInstantEvent(82);
  h.AdvanceToNextExport();
  EXPECT_THAT(CallsOf(h.log(), "account0"), SizeIs(1));
}

TEST(RecorderAccountsTest, RemovingAnEmptyAccountLogsTheFailedExport) {
  RecorderHarness h;
  const uint32_t id = h.recorder().AddAccount();
  base_testing::ScopedLogCapture logs;
  // Removal returns true although its export fails: the result tells whether the account was
  // removed, and the export error is only logged.
  EXPECT_TRUE(h.recorder().RemoveAccount(id));
  EXPECT_EQ(logs.ErrorsContaining(absl::StrCat(
                "INTERNAL: Failed to batch events.; Error when exporting "
                "metrics queue for account with ID: ",
                id)),
            1);
  // With nothing queued the export fails while building the batch, before the transport is
  // reached, so no call is recorded.
  EXPECT_THAT(CallsOf(h.log(), "account0"), IsEmpty());

  // A failing transport: the removal stands.
  const uint32_t other = h.recorder().AddAccount();
  // The result must be pushed before RemoveAccount, because the export runs inside that call. The
  // second account has id 1, so its transport is named account1.
  h.behaviour("account1")->PushResult(absl::InternalError("refused"));
  ASSERT_TRUE(h.recorder().AddInstantEventForAccount(83, std::nullopt, other));
  EXPECT_TRUE(h.recorder().RemoveAccount(other));
  EXPECT_EQ(logs.ErrorsContaining(absl::StrCat(
                "INTERNAL: refused; Error when exporting metrics queue for "
                "account with ID: ",
                other)),
            1);
  EXPECT_FALSE(h.recorder().AddInstantEventForAccount(84, std::nullopt, other));
}

// The removal's export is forced: a refused token is dropped and the
// account's transport sends the one-record batch (code 8) without it.
TEST(RecorderAccountsTest, RemovalRetriesARefusedTokenOnce) {
  // The second argument picks the transport for accounts. It has to be the upload kind, since
  // other transports refuse access tokens.
  RecorderHarness h(TransportKind::kRecording, TransportKind::kUpload);
  const uint32_t id = h.recorder().AddAccount();
  ASSERT_TRUE(h.recorder().SetAccessTokenForAccount(id, "stale"));
  ASSERT_TRUE(h.recorder().AddInstantEventForAccount(85, std::nullopt, id));
  // Only one failure is pushed, so the first attempt is refused and the retry gets the default
  // result.
  h.behaviour("account0")
      ->PushResult(absl::UnauthenticatedError("Oauth token is invalid"));
  base_testing::ScopedLogCapture logs;
  EXPECT_TRUE(h.recorder().RemoveAccount(id));

  std::vector<ExportCall> calls = CallsOf(h.log(), "account0");
  // The first call carries event 85 with the stale token. The second carries an empty token and
  // just the record with code 8, so event 85 is not sent again.
  ASSERT_THAT(calls, SizeIs(2));
  EXPECT_EQ(calls[0].auth_token, "stale");
  EXPECT_THAT(RecordsWithCode(calls[0].batch, 85), SizeIs(1));
  EXPECT_TRUE(calls[1].forced);
  EXPECT_EQ(calls[1].auth_token, "");
  ASSERT_EQ(calls[1].batch.records_size(), 1);
  EXPECT_EQ(calls[1].batch.records(0).event_code(), 8);
  EXPECT_THAT(CallsOf(h.log(), "primary"), IsEmpty());
  // A successful retry is still logged as an INTERNAL error, because the batch that was refused
  // did not get through. The removal returns true all the same.
  EXPECT_EQ(logs.ErrorsContaining(absl::StrCat(
                "INTERNAL: Export failed with unauthenticated error, but retry "
                "with an empty access token succeeded. The previous access "
                "token has been discarded.; Error when exporting metrics queue "
                "for account with ID: ",
                id)),
            1);
}

TEST(RecorderAccountsTest, AccessTokens) {
  RecorderHarness h(TransportKind::kRecording, TransportKind::kUpload);
  const uint32_t id = h.recorder().AddAccount();
  EXPECT_TRUE(h.recorder().SetAccessTokenForAccount(id, "acct-token"));
  // AuthToken is read through the concrete type, and the cast gives null if the account got
  // another kind of transport. The pointer does not own the transport; it is used again after the
  // removal, which relies on the recorder keeping that transport.
  auto* upload = dynamic_cast<FakeUploadTransport*>(h.transport("account0"));
  ASSERT_NE(upload, nullptr);
  EXPECT_EQ(upload->AuthToken(), "acct-token");
  // The transport outlives the removal.
  EXPECT_TRUE(h.recorder().RemoveAccount(id));
  EXPECT_TRUE(h.recorder().SetAccessTokenForAccount(id, "later"));
  EXPECT_EQ(upload->AuthToken(), "later");

  base_testing::ScopedLogCapture logs;
  EXPECT_FALSE(h.recorder().SetAccessTokenForAccount(9, "x"));
  EXPECT_EQ(logs.LinesEqual(absl::LogSeverity::kError,
                            "Failed to set access token for account with ID: "
                            "9. Account ID not found."),
            1);

  // Accounts of a default harness get a transport that takes no token. The account exists, so the
  // refusal names the transport kind instead of a missing id. The log capture above is still open
  // and sees this second recorder too.
  RecorderHarness plain;
  const uint32_t debug = plain.recorder().AddAccount();
  EXPECT_FALSE(plain.recorder().SetAccessTokenForAccount(debug, "x"));
  EXPECT_EQ(logs.LinesEqual(absl::LogSeverity::kError,
                            absl::StrCat("Failed to set access token for "
                                         "account with ID: ",
                                         debug,
                                         ". Transport is not a "
                                         "LoftmarkTransport.")),
            1);
}

TEST(RecorderAccountsTest, UnknownAccountTexts) {
  RecorderHarness h;
  // Being constexpr, the id can be passed by value inside the lambdas without a capture. A
  // parameter taken by reference would need one.
  constexpr uint32_t kId = 12;
  struct Case {
    const char* name;
    std::function<bool(CorvaneRecorder&)> op;
    std::string text;
  };
  // The texts are compared as whole lines, and their endings differ: "Account ID not found." for
  // instant events, "Account not found." for the other recording calls, and a transport text for
  // removal.
  const std::vector<Case> cases = {
      {"instant",
       [](CorvaneRecorder& r) {
         return r.AddInstantEventForAccount(90, std::nullopt, kId);
       },
       "Failed to add instant event: 90 for account with ID: 12. Account ID "
       "not found."},
      {"histogram",
       [](CorvaneRecorder& r) {
         return r.IncrementHistogramMetricForAccount(10008, 1, std::nullopt,
                                                     kId);
       },
       "Failed to increment histogram metric: 10008 for account with ID: 12. "
       "Account not found."},
      {"summary",
       [](CorvaneRecorder& r) {
         return r.IncrementSummarizedMetricForAccount(91, 1, std::nullopt, kId);
       },
       "Failed to increment summarized metric: 91 for account with ID: 12. "
       "Account not found."},
      {"merge",
       [](CorvaneRecorder& r) {
         // Merging a StatisticsProto returns a status, unlike the RecordDetails overload, which
         // returns bool. The status is checked here and then reduced to the bool that the table
         // expects.
         absl::Status status = r.MergeSummarizedMetricForAccount(
             92, orrery::games::metricsrecorder::StatisticsProto(),
             std::nullopt, kId);
         EXPECT_EQ(status, absl::NotFoundError("Account not found."));
         return status.ok();
       },
       "Failed to merge summarized metric: 92 for account with ID: 12. "
       "Account not found."},
      {"high frequency",
       [](CorvaneRecorder& r) {
         return r.IncrementHighFrequencyEventForAccount(93, 1, kId);
       },
       "Failed to increment high frequency event: 93 for account with ID: 12. "
       "Account not found."},
      {"high frequency descriptor",
       [](CorvaneRecorder& r) {
         return r.IncrementHighFrequencyDescriptorEventForAccount(
             94, 1, std::nullopt, 1, kId);
       },
       "Failed to increment high frequency descriptor event: 94 for account "
       "with ID: 12. Account not found."},
      {"added duration",
       [](CorvaneRecorder& r) {
         return r.AddDurationEventForAccount(95, absl::Seconds(1), kId);
       },
       "Failed to add duration event: 95 for account with ID: 12. Account not "
       "found."},
      {"ended duration",
       [](CorvaneRecorder& r) {
         // This is the first duration started on the shared recorder, so its id is the 0 in the
         // expected text. A case placed earlier that also starts a duration would change that
         // number.
         const int64_t id = r.StartDurationEvent(96);
         bool ended = r.EndDurationEventForAccount(id, kId);
         // The event is gone for good.
         EXPECT_FALSE(r.EndDurationEvent(id));
         EXPECT_FALSE(r.CancelDurationEvent(id));
         return ended;
       },
       "Failed to end duration event: 0 for account with ID: 12. Account not "
       "found."},
      {"remove", [](CorvaneRecorder& r) { return r.RemoveAccount(kId); },
       "Failed to remove account with ID: 12. Transport with account ID not "
       "found."},
  };
  for (const Case& c : cases) {
    // A fresh capture for each case keeps the count of 1 independent of what earlier cases logged.
    base_testing::ScopedLogCapture logs;
    EXPECT_FALSE(c.op(h.recorder())) << c.name;
    EXPECT_EQ(logs.LinesEqual(absl::LogSeverity::kError, c.text), 1) << c.name;
  }
}

TEST(RecorderAccountsTest, RefusedValuesAndDetailsMergesForAnAccount) {
  RecorderHarness h;
  // The first account gets id 0, which the expected texts below contain literally. The account
  // exists, so each refusal comes from the value passed and not from the lookup.
  const uint32_t id = h.recorder().AddAccount();
  base_testing::ScopedLogCapture logs;
  EXPECT_FALSE(h.recorder().IncrementHistogramMetricForAccount(
      10002, 1, std::nullopt, id));
  EXPECT_EQ(logs.LinesEqual(absl::LogSeverity::kError,
                            "Failed to increment histogram metric: 10002 for "
                            "account with ID: 0. No histogram found for that "
                            "evnet code"),
            1);
  // A negative duration is refused before anything is queued for the account. Only the start of
  // the message is compared.
  EXPECT_FALSE(
      h.recorder().AddDurationEventForAccount(97, absl::Milliseconds(-1), id));
  EXPECT_EQ(logs.ErrorsContaining(
                "Failed to add duration event: 97 for account with ID: 0"),
            1);
  // Empty details hold no statistics, so there is nothing to merge and the call returns false.
  EXPECT_FALSE(
      h.recorder().MergeSummarizedMetricForAccount(98, RecordDetails(), id));
  EXPECT_EQ(logs.LinesEqual(
                absl::LogSeverity::kError,
                "RecordDetails for merging missing required statistics field"),
            1);

  // Statistics exported from one summary merge into the account's queue.
  h.recorder().IncrementSummarizedMetric(99, 5);
  // The values 5 and 7 share a code and leave the primary queue as one summary record with
  // num_values 2.
  h.recorder().IncrementSummarizedMetric(99, 7);
  h.AdvanceToNextExport();
  std::vector<Record> summary =
      RecordsWithCode(CallsOf(h.log(), "primary").at(0).batch, 99);
  ASSERT_THAT(summary, SizeIs(1));
  RecordDetails details;
  *details.mutable_statistics() = summary[0].event_details().statistics();
  EXPECT_TRUE(h.recorder().MergeSummarizedMetricForAccount(99, details, id));
  h.AdvanceToNextExport();
  // The last call for the account is the one made after the merge, whatever earlier exports did
  // with its queue.
  std::vector<Record> merged =
      RecordsWithCode(CallsOf(h.log(), "account0").back().batch, 99);
  ASSERT_THAT(merged, SizeIs(1));
  // One merge call yields 2 values, since the merge takes over the counts of the exported summary
  // (5 and 7) and does not add the statistics as a single new value.
  EXPECT_EQ(merged[0].event_details().statistics().num_values(), 2);
}

}  // namespace
}  // namespace testing
}  // namespace logging
}  // namespace corvane
