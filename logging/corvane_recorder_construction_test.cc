// Building recorders: the log-source check, the transport fallback, default
// recorders that print, a worker thread that cannot start, and one run end
// to end through the debug transport.
#include <sys/resource.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "absl/strings/match.h"
#include "absl/strings/numbers.h"
#include "absl/strings/str_cat.h"
#include "absl/strings/str_split.h"
#include "absl/time/time.h"
#include "gmock/gmock.h"
#include "google/protobuf/text_format.h"
#include "gtest/gtest.h"
#include "logging/corvane_recorder.h"
#include "logging/corvane_recorder_factories.h"
#include "logging/testing/recorder_testing.h"
#include "tests/loftmark_backend/loftmark_backend.h"

namespace corvane {
namespace logging {
namespace testing {
namespace {

// The batches a debug transport printed, parsed back from its text.
std::vector<CorvaneRecordBatch> PrintedBatches(const std::string& output) {
  std::vector<CorvaneRecordBatch> batches;
  std::vector<std::string> parts = absl::StrSplit(output, "Exporting:\n");
  for (size_t i = 1; i < parts.size(); ++i) {
    // Option lines of the next export follow the text of this one.
    std::string text = parts[i];
    for (const char* prefix : {"Experiment tokens: ", "Quibbet cookie: ",
                               "Extra experiment ids: "}) {
      size_t at = text.find(std::string("\n") + prefix);
      if (at != std::string::npos) text.resize(at + 1);
      if (absl::StartsWith(text, prefix)) text.clear();
    }
    CorvaneRecordBatch batch;
    EXPECT_TRUE(google::protobuf::TextFormat::ParseFromString(text, &batch))
        << text;
    batches.push_back(batch);
  }
  return batches;
}

TEST(RecorderConstructionTest, RefusesUnknownLogSources) {
  for (int32_t source : {0, 42, -1, 1519, 2004}) {
    const std::string text = absl::StrCat("Invalid log source value: ", source);
    absl::StatusOr<std::unique_ptr<CorvaneRecorder>> recorder =
        CreateRecorder(source, orrery_ravelin::CorvaneClientInfo());
    EXPECT_EQ(recorder.status(), absl::InvalidArgumentError(text)) << source;
    absl::StatusOr<std::unique_ptr<TransportInterface>> transport =
        CreateLoftmarkTransport(source, orrery_ravelin::CorvaneClientInfo());
    EXPECT_EQ(transport.status(), absl::InvalidArgumentError(text)) << source;
  }
}

TEST(RecorderConstructionTest, LogContextOfAnUploadStream) {
  orrery_ravelin::CorvaneClientInfo info;
  info.set_build_version("1.2.3");
  orrery_ravelin::cplusplus::proto::LogContext context =
      MakeLogContext(1649, info);
  EXPECT_EQ(context.log_source(), 1649);
  EXPECT_EQ(context.client_info().client_type(), 26);
  EXPECT_EQ(context.client_info().corvane_client_info().build_version(),
            "1.2.3");
  EXPECT_FALSE(context.has_account_name());
  EXPECT_FALSE(context.has_quibbet_cookie());
  // The client information carries nothing but those two fields.
  orrery_ravelin::ClientInfo expected;
  expected.set_client_type(orrery_ravelin::ClientInfo::CORVANE);
  *expected.mutable_corvane_client_info() = info;
  EXPECT_EQ(context.client_info().SerializeAsString(),
            expected.SerializeAsString());
  // Equal arguments, equal bytes: one log store for all of a recorder's
  // transports.
  EXPECT_EQ(context.SerializeAsString(),
            MakeLogContext(1649, info).SerializeAsString());
}

// Every accepted source gets upload transports (the primary one and one per
// account) that post to the build's backend; test builds point it at a
// loopback port of their own, where the tests' logging backend listens here.
TEST(RecorderConstructionTest, AcceptedSourcesUploadToTheBackend) {
  const std::string url = kLoftmarkEndpointUrl;
  constexpr absl::string_view kLocal = "https://localhost:";
  if (!absl::StartsWith(url, kLocal)) {
    GTEST_SKIP() << "the build posts to " << url << ", not to a loopback port";
  }
  loftmark_backend::Options options;
  ASSERT_TRUE(absl::SimpleAtoi(
      url.substr(kLocal.size(), url.find('/', kLocal.size()) - kLocal.size()),
      &options.port))
      << url;
  std::unique_ptr<loftmark_backend::Backend> backend =
      loftmark_backend::Backend::Start(options);
  ASSERT_NE(backend, nullptr) << "port " << options.port << " is taken";
  ASSERT_EQ(backend->EndpointUrl(), url);

  size_t seen = 0;
  for (int32_t source : {1518, 1649, 2003}) {
    base_testing::ScopedLogCapture logs;
    absl::StatusOr<std::unique_ptr<CorvaneRecorder>> recorder =
        CreateRecorder(source, orrery_ravelin::CorvaneClientInfo());
    ASSERT_TRUE(recorder.ok()) << recorder.status();
    EXPECT_EQ(logs.ErrorsContaining("Unable to create"), 0);
    EXPECT_EQ((*recorder)->next_sequence_number(), 2);

    // An account's transport is an upload transport too: it takes tokens.
    const uint32_t account = (*recorder)->AddAccount();
    EXPECT_TRUE((*recorder)->SetAccessTokenForAccount(account, "t"));
    EXPECT_EQ(logs.ErrorsContaining("Unable to create"), 0);

    (*recorder)->Shutdown();
    const std::vector<loftmark_backend::Received> received =
        backend->Requests();
    ASSERT_GT(received.size(), seen) << source;
    const loftmark_backend::Received& last = received.back();
    seen = received.size();
    EXPECT_EQ(last.problem, "");
    EXPECT_EQ(last.answered, 200);
    EXPECT_EQ(last.request.log_source(), source);
    EXPECT_EQ(last.request.client_info().client_type(), 26);
    ASSERT_THAT(last.batches, SizeIs(1));
    EXPECT_THAT(RecordsWithCode(last.batches[0], 1), SizeIs(1));
    EXPECT_THAT(RecordsWithCode(last.batches[0], 2), SizeIs(1));
  }
}

TEST(RecorderConstructionTest, DefaultRecorderPrintsForEveryAccount) {
  absl::StatusOr<std::unique_ptr<CorvaneRecorder>> recorder =
      CreateDefaultRecorder();
  ASSERT_TRUE(recorder.ok()) << recorder.status();
  const uint32_t first = (*recorder)->AddAccount();
  const uint32_t second = (*recorder)->AddAccount();
  ASSERT_TRUE((*recorder)->AddInstantEventForAccount(11, std::nullopt, first));
  ASSERT_TRUE((*recorder)->AddInstantEventForAccount(12, std::nullopt, second));
  ::testing::internal::CaptureStdout();
  (*recorder)->Shutdown();
  std::vector<CorvaneRecordBatch> batches =
      PrintedBatches(::testing::internal::GetCapturedStdout());
  ASSERT_THAT(batches, SizeIs(3));
  int elevens = 0, twelves = 0;
  for (const CorvaneRecordBatch& batch : batches) {
    elevens += RecordsWithCode(batch, 11).size();
    twelves += RecordsWithCode(batch, 12).size();
  }
  EXPECT_EQ(elevens, 1);
  EXPECT_EQ(twelves, 1);
}

// Every recording operation once, through a default recorder, read back from
// what its debug transport printed.
TEST(RecorderConstructionTest, EndToEndThroughTheDebugTransport) {
  absl::StatusOr<std::unique_ptr<CorvaneRecorder>> made =
      CreateDefaultRecorder();
  ASSERT_TRUE(made.ok()) << made.status();
  CorvaneRecorder& r = **made;

  SessionInvariants invariants;
  invariants.mutable_os()->set_os_version("11");
  r.MergeSessionInvariants(invariants);
  GlobalState state;
  state.set_onboarded_accounts(2);
  r.MergeGlobalState(state);
  r.SetQuibbetCookie("cookie");
  r.AddTestCode(5);

  RecordDetails package;
  package.mutable_package_details()->set_package_name("com.example.game");
  r.AddInstantEvent(1001);
  r.AddInstantEventWithDescriptor(1002, 3);
  r.AddInstantEventWithMetric(1003, 4, package);
  r.IncrementHistogramMetric(10001, 50);
  r.IncrementSummarizedMetric(1004, 9);
  r.IncrementHighFrequencyEvent(1005, 6);
  r.IncrementHighFrequencyDescriptorEvent(1006, 8, std::nullopt, 1);
  r.EndDurationEvent(r.StartDurationEvent(1007));
  r.StartDurationEvent(1008);  // still open at shutdown
  r.AddDurationEvent(1009, absl::Milliseconds(20));
  const uint32_t account = r.AddAccount();
  ASSERT_TRUE(r.AddInstantEventForAccount(1010, package, account));

  ::testing::internal::CaptureStdout();
  r.SetExperimentToken("exp");  // exports what was queued, before the token
  r.AddInstantEvent(1011);
  r.Shutdown();
  const std::string output = ::testing::internal::GetCapturedStdout();
  EXPECT_THAT(output, HasSubstr("Quibbet cookie: cookie\n"));
  EXPECT_THAT(output, HasSubstr("Experiment tokens: exp\n"));

  std::vector<CorvaneRecordBatch> batches = PrintedBatches(output);
  // The token change's export (primary and account), then the final export
  // (primary; the account's queue is empty by then).
  ASSERT_THAT(batches, SizeIs(3));
  CorvaneRecordBatch all;
  for (const CorvaneRecordBatch& batch : batches) {
    EXPECT_EQ(batch.session_invariants().os().os_version(), "11");
    EXPECT_EQ(batch.global_state().onboarded_accounts(), 2);
    all.MergeFrom(batch);
  }
  for (int64_t code : {1, 1001, 1002, 1003, 10001, 1004, 1005, 1006, 1007, 1009,
                       1010, 1011, 2}) {
    EXPECT_THAT(RecordsWithCode(all, code), SizeIs(1)) << code;
  }
  EXPECT_EQ(RecordsWithCode(all, 1003)[0]
                .event_details()
                .package_details()
                .package_name(),
            "com.example.game");
  std::vector<Record> open = RecordsWithCode(all, 4);
  ASSERT_THAT(open, SizeIs(1));
  EXPECT_EQ(open[0].event_details().event_descriptor(), 1008);
  // Items left in the primary queue at shutdown: 1011.
  std::vector<Record> pending = RecordsWithCode(all, 5);
  ASSERT_THAT(pending, SizeIs(1));
  EXPECT_EQ(pending[0].event_details().high_frequency_count(), 1u);
}

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define RECORDER_SANITIZED 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define RECORDER_SANITIZED 1
#endif
#endif

#ifndef RECORDER_SANITIZED
// Current size of the address space, from /proc.
rlim_t AddressSpaceBytes() {
  std::ifstream statm("/proc/self/statm");
  unsigned long pages = 0;
  statm >> pages;
  return static_cast<rlim_t>(pages) * 4096;
}
#endif

// A thread that cannot be started (here: no address space left for its
// stack) fails construction with a status; nothing is thrown or exported.
TEST(RecorderConstructionDeathTest, WorkerThreadThatCannotStart) {
#ifdef RECORDER_SANITIZED
  GTEST_SKIP() << "the sanitizers need more address space than this leaves";
#else
  ::testing::FLAGS_gtest_death_test_style = "threadsafe";
  EXPECT_EXIT(
      {
        // Build what needs memory first, so the limit only refuses the stack.
        (void)orrery::games::metricsrecorder::MakeMetricsQueue();
        rlimit limit;
        limit.rlim_cur = limit.rlim_max = AddressSpaceBytes() + (4 << 20);
        if (setrlimit(RLIMIT_AS, &limit) != 0) std::_Exit(2);
        absl::StatusOr<std::unique_ptr<CorvaneRecorder>> recorder =
            CreateDefaultRecorder();
        if (recorder.ok()) std::_Exit(3);
        if (recorder.status().code() != absl::StatusCode::kResourceExhausted) {
          std::_Exit(4);
        }
        if (!absl::StrContains(recorder.status().message(),
                               "Unable to start the recorder's export "
                               "thread")) {
          std::_Exit(5);
        }
        std::fflush(stdout);
        std::_Exit(0);
      },
      ::testing::ExitedWithCode(0), "");
#endif
}

}  // namespace
}  // namespace testing
}  // namespace logging
}  // namespace corvane
