/*
 * Runs BuildBatch against a real record manager, a hand-built session and a ticking fake clock,
 * and compares the records and dropped counts it returns. A test fills a fresh queue, moves it
 * into the fixture's Build and reads the result; the queue is gone after that call, so loops make
 * a new one per case. The fixture's context carries the clock pointers and the limit
 * configuration, which a test may change in place before it builds. gtest constructs a new fixture
 * for each test, so neither clock ticks nor changed limits carry over from one test to the next.
 */
#include "logging/batch_builder.h"

#include <cstdio>
#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "absl/strings/substitute.h"
#include "absl/time/fake_steady_clock.h"
#include "google/protobuf/text_format.h"
#include "gtest/gtest.h"
#include "logging/corvane_record_manager.h"
#include "metricsrecorder/debug_transport.h"
#include "metricsrecorder/histogram.h"

namespace corvane {
namespace logging {
namespace {

using orrery::games::metricsrecorder::DetailsPtr;
using orrery::games::metricsrecorder::ElapsedEntry;
using orrery::games::metricsrecorder::HistogramDefinitions;
using orrery::games::metricsrecorder::HistogramMap;
using orrery::games::metricsrecorder::InstantEntry;
using orrery::games::metricsrecorder::MakeDetails;
using orrery::games::metricsrecorder::MakeExplicitHistogram;
using orrery::games::metricsrecorder::MetricsQueue;
using orrery::games::metricsrecorder::Session;
using orrery::games::metricsrecorder::StatisticsAggregator;
using orrery::games::metricsrecorder::StatisticsProto;
using orrery_corvane::CorvaneRecordBatch;
using orrery_corvane::GlobalState;
using orrery_corvane::RecordDetails;

// A fake clock that moves on by one microsecond at every wall-clock reading
// (steady time along with it), so the order of readings shows in records.
class TickingClock : public cadrel::FakeSteadyClock {
 public:
  using FakeSteadyClock::FakeSteadyClock;
  // The tick comes before the reading, so the first wall reading is already 1 us past the time the
  // clock was built with, and a steady reading taken after it includes the same tick. The
  // qualified base call is needed: an unqualified TimeNow() would call this override again without
  // end.
  absl::Time TimeNow() override {
    AdvanceTime(absl::Microseconds(1));
    return FakeSteadyClock::TimeNow();
  }
};

// In nanoseconds. Because it is not zero, a time since session start computed without subtracting
// it would be off by a full second and fail the exact comparisons below.
constexpr int64_t kSessionSteadyStart = 1000000000;  // 1 s
const absl::Time kSessionStart = absl::FromUnixSeconds(1700000000);

// Holds everything BuildBatch borrows, so the clock, session and context outlive each call made
// through Build.
class BatchBuilderTest : public testing::Test {
 protected:
  // Both clocks stand 10 s after the session start: wall time at start + 10 s, steady time at 1 s
  // + 10 s = 11000000000 ns. The first ticking read during an export therefore yields 10000001 us
  // since the session start. The session gets no invariants here, yet tests write to them through
  // session_.invariants().
  BatchBuilderTest()
      : clock_(kSessionStart + absl::Seconds(10),
               kSessionSteadyStart + 10000000000),
        session_("abcdefghijklmnopqrstuvwxyzabcdefghij", kSessionStart,
                 kSessionSteadyStart, nullptr) {
    context_.record_manager = std::make_unique<CorvaneRecordManager>();
    // One object serves as both clocks, which keeps wall and steady time in step.
    context_.clock = &clock_;
    context_.steady_clock = &clock_;
  }

  // Takes the layouts by value: a caller may pass a map it wants to reuse and the queue gets its
  // own copy.
  std::unique_ptr<MetricsQueue> NewQueue(
      HistogramMap definitions = HistogramDefinitions()) {
    return std::make_unique<MetricsQueue>(std::move(definitions));
  }

  // Passes the fixture's session by address, so invariants that a test sets just before this call
  // show up in the batch. The caller's queue pointer is empty afterwards.
  std::optional<ExportBatch> Build(std::unique_ptr<MetricsQueue> queue,
                                   const GlobalState* state = nullptr) {
    return BuildBatch(context_, std::move(queue), &session_, state);
  }

