// Everything at once: host threads record into the primary queue and into
// accounts that come and go, change tokens, start sessions and merge state
// while the worker exports every fake minute and shutdown runs. Afterwards
// every increment must have left exactly once, and every event queued
// before a token change must have left with the token in force before it.
#include <atomic>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

#include "absl/container/flat_hash_map.h"
#include "absl/strings/match.h"
#include "absl/strings/str_cat.h"
#include "absl/synchronization/mutex.h"
#include "absl/time/clock_interface.h"
#include "absl/time/steady_clock.h"
#include "absl/time/time.h"
#include "gtest/gtest.h"
#include "logging/corvane_record_manager.h"
#include "logging/corvane_recorder.h"
#include "logging/testing/recorder_testing.h"

namespace corvane {
namespace logging {
namespace testing {
namespace {

constexpr int kRecordingThreads = 4;
constexpr int kIterations = 1500;
constexpr int64_t kInstantBase = 900;  // + thread index
constexpr int64_t kPrimaryCounter = 950;
constexpr int64_t kAccountCounter = 951;
constexpr int64_t kSummary = 960;
constexpr int64_t kTokenProbe = 970;  // descriptor: token generation
constexpr int64_t kDuration = 980;
constexpr int64_t kRateLimit = 3;

// Totals over every batch any transport was given.
struct Totals {
  absl::flat_hash_map<int64_t, int64_t> records;        // by code
  absl::flat_hash_map<int64_t, int64_t> dropped;        // by dropped code
  absl::flat_hash_map<int64_t, uint64_t> counter_sums;  // by code
  int64_t summary_values = 0;
  int token_mismatches = 0;
};

Totals Count(const std::vector<ExportCall>& calls) {
  Totals totals;
  for (const ExportCall& call : calls) {
    EXPECT_TRUE(call.parsed);
    EXPECT_LE(call.options.test_codes.size(), 10u);
    if (call.options.quibbet_cookie.has_value()) {
      EXPECT_TRUE(absl::StartsWith(*call.options.quibbet_cookie, "cookie"));
    }
    for (const Record& record : call.batch.records()) {
      const int64_t code = record.event_code();
      ++totals.records[code];
      const auto& details = record.event_details();
      if (details.has_high_frequency_count()) {
        totals.counter_sums[code] += details.high_frequency_count();
      }
      if (code == kRateLimit) {
        totals.dropped[details.event_descriptor()] +=
            details.high_frequency_count();
      }
      if (code == kSummary) {
        totals.summary_values += details.statistics().num_values();
      }
      if (code == kTokenProbe) {
        const std::string expected =
            absl::StrCat("t", details.event_descriptor());
        if (call.options.experiment_tokens.size() != 1 ||
            call.options.experiment_tokens[0] != expected) {
          ++totals.token_mismatches;
        }
      }
    }
  }
  return totals;
}

TEST(RecorderConcurrencyTest, CountsAddUpUnderConcurrentExports) {
  RecorderHarness h(TransportKind::kUpload, TransportKind::kUpload);
  CorvaneRecorder& recorder = h.recorder();
  recorder.SetExperimentToken("t0");

  std::atomic<bool> stop_clock{false};
  std::atomic<int64_t> account_counts{0};
  std::atomic<int64_t> ended_durations{0};
  std::atomic<int> recorders_done{0};

  std::vector<std::thread> threads;
  threads.emplace_back([&] {
    // The worker exports whenever a fake minute has passed.
    while (!stop_clock.load()) {
      h.clock().AdvanceTime(absl::Seconds(60));
      absl::SleepFor(absl::Milliseconds(1));
    }
  });
  std::vector<std::atomic<int64_t>> recorded(kRecordingThreads);
  for (int t = 0; t < kRecordingThreads; ++t) {
    threads.emplace_back([&, t] {
      // At least kIterations, and on until the worker has run a few
      // periodic exports meanwhile.
      int64_t i = 0;
      while (i < kIterations || h.clock().AwaitsBegun() < 5) {
        recorder.AddInstantEvent(kInstantBase + t);
        recorder.IncrementHighFrequencyEvent(kPrimaryCounter, 1);
        recorder.IncrementSummarizedMetric(kSummary, i);
        if (i % 100 == 0) recorder.SetOAuthToken(absl::StrCat("oauth", i));
        ++i;
      }
      recorded[t].store(i);
      recorders_done.fetch_add(1);
    });
  }
  threads.emplace_back([&] {
    // Accounts come and go while others record into them.
    for (int round = 0; round < 60; ++round) {
      const uint32_t id = recorder.AddAccount();
      for (int i = 0; i < 20; ++i) {
        if (recorder.IncrementHighFrequencyEventForAccount(kAccountCounter, 1,
                                                           id)) {
          account_counts.fetch_add(1);
        }
      }
      recorder.SetAccessTokenForAccount(id, "acct");
      recorder.RemoveAccount(id);
    }
  });
  threads.emplace_back([&] {
    for (int i = 0; i < 3000; ++i) {
      const uint32_t id = static_cast<uint32_t>(i % 64);
      if (recorder.IncrementHighFrequencyEventForAccount(kAccountCounter, 1,
                                                         id)) {
        account_counts.fetch_add(1);
      }
    }
  });
  threads.emplace_back([&] {
    // Each probe is queued while token t<g> is in force, then the token
    // changes to t<g+1>.
    for (int g = 0; g < 150; ++g) {
      recorder.AddInstantEventWithDescriptor(kTokenProbe, g);
      recorder.SetExperimentToken(absl::StrCat("t", g + 1));
      // The cookie and the test codes change beside running exports too.
      recorder.SetQuibbetCookie(absl::StrCat("cookie", g));
      recorder.AddTestCode(g % 10);
    }
  });
  threads.emplace_back([&] {
    for (int i = 0; i < 150; ++i) {
      SessionInvariants invariants;
      invariants.mutable_static_flags()->add_enabled_static_flag_names(
          absl::StrCat("flag", i));
      recorder.MergeSessionInvariants(invariants);
      GlobalState state;
      state.mutable_live_games_state()->add_live_games()->set_package_name(
          absl::StrCat("game", i));
      recorder.MergeGlobalState(state);
      if (i % 3 == 0) {
        recorder.StartNewSession(nullptr, /*export_first=*/true);
      } else if (i % 3 == 1) {
        recorder.StartNewSession(std::make_unique<SessionInvariants>(),
                                 /*export_first=*/false);
      }
      EXPECT_LE(recorder.GetSessionInvariants()
                    .static_flags()
                    .enabled_static_flag_names_size(),
                1);
      EXPECT_EQ(recorder.GetGlobalState().live_games_state().live_games_size(),
                1);
    }
  });
  threads.emplace_back([&] {
    for (int i = 0; i < 2000; ++i) {
      const int64_t id = recorder.StartDurationEvent(kDuration);
      if (i % 4 == 0) {
        recorder.CancelDurationEvent(id);
      } else if (recorder.EndDurationEvent(id)) {
        ended_durations.fetch_add(1);
      }
    }
  });
  // Shutdown while the recording threads are still busy.
  while (recorders_done.load() == 0) absl::SleepFor(absl::Milliseconds(1));
  recorder.Shutdown();

  for (size_t i = 1; i < threads.size(); ++i) threads[i].join();
  stop_clock.store(true);
  threads[0].join();
  // What arrived after the final export, and the rate-limit reports of the
  // batches before, leave with two more exports.
  recorder.StartNewSession(nullptr, /*export_first=*/true);
  recorder.StartNewSession(nullptr, /*export_first=*/true);
  ASSERT_TRUE(recorder.AllQueuesEmpty());

  Totals totals = Count(h.log().Calls());
  int64_t all_recorded = 0;
  for (int t = 0; t < kRecordingThreads; ++t) {
    const int64_t code = kInstantBase + t;
    EXPECT_EQ(totals.records[code] + totals.dropped[code], recorded[t].load())
        << code;
    all_recorded += recorded[t].load();
  }
  EXPECT_EQ(totals.counter_sums[kPrimaryCounter],
            static_cast<uint64_t>(all_recorded));
  EXPECT_EQ(totals.summary_values, all_recorded);
  EXPECT_EQ(totals.counter_sums[kAccountCounter],
            static_cast<uint64_t>(account_counts.load()));
  EXPECT_EQ(totals.records[kDuration] + totals.dropped[kDuration],
            ended_durations.load());
  EXPECT_EQ(totals.records[kTokenProbe] + totals.dropped[kTokenProbe], 150);
  EXPECT_EQ(totals.token_mismatches, 0);
  EXPECT_EQ(totals.records[1], 1);
}

// Two threads count one key on the real clocks while exports run between
// their occurrences. Each reads the clocks before the queue lock, so their
// occurrences often arrive in the opposite order of their readings; no
// counter may come out with a negative span.
TEST(RecorderConcurrencyTest, CounterSpansNeverRunBackwardsOnRealClocks) {
  constexpr int64_t kCounter = 990;
  constexpr int64_t kDescriptorCounter = 991;
  constexpr int kIncrements = 20000;
  auto log = std::make_shared<ExportLog>();
  base_testing::ScopedLogCapture capture;
  absl::StatusOr<std::unique_ptr<CorvaneRecorder>> created =
      CorvaneRecorder::Create(
          std::make_unique<CorvaneRecordManager>(), MakeMetricsQueue,
          [log]() -> std::unique_ptr<TransportInterface> {
            return std::make_unique<RecordingTransport>(
                std::make_shared<TransportBehaviour>("primary", log));
          },
          absl::Clock::RealTimeInstance(),
          cadrel::RealTimeSteadyClock::Instance());
  ASSERT_TRUE(created.ok()) << created.status();
  CorvaneRecorder& recorder = **created;

  std::atomic<int> counting{2};
  std::vector<std::thread> threads;
  for (int t = 0; t < 2; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < kIncrements; ++i) {
        recorder.IncrementHighFrequencyEvent(kCounter, 1);
        recorder.IncrementHighFrequencyDescriptorEvent(kDescriptorCounter, 7,
                                                       std::nullopt, 1);
      }
      counting.fetch_sub(1);
    });
  }
  while (counting.load() > 0) {
    recorder.StartNewSession(nullptr, /*export_first=*/true);
  }
  for (std::thread& thread : threads) thread.join();
  recorder.Shutdown();

  uint64_t counted = 0;
  for (const ExportCall& call : log->Calls()) {
    for (const Record& record : call.batch.records()) {
      if (record.event_code() == kCounter) {
        counted += record.event_details().high_frequency_count();
      }
    }
  }
  EXPECT_EQ(counted, 2u * kIncrements);
  EXPECT_EQ(capture.ErrorsContaining("negative duration"), 0);
}

}  // namespace
}  // namespace testing
}  // namespace logging
}  // namespace corvane