  // Derives the time since session start from the same wall time, so both timing fields of the
  // record agree: start + 2 s gives 2000000 us. Metric value and details stay unset for the caller
  // to add.
  static InstantEntry Instant(int64_t code, absl::Time time,
                              std::optional<int64_t> descriptor = {}) {
    InstantEntry e;
    e.event_code = code;
    e.time = time;
    e.time_since_session_start = time - kSessionStart;
    e.descriptor = descriptor;
    return e;
  }

  // Used for duration records as well as counters. The steady times keep their defaults, which
  // give a zero span: the code 3 counter in EveryKindOfEntryInItsPlace ends at the instant it
  // starts.
  static ElapsedEntry Counter(int64_t code,
                              std::optional<int64_t> descriptor = {}) {
    ElapsedEntry e;
    e.event_code = code;
    e.count = 1;
    e.start_time = kSessionStart;
    e.descriptor = descriptor;
    return e;
  }

  // Keeps batch order, so comparing the result checks the number of records and their sequence at
  // once.
  static std::vector<int64_t> Codes(const CorvaneRecordBatch& batch) {
    std::vector<int64_t> codes;
    for (const auto& r : batch.records()) codes.push_back(r.event_code());
    return codes;
  }

  // Declared before the context that points at it, so the clock is destroyed after the context.
  TickingClock clock_;
  Session session_;
  BatchingContext context_;
};

// An increment that counts nothing must not make the queue count as pending, or exports would send
// batches holding session data alone.
TEST_F(BatchBuilderTest, NothingPendingGivesNoBatch) {
  EXPECT_FALSE(Build(NewQueue()).has_value());
  std::unique_ptr<MetricsQueue> queue = NewQueue();
  queue->IncrementHistogram(10002, 5, nullptr);  // no layout: counts nothing
  // Code 10001 does have a layout, but -1 lands in none of its buckets, so this leaves nothing
  // pending either.
  queue->IncrementHistogram(10001, -1, nullptr);
  EXPECT_FALSE(Build(std::move(queue)).has_value());
}

// The counterpart of the test above: a merged summary makes the queue pending even though it holds
// zero values. BuildBatch then returns a batch with the session and global parts filled in, while
// the summary itself yields no record.
TEST_F(BatchBuilderTest, SummaryWithoutValuesGivesABatchWithoutRecords) {
  std::unique_ptr<MetricsQueue> queue = NewQueue();
  auto aggregator = StatisticsAggregator::Create(
      orrery::games::metricsrecorder::DefaultSummaryOptions());
  ASSERT_TRUE(aggregator.ok());
  // A new aggregator has seen no value, so this is a valid statistics message with a count of
  // zero.
  absl::StatusOr<StatisticsProto> nothing = (*aggregator)->ToStatisticsProto();
  ASSERT_TRUE(nothing.ok()) << nothing.status();
  ASSERT_TRUE(queue->MergeStatistics(30, *nothing, nullptr).ok());
  session_.invariants()->set_corvane_windows_id("machine");
  GlobalState state;
  state.set_onboarded_accounts(2);

  std::optional<ExportBatch> out = Build(std::move(queue), &state);
  ASSERT_TRUE(out.has_value());
  EXPECT_EQ(out->batch.records_size(), 0);
  EXPECT_EQ(out->batch.session_info().session_id(), session_.id());
  EXPECT_EQ(out->batch.session_invariants().corvane_windows_id(), "machine");
  EXPECT_EQ(out->batch.global_state().onboarded_accounts(), 2);
  EXPECT_TRUE(out->dropped_counts.empty());
}

// Sends one or two items of every kind through a single export and compares the whole batch, so
// order, timing and details are checked together.
TEST_F(BatchBuilderTest, EveryKindOfEntryInItsPlace) {
  std::unique_ptr<MetricsQueue> queue = NewQueue();
  const absl::Time t = kSessionStart + absl::Seconds(2);

  InstantEntry with_values = Instant(100, t, 6);
  with_values.metric_value = 250;
  queue->AddInstantEvent(with_values);
  InstantEntry with_details = Instant(101, t + absl::Microseconds(5));
  RecordDetails package;
  package.mutable_package_details()->set_package_name("com.example.game");
  with_details.details = MakeDetails(package);
  queue->AddInstantEvent(with_details);

  // Ends 750 us after t, which becomes an end time of session start + 2000750 us in the expected
  // text.
  ElapsedEntry duration = Counter(200);
  duration.start_time = t;
  duration.time_since_session_start = absl::Seconds(2);
  duration.steady_start = kSessionSteadyStart + 2000000000;
  duration.steady_end = kSessionSteadyStart + 2000750000;  // 750 us
  queue->AddDurationRecord(duration);

  // Same code and no descriptor, so the two events below merge into one counter: count 2 + 3 = 5,
  // start taken from the first, end from the later one. The span is 9005000 - 5000 ns = 9 ms,
  // hence an end at session start + 2009000 us.
  ElapsedEntry first = Counter(300);
  first.count = 2;
  first.start_time = t;
  first.steady_start = first.steady_end = 5000;
  ElapsedEntry later = first;
  later.count = 3;
  later.steady_end = 9005000;  // 9 ms after the first
  queue->AddHighFrequencyEvent(first);
  queue->AddHighFrequencyEvent(later);
  // Starts at the session start and has no span, so its expected start and end are the same value.
  ElapsedEntry descriptor_counter = Counter(3, 7);
  descriptor_counter.details = MakeDetails(package);  // keys, but not carried
  queue->AddHighFrequencyDescriptorEvent(descriptor_counter);

  // Both fives fall into the bucket from 4 up to 6, and 1000 into the last one, which runs from
  // 100 to the largest int64. The buckets between stay empty and must not appear in the record.
  ASSERT_TRUE(queue->IncrementHistogram(10001, 5, nullptr));
  ASSERT_TRUE(queue->IncrementHistogram(10001, 5, nullptr));
  ASSERT_TRUE(queue->IncrementHistogram(10001, 1000, nullptr));
  // Mean 2; the scaled variance is the sum of squared deviations, 1 + 0 + 1 = 2, not divided by
  // the count.
  for (int64_t v : {1, 2, 3}) queue->AddSummarizedValue(400, v, nullptr);

  session_.invariants()->set_corvane_windows_id("machine");
  GlobalState state;
  state.set_emulator_refresh_rate(60);

  std::optional<ExportBatch> out = Build(std::move(queue), &state);
  ASSERT_TRUE(out.has_value());
  EXPECT_TRUE(out->dropped_counts.empty());
  // A copy, because the sketch is cleared from it before the comparison.
  CorvaneRecordBatch batch = out->batch;

  // The statistics record's sketch is the aggregator's own state; check it
  // apart from the rest.
  ASSERT_EQ(batch.records_size(), 7);
  // Index 6 is the summary, since summaries are written last. The size check before it must be an
  // ASSERT: with fewer records this access would be out of range.
  orrery_corvane::Statistics* statistics =
      batch.mutable_records(6)->mutable_event_details()->mutable_statistics();
  EXPECT_EQ(statistics->kll_sketch().type(),
            sumora::aggregation::KLL_QUANTILES);
  EXPECT_EQ(statistics->kll_sketch().num_values(), 3);
  statistics->clear_kll_sketch();

  // Histogram and statistics records are stamped at export, one clock
  // reading each: 10 s + 1 us and + 2 us after the session start (the
  // ticking clock moves steady time along with wall time).
  const int64_t start_us = absl::ToUnixMicros(kSessionStart);
  // $0 is t, $1 is 5 us after t, $2 the end of the duration, $3 the end of the merged counter, $4
  // the session start, and $5 and $6 the two readings made during export.
  const std::string expected = absl::Substitute(
      R"pb(
        records {
          event_code: 100
          client_timing_info {
            instant_timing { client_time_usec: $0 }
            time_since_session_start_usec: 2000000
          }
          event_details { event_descriptor: 6 metric_value: 250 }
        }
        records {
          event_code: 101
          client_timing_info {
            instant_timing { client_time_usec: $1 }
            time_since_session_start_usec: 2000005
          }
          event_details { package_details { package_name: "com.example.game" } }
        }
        records {
          event_code: 200
          client_timing_info {
            elapsed_timing {
              start_client_time_usec: $0
              end_client_time_usec: $2
            }
            time_since_session_start_usec: 2000000
          }
        }
        records {
          event_code: 300
          client_timing_info {
            elapsed_timing {
              start_client_time_usec: $0
              end_client_time_usec: $3
            }
          }
          event_details { high_frequency_count: 5 }
        }
        records {
          event_code: 3
          client_timing_info {
            elapsed_timing {
              start_client_time_usec: $4
              end_client_time_usec: $4
            }
          }
          event_details { event_descriptor: 7 high_frequency_count: 1 }
        }
        records {
          event_code: 10001
          client_timing_info {
            instant_timing { client_time_usec: $5 }
            time_since_session_start_usec: 10000001
          }
          event_details {
            histogram_buckets { range_start: 4 range_end: 6 count: 2 }
            histogram_buckets {
              range_start: 100
              range_end: 9223372036854775807
              count: 1
            }
          }
        }
        records {
          event_code: 400
          client_timing_info {
            instant_timing { client_time_usec: $6 }
            time_since_session_start_usec: 10000002
          }
          event_details {
            statistics { num_values: 3 mean: 2 scaled_variance: 2 }
          }
        }
        session_info {
          session_id: "abcdefghijklmnopqrstuvwxyzabcdefghij"
          client_start_time_usec: $4
        }
        session_invariants { corvane_windows_id: "machine" }
        global_state { emulator_refresh_rate: 60 }
      )pb",
      start_us + 2000000, start_us + 2000005, start_us + 2000750,
      start_us + 2009000, start_us, start_us + 10000001, start_us + 10000002);
  // The expected text is parsed and printed again, so both sides go through the same printer and
  // its layout does not matter. A field that is set on one side only still shows as a difference.
  CorvaneRecordBatch expected_batch;
  ASSERT_TRUE(
      google::protobuf::TextFormat::ParseFromString(expected, &expected_batch));
  EXPECT_EQ(batch.DebugString(), expected_batch.DebugString());
}

TEST_F(BatchBuilderTest, ExportTimeRecordsReadTheClocksOneAfterTheOther) {
  std::unique_ptr<MetricsQueue> queue = NewQueue();
  // The qualified call reads the time without a tick, so this is the exact time before the export
  // begins.
  const absl::Time queued = clock_.FakeSteadyClock::TimeNow();
  queue->AddInstantEvent(Instant(9, queued));
  RecordDetails a, b;
  a.set_metric_value(1);
  b.set_metric_value(2);
  // The details belong to the histogram key, so these two increments of one code make two
  // histograms and hence two records, each with its own clock reading.
  ASSERT_TRUE(queue->IncrementHistogram(10001, 1, MakeDetails(a)));
  ASSERT_TRUE(queue->IncrementHistogram(10001, 1, MakeDetails(b)));
  std::optional<ExportBatch> out = Build(std::move(queue));
  ASSERT_TRUE(out.has_value());
  ASSERT_EQ(out->batch.records_size(), 3);
  const int64_t first = out->batch.records(1)
                            .client_timing_info()
                            .instant_timing()
                            .client_time_usec();
  const int64_t second = out->batch.records(2)
                             .client_timing_info()
                             .instant_timing()
                             .client_time_usec();
  // Later than the queued event, which shows that the time was taken during the export and not
  // when the value was counted.
  EXPECT_GT(first, absl::ToUnixMicros(queued));
  // Exactly one tick apart: one wall reading per record. An extra reading in between would make
  // the difference 2.
  EXPECT_EQ(second, first + 1);
  // Each histogram record carries its own key's details.
  std::set<int64_t> metric_values = {
      out->batch.records(1).event_details().metric_value(),
      out->batch.records(2).event_details().metric_value()};
  EXPECT_EQ(metric_values, (std::set<int64_t>{1, 2}));
}

// Runs with the default configuration: limit 30, rate-limit code 3. Each case offers one record
// too many of a single code, so exactly one is left out and the case shows which one and whether
// it is counted.
TEST_F(BatchBuilderTest, AtMostThirtyRecordsPerEventCode) {
  const absl::Time t = kSessionStart;
  HistogramMap with_code_7 = HistogramDefinitions();
  // Gives code 7 a histogram layout, without which its increment would count nothing and there
  // would be no histogram to compete with the instant events.
  with_code_7[7] = MakeExplicitHistogram({0, 10});

  struct Case {
    const char* name;
    std::function<void(MetricsQueue*)> fill;
    std::vector<int64_t> expected_codes;  // as a multiset, in order
    absl::flat_hash_map<int64_t, int64_t> dropped;
  };
  std::vector<int64_t> thirty_sevens(30, 7);
  std::vector<int64_t> thirty_threes(30, 3);
  std::vector<int64_t> thirty_sevens_then_8 = thirty_sevens;
  thirty_sevens_then_8.push_back(8);
  const std::vector<Case> cases = {
      {"31 instant events",
       [&](MetricsQueue* q) {
         for (int i = 0; i < 31; ++i) q->AddInstantEvent(Instant(7, t));
       },
       thirty_sevens,
       {{7, 1}}},
      {"30 instant events and a histogram of the same code",
       [&](MetricsQueue* q) {
         // The thirty instant events use up the limit for code 7, so the histogram is the one
         // dropped. Code 8 has its own count and is admitted.
         for (int i = 0; i < 30; ++i) q->AddInstantEvent(Instant(7, t));
         q->IncrementHistogram(7, 1, nullptr);
         q->AddInstantEvent(Instant(8, t));
       },
       thirty_sevens_then_8,
       {{7, 1}}},
      {"instant events come before duration records",
       [&](MetricsQueue* q) {
         // Queued first, yet dropped: admission follows the order of kinds in the batch, not the
         // order in which items arrived.
         q->AddDurationRecord(Counter(7));
         for (int i = 0; i < 30; ++i) q->AddInstantEvent(Instant(7, t));
       },
       thirty_sevens,
       {{7, 1}}},
      {"a left-out rate-limit report is not reported again",
       [&](MetricsQueue* q) {
         for (int i = 0; i < 30; ++i) q->AddInstantEvent(Instant(3, t, 1));
         // Code 3 with descriptor 3 would report that reports were dropped. Leaving it out adds no
         // count, otherwise each export could cause a further report.
         q->AddHighFrequencyDescriptorEvent(Counter(3, 3));
       },
       thirty_threes,
       {}},
      {"other left-out rate-limit events are reported",
       [&](MetricsQueue* q) {
         for (int i = 0; i < 30; ++i) q->AddInstantEvent(Instant(3, t, 1));
         // Descriptor 4 reports dropped records of code 4, so losing it is counted, under its own
         // event code 3.
         q->AddHighFrequencyDescriptorEvent(Counter(3, 4));
       },
       thirty_threes,
       {{3, 1}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The map is copied into each queue, so all cases start from the same layouts.
    std::unique_ptr<MetricsQueue> queue = NewQueue(with_code_7);
    c.fill(queue.get());
    std::optional<ExportBatch> out = Build(std::move(queue));
    ASSERT_TRUE(out.has_value());
    EXPECT_EQ(Codes(out->batch), c.expected_codes);
    EXPECT_EQ(out->dropped_counts, c.dropped);
  }
}

// Distinct descriptors make 31 separate counters under one event code, which together exceed the
// limit by one.
TEST_F(BatchBuilderTest, ThirtyOneDescriptorCountersOfTheRateLimitCode) {
  std::unique_ptr<MetricsQueue> queue = NewQueue();
  for (int64_t d = 1; d <= 31; ++d)
    queue->AddHighFrequencyDescriptorEvent(Counter(3, d));
  std::optional<ExportBatch> out = Build(std::move(queue));
  ASSERT_TRUE(out.has_value());
  ASSERT_EQ(out->batch.records_size(), 30);
  std::set<int64_t> kept;
  for (const auto& r : out->batch.records())
    kept.insert(r.event_details().event_descriptor());
  int64_t left_out = 0;
  // With 30 different descriptors kept out of 31, the loop finds the single missing one.
  for (int64_t d = 1; d <= 31; ++d) {
    if (kept.count(d) == 0) left_out = d;
  }
  // Which counter the map order leaves out is open; its report is not when
  // it is the rate-limit report itself.
  if (left_out == 3) {
    EXPECT_TRUE(out->dropped_counts.empty());
  } else {
    EXPECT_EQ(out->dropped_counts,
              (absl::flat_hash_map<int64_t, int64_t>{{3, 1}}));
  }
}

// Offers 40 events of one code under different limits. With limit 10, ten are kept and 40 - 10 =
// 30 are counted as dropped.
TEST_F(BatchBuilderTest, LimitConfiguration) {
  struct Case {
    const char* name;
    int64_t limit;
    std::optional<int64_t> rate_limit_code;
    int expected_records;
    absl::flat_hash_map<int64_t, int64_t> dropped;
  } cases[] = {
      {"no rate-limit code: left out, not counted", 30, std::nullopt, 30, {}},
      {"limit 0 admits everything", 0, 3, 40, {}},
      {"smaller limit", 10, 3, 10, {{7, 30}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Both fields are set in every round, so no case inherits a value from the one before.
    context_.config.max_records_per_event_code = c.limit;
    context_.config.rate_limit_event_code = c.rate_limit_code;
    std::unique_ptr<MetricsQueue> queue = NewQueue();
    for (int i = 0; i < 40; ++i)
      queue->AddInstantEvent(Instant(7, kSessionStart));
    std::optional<ExportBatch> out = Build(std::move(queue));
    ASSERT_TRUE(out.has_value());
    EXPECT_EQ(out->batch.records_size(), c.expected_records);
    EXPECT_EQ(out->dropped_counts, c.dropped);
  }
}

TEST_F(BatchBuilderTest, GlobalStateOnlyWhenItHasContent) {
  GlobalState empty;
  GlobalState set;
  // The value is false, but the submessage is now present and takes at least its tag and length
  // bytes, so the state does not serialize to nothing.
  set.mutable_live_games_state()->set_is_multi_window_enabled(false);
  struct Case {
    const char* name;
    const GlobalState* state;
    bool present;
  } cases[] = {{"absent", nullptr, false},
               {"empty", &empty, false},
               {"set", &set, true}};
  for (const Case& c : cases) {
    std::unique_ptr<MetricsQueue> queue = NewQueue();
    // Needed in each case: with an empty queue BuildBatch returns no result, whatever the global
    // state holds.
    queue->AddInstantEvent(Instant(1, kSessionStart));
    std::optional<ExportBatch> out = Build(std::move(queue), c.state);
    ASSERT_TRUE(out.has_value());
    EXPECT_EQ(out->batch.has_global_state(), c.present) << c.name;
  }
}

// Round trip through the wire format: the transport gets serialized bytes and must print the same
// text as the batch they came from.
TEST_F(BatchBuilderTest, BuiltBatchPassesTheDebugTransport) {
  std::unique_ptr<MetricsQueue> queue = NewQueue();
  queue->AddInstantEvent(Instant(1, kSessionStart));
  // A thousand values between 0 and 36 give the sketch real content to carry through
  // serialization.
  for (int64_t v = 0; v < 1000; ++v)
    queue->AddSummarizedValue(400, v % 37, nullptr);
  queue->IncrementHistogram(10008, 35, nullptr);
  std::optional<ExportBatch> out = Build(std::move(queue));
  ASSERT_TRUE(out.has_value());
  orrery::games::metricsrecorder::DebugTransport<CorvaneRecordBatch> transport;
  testing::internal::CaptureStdout();
  absl::Status status = transport.Export(out->batch.SerializeAsString(), {});
  // Pushes text still held in the stdio buffer into the capture before it is read. The status is
  // checked after the capture has ended because gtest prints failures to stdout, where they would
  // mix with the transport's text.
  std::fflush(stdout);
  const std::string text = testing::internal::GetCapturedStdout();
  EXPECT_TRUE(status.ok()) << status;
  EXPECT_EQ(text, "Exporting:\n" + out->batch.DebugString());
}

}  // namespace
}  // namespace logging
}  // namespace corvane
