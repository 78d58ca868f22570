// Recording operations on the primary queue: what each one queues, how it is
// stamped, what it logs when it fails, and what every export carries.
#include <cstdint>
#include <memory>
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

// Calls recording operations on a fixture's recorder and checks the records, stamps and options
// that reach its primary transport. Each test starts with the creation event already queued, and
// tests that it would disturb export it first. ExportNow() moves the clock by a whole 60-second
// period, so stamps taken before and after it differ by that much. Operations that export by
// themselves are checked through the harness's log instead.
constexpr int64_t kSessionStartUsec = int64_t{1700000000} * 1000000;

// Gives details with just a package name, enough to make two otherwise equal counters, histograms
// or summaries distinct.
RecordDetails PackageNamed(const std::string& name) {
  RecordDetails details;
  details.mutable_package_details()->set_package_name(name);
  return details;
}

// GoogleTest builds a new fixture for each test, so the clock, the call log and the sequence
// numbers start afresh every time.
class RecorderOperationsTest : public ::testing::Test {
 protected:
  CorvaneRecorder& recorder() { return harness_.recorder(); }

  // Runs one periodic export and returns what the primary transport got.
  ExportCall ExportNow() {
    // Counts primary calls only, so that exports by account transports could not be mistaken for
    // the one expected here.
    const size_t before = CallsOf(harness_.log(), "primary").size();
    harness_.AdvanceToNextExport();
    std::vector<ExportCall> calls = CallsOf(harness_.log(), "primary");
    EXPECT_EQ(calls.size(), before + 1);
    // A fatal assertion cannot be used in a function that returns a value. Returning early keeps
    // back() from reading an empty vector after a missed export.
    if (calls.size() != before + 1) return ExportCall();
    // Expects the batch to pass a strict parse, so a test with deliberately incomplete messages
    // has to read the log itself.
    EXPECT_TRUE(calls.back().parsed);
    return calls.back();
  }

  // The wall time of the clock now, in Unix microseconds.
  int64_t NowUsec() { return absl::ToUnixMicros(harness_.clock().TimeNow()); }

  RecorderHarness harness_;
};

TEST_F(RecorderOperationsTest, SequenceNumbersPerOperation) {
  // The creation event took 1.
  EXPECT_EQ(recorder().next_sequence_number(), 2);
  struct Step {
    const char* name;
    std::function<void(CorvaneRecorder&)> op;
    int64_t numbers;
  };
  // The steps share one recorder and run in order: the ended duration uses ID 0, which the started
  // duration before it was given. An instant event takes one number. A duration added whole takes
  // two, the same as a start and an end made separately. Histogram and summary values take none.
  const std::vector<Step> steps = {
      {"instant", [](CorvaneRecorder& r) { r.AddInstantEvent(50); }, 1},
      {"descriptor",
       [](CorvaneRecorder& r) { r.AddInstantEventWithDescriptor(50, 1); }, 1},
      {"metric", [](CorvaneRecorder& r) { r.AddInstantEventWithMetric(50, 1); },
       1},
      {"high frequency",
       [](CorvaneRecorder& r) { r.IncrementHighFrequencyEvent(51, 1); }, 2},
      {"high frequency descriptor",
       [](CorvaneRecorder& r) {
         r.IncrementHighFrequencyDescriptorEvent(51, 1, std::nullopt, 1);
       },
       2},
      {"added duration",
       [](CorvaneRecorder& r) { r.AddDurationEvent(52, absl::Seconds(1)); }, 2},
      {"started duration", [](CorvaneRecorder& r) { r.StartDurationEvent(53); },
       1},
      {"ended duration", [](CorvaneRecorder& r) { r.EndDurationEvent(0); }, 1},
      {"histogram",
       [](CorvaneRecorder& r) { r.IncrementHistogramMetric(10008, 3); }, 0},
      {"summary",
       [](CorvaneRecorder& r) { r.IncrementSummarizedMetric(54, 3); }, 0},
  };
  for (const Step& step : steps) {
    // Each step is measured as a difference, so a row does not depend on how many numbers the
    // earlier rows used.
    const int64_t before = recorder().next_sequence_number();
    step.op(recorder());
    EXPECT_EQ(recorder().next_sequence_number() - before, step.numbers)
        << step.name;
  }
}

TEST_F(RecorderOperationsTest, InstantEventsCarryStampsAndValues) {
  // Moves the events 1500 microseconds away from the session start, so that a stamp taken from the
  // wrong moment would show.
  harness_.clock().AdvanceTime(absl::Microseconds(1500));
  const int64_t event_usec = NowUsec();
  recorder().AddInstantEvent(100);
  recorder().AddInstantEventWithDescriptor(101, 9);
  recorder().AddInstantEventWithMetric(102, 77);
  recorder().AddInstantEvent(103, PackageNamed("pkg"));
  RecordDetails descriptor_five;
  descriptor_five.set_event_descriptor(5);
  recorder().AddInstantEventWithDescriptor(104, 9, descriptor_five);

  ExportCall call = ExportNow();
  const CorvaneRecordBatch& batch = call.batch;
  EXPECT_THAT(batch.session_info().session_id(), SizeIs(36));
  EXPECT_EQ(batch.session_info().client_start_time_usec(), kSessionStartUsec);
  // Nothing was merged, so both fields are absent from the batch, not present and empty.
  EXPECT_FALSE(batch.has_session_invariants());
  EXPECT_FALSE(batch.has_global_state());
  ASSERT_EQ(batch.records_size(), 6);

  // The creation event comes first and is stamped with the start of the session, at offset 0.
  const Record& created = batch.records(0);
  EXPECT_EQ(created.event_code(), 1);
  EXPECT_EQ(created.client_timing_info().instant_timing().client_time_usec(),
            kSessionStartUsec);
  EXPECT_EQ(created.client_timing_info().time_since_session_start_usec(), 0);

  // Records keep the order in which they were added, so index i holds code 99 + i. Index 3, for
  // example, holds 102.
  for (int i = 1; i < 6; ++i) {
    const Record& record = batch.records(i);
    EXPECT_EQ(record.event_code(), 99 + i);
    EXPECT_EQ(record.client_timing_info().instant_timing().client_time_usec(),
              event_usec);
    EXPECT_EQ(record.client_timing_info().time_since_session_start_usec(),
              1500);
  }
  // An event recorded without details leaves the field unset.
  EXPECT_FALSE(batch.records(1).has_event_details());
  EXPECT_EQ(batch.records(2).event_details().event_descriptor(), 9);
  EXPECT_EQ(batch.records(3).event_details().metric_value(), 77);
  EXPECT_EQ(batch.records(4).event_details().package_details().package_name(),
            "pkg");
  // The host's details win over the descriptor argument.
  EXPECT_EQ(batch.records(5).event_details().event_descriptor(), 5);
}

TEST_F(RecorderOperationsTest, IncompleteSketchInDetailsStillExports) {
  // A C++ host can hand over details whose sketch lacks its required fields;
  // the batch goes out in partial form instead of ending the process.
  RecordDetails details;
  details.mutable_statistics()->set_num_values(3);
  details.mutable_statistics()->mutable_kll_sketch()->set_num_values(3);
  // Confirms the setup: if these details were complete, the test would pass without trying a
  // partial batch.
  ASSERT_FALSE(details.IsInitialized());
  recorder().AddInstantEvent(105, details);

  // ExportNow() is not used because it expects a strict parse to succeed, which this batch must
  // fail.
  const size_t before = CallsOf(harness_.log(), "primary").size();
  harness_.AdvanceToNextExport();
  std::vector<ExportCall> calls = CallsOf(harness_.log(), "primary");
  ASSERT_EQ(calls.size(), before + 1);
  const ExportCall& call = calls.back();
  EXPECT_FALSE(call.parsed);  // a strict parse refuses the incomplete sketch
  // The records can still be read from the logged batch although the strict parse failed, so the
  // sketch's one set field can be checked.
  std::vector<Record> records = RecordsWithCode(call.batch, 105);
  ASSERT_THAT(records, SizeIs(1));
  EXPECT_EQ(records[0].event_details().statistics().kll_sketch().num_values(),
            3);
}

TEST_F(RecorderOperationsTest, HistogramSamplesAndRefusedValues) {
  // Clears the queue, so that the batch checked below starts without the creation event.
  ExportNow();  // the creation event
  base_testing::ScopedLogCapture logs;
  recorder().IncrementHistogramMetric(10008, 35);
  recorder().IncrementHistogramMetric(10008, 35);
  // The details give this value a histogram of its own under the same code.
  recorder().IncrementHistogramMetric(10008, 151, PackageNamed("p"));

  struct Refused {
    int64_t code;
    int64_t value;
  };
  // Covers a value that the histogram of 10002 does not take, a negative value for a code that
  // otherwise counts, and a code without a histogram. All three log the same message.
  for (const Refused& refused :
       {Refused{10002, 5}, Refused{10008, -1}, Refused{77, 0}}) {
    recorder().IncrementHistogramMetric(refused.code, refused.value);
    // The whole line is compared letter for letter, so this text has to change together with the
    // recorder's message.
    EXPECT_EQ(logs.LinesEqual(absl::LogSeverity::kError,
                              absl::StrCat("Failed to increment histogram "
                                           "metric: ",
                                           refused.code,
                                           ". No histogram found for that "
                                           "evnet code")),
              1)
        << refused.code << " " << refused.value;
  }

  // Histogram records are stamped when the batch is built, and ExportNow() gets there by advancing
  // 60 seconds. The expected stamp is therefore one period from now.
  const int64_t export_usec = NowUsec() + 60 * 1000000;
  ExportCall call = ExportNow();
  std::vector<Record> histograms = RecordsWithCode(call.batch, 10008);
  // Three accepted values give two records: the two values of 35 share one histogram and the value
  // with details has another.
  ASSERT_THAT(histograms, SizeIs(2));
  EXPECT_THAT(RecordsWithCode(call.batch, 10002), IsEmpty());
  EXPECT_THAT(RecordsWithCode(call.batch, 77), IsEmpty());
  int with_details = 0;
  for (const Record& record : histograms) {
    // Stamped when the batch was built.
    EXPECT_EQ(record.client_timing_info().instant_timing().client_time_usec(),
              export_usec);
    // Only the bucket that received values is exported, although the histogram has others.
    ASSERT_EQ(record.event_details().histogram_buckets_size(), 1);
    const auto& bucket = record.event_details().histogram_buckets(0);
    // The order of the two records is not assumed, so their details tell them apart. The value 151
    // lies in 150 to 200, and 35 lies in 34 to 36, where it was counted twice.
    if (record.event_details().has_package_details()) {
      ++with_details;
      EXPECT_EQ(bucket.range_start(), 150);
      EXPECT_EQ(bucket.range_end(), 200);
      EXPECT_EQ(bucket.count(), 1);
    } else {
      EXPECT_EQ(bucket.range_start(), 34);
      EXPECT_EQ(bucket.range_end(), 36);
      EXPECT_EQ(bucket.count(), 2);
    }
  }
  // Exactly one of the two records has details, so both branches above have run.
  EXPECT_EQ(with_details, 1);
}

// A refused value must not make the queue look as if it had data, or the next period would export
// for nothing.
TEST_F(RecorderOperationsTest, RefusedHistogramValuesLeaveNothingToExport) {
  ExportNow();
  recorder().IncrementHistogramMetric(10002, 5);
  EXPECT_TRUE(recorder().AllQueuesEmpty());
}

TEST_F(RecorderOperationsTest, SummarizedValuesAndMergedStatistics) {
  recorder().IncrementSummarizedMetric(400, 1);
  recorder().IncrementSummarizedMetric(400, 2);
  recorder().IncrementSummarizedMetric(400, 3);
  ExportCall first = ExportNow();
  std::vector<Record> summaries = RecordsWithCode(first.batch, 400);
  ASSERT_THAT(summaries, SizeIs(1));
  const orrery_corvane::Statistics& stats =
      summaries[0].event_details().statistics();
  // For 1, 2 and 3 the mean is 6 / 3 = 2. The scaled variance is the sum of squared distances from
  // the mean, 1 + 0 + 1 = 2, not divided by the count.
  EXPECT_EQ(stats.num_values(), 3);
  EXPECT_DOUBLE_EQ(stats.mean(), 2.0);
  EXPECT_DOUBLE_EQ(stats.scaled_variance(), 2.0);
  EXPECT_EQ(stats.kll_sketch().num_values(), 3);

  // The exported statistics merged back twice, under details that differ
  // only in their statistics: one summary keyed by the rest of the details.
  RecordDetails details = PackageNamed("merged");
  *details.mutable_statistics() = stats;
  EXPECT_TRUE(recorder().MergeSummarizedMetricFromDetails(401, details));
  RecordDetails again = PackageNamed("merged");
  *again.mutable_statistics() = stats;
  // A different mean makes the two details unequal as messages, so the merge can only meet in one
  // summary if the statistics are left out of the key.
  again.mutable_statistics()->set_mean(5.0);
  EXPECT_TRUE(recorder().MergeSummarizedMetricFromDetails(401, again));
  // A single value joins the same summary, because its details equal the merged ones once the
  // statistics are set aside.
  recorder().IncrementSummarizedMetric(401, 10, PackageNamed("merged"));

  ExportCall second = ExportNow();
  std::vector<Record> merged = RecordsWithCode(second.batch, 401);
  ASSERT_THAT(merged, SizeIs(1));
  // Two merges of 3 values and one single value give 3 + 3 + 1 = 7.
  EXPECT_EQ(merged[0].event_details().statistics().num_values(), 7);
  EXPECT_EQ(merged[0].event_details().package_details().package_name(),
            "merged");

  // A sketch state of another aggregator type is refused by the queue.
  orrery::games::metricsrecorder::StatisticsProto wrong;
  wrong.set_num_values(1);
  wrong.set_mean(1);
  wrong.set_scaled_variance(0);
  // The summaries use KLL_QUANTILES sketches, so a state marked VARIANCE cannot be merged. The
  // caller learns this from the returned status.
  wrong.mutable_kll_sketch()->set_type(sumora::aggregation::VARIANCE);
  wrong.mutable_kll_sketch()->set_num_values(1);
  EXPECT_FALSE(recorder().MergeSummarizedMetric(402, wrong).ok());
}

TEST_F(RecorderOperationsTest, MergeFromDetailsNamesTheFirstMissingField) {
  struct Case {
    const char* name;
    std::function<void(orrery_corvane::Statistics*)> strip;  // null: none
    bool statistics_present;
    const char* text;
  };
  // The fields are checked in the order num_values, mean, scaled_variance, kll_sketch. The row
  // that strips both the mean and the sketch shows it, since only the mean is reported.
  const std::vector<Case> cases = {
      {"no statistics", nullptr, false,
       "RecordDetails for merging missing required statistics field"},
      {"no num_values",
       [](orrery_corvane::Statistics* s) { s->clear_num_values(); }, true,
       "Statistics for merging missing required num_values field"},
      {"no mean and no sketch",
       [](orrery_corvane::Statistics* s) {
         s->clear_mean();
         s->clear_kll_sketch();
       },
       true, "Statistics for merging missing required mean field"},
      {"no scaled_variance",
       [](orrery_corvane::Statistics* s) { s->clear_scaled_variance(); }, true,
       "Statistics for merging missing required scaled_variance field"},
      {"no kll_sketch",
       [](orrery_corvane::Statistics* s) { s->clear_kll_sketch(); }, true,
       "Statistics for merging missing required kll_sketch field"},
  };
  for (const Case& c : cases) {
    // A new capture for each row keeps the messages of earlier rows out of the counts.
    base_testing::ScopedLogCapture logs;
    RecordDetails details;
    // The statistics start complete and then lose what the row strips, so nothing else can cause
    // the refusal. The one row with a null strip has no statistics and does not enter this block.
    if (c.statistics_present) {
      orrery_corvane::Statistics* s = details.mutable_statistics();
      s->set_num_values(1);
      s->set_mean(1);
      s->set_scaled_variance(0);
      s->mutable_kll_sketch()->set_type(sumora::aggregation::KLL_QUANTILES);
      s->mutable_kll_sketch()->set_num_values(1);
      c.strip(s);
    }
    EXPECT_FALSE(recorder().MergeSummarizedMetricFromDetails(403, details))
        << c.name;
    EXPECT_EQ(logs.LinesEqual(absl::LogSeverity::kError, c.text), 1) << c.name;
    // One line in total means that the check stops at the first missing field.
    EXPECT_EQ(logs.Lines().size(), 1u) << c.name;
  }
}

TEST_F(RecorderOperationsTest, HighFrequencyCounters) {
  harness_.clock().AdvanceTime(absl::Microseconds(10));
  // The first increment comes 10 microseconds into the session and the second 700 later. The
  // counter's record should start at the first and end at the second.
  const int64_t first_usec = NowUsec();
  recorder().IncrementHighFrequencyEvent(200, 2);
  harness_.clock().AdvanceTime(absl::Microseconds(700));
  recorder().IncrementHighFrequencyEvent(200, 5);
  // An increment by zero still creates a counter.
  recorder().IncrementHighFrequencyEvent(201, 0);
  recorder().IncrementHighFrequencyDescriptorEvent(202, 9, PackageNamed("x"),
                                                   3);
  recorder().IncrementHighFrequencyDescriptorEvent(202, 9, PackageNamed("x"),
                                                   4);
  // The same code and descriptor without details make a second counter, separate from the one that
  // has them.
  recorder().IncrementHighFrequencyDescriptorEvent(202, 9, std::nullopt, 1);

  ExportCall call = ExportNow();
  std::vector<Record> counter = RecordsWithCode(call.batch, 200);
  ASSERT_THAT(counter, SizeIs(1));
  // The increments 2 and 5 add up to 7 in one record.
  EXPECT_EQ(counter[0].event_details().high_frequency_count(), 7u);
  const auto& timing = counter[0].client_timing_info();
  EXPECT_EQ(timing.elapsed_timing().start_client_time_usec(), first_usec);
  EXPECT_EQ(timing.elapsed_timing().end_client_time_usec(), first_usec + 700);
  // The offset from the session start belongs to the first increment, at 10 microseconds, and not
  // to the last one at 710.
  EXPECT_EQ(timing.time_since_session_start_usec(), 10);

  std::vector<Record> zero = RecordsWithCode(call.batch, 201);
  ASSERT_THAT(zero, SizeIs(1));
  // The count is present and zero, which a reader can tell from a count that was never set.
  EXPECT_TRUE(zero[0].event_details().has_high_frequency_count());
  EXPECT_EQ(zero[0].event_details().high_frequency_count(), 0u);

  // Details make their own counter but do not travel into the record.
  std::vector<Record> descriptor = RecordsWithCode(call.batch, 202);
  ASSERT_THAT(descriptor, SizeIs(2));
  std::vector<uint64_t> counts;
  for (const Record& record : descriptor) {
    EXPECT_EQ(record.event_details().event_descriptor(), 9);
    EXPECT_FALSE(record.event_details().has_package_details());
    counts.push_back(record.event_details().high_frequency_count());
  }
  // The counter with details reached 3 + 4 = 7 and the one without holds 1. They are compared as a
  // set because the order of the records is not assumed.
  EXPECT_THAT(counts, ::testing::UnorderedElementsAre(7u, 1u));
}

TEST_F(RecorderOperationsTest, DurationEvents) {
  // IDs count up from 0 across all codes, whether or not a code has a histogram.
  EXPECT_EQ(recorder().StartDurationEvent(10008), 0);
  const int64_t start_usec = NowUsec();
  EXPECT_EQ(recorder().StartDurationEvent(300), 1);
  harness_.clock().AdvanceTime(absl::Microseconds(1500));
  EXPECT_TRUE(recorder().EndDurationEvent(0));
  EXPECT_TRUE(recorder().EndDurationEvent(1));
  // Ending a duration uses up its ID, so a second end or a cancel returns false. An ID that was
  // never handed out, such as 99, gives the same answer.
  EXPECT_FALSE(recorder().EndDurationEvent(0));
  EXPECT_FALSE(recorder().CancelDurationEvent(1));
  EXPECT_FALSE(recorder().EndDurationEvent(99));

  // The next ID is 2 although 0 and 1 are finished: IDs are not handed out again, so a stale one
  // cannot end a newer duration.
  EXPECT_EQ(recorder().StartDurationEvent(301), 2);
  // Cancelling uses up the ID just as ending does, but leaves nothing to export.
  EXPECT_TRUE(recorder().CancelDurationEvent(2));
  EXPECT_FALSE(recorder().CancelDurationEvent(2));
  EXPECT_FALSE(recorder().EndDurationEvent(2));

  ExportCall call = ExportNow();
  // A code with a histogram: counted, no duration record.
  std::vector<Record> frame = RecordsWithCode(call.batch, 10008);
  ASSERT_THAT(frame, SizeIs(1));
  ASSERT_EQ(frame[0].event_details().histogram_buckets_size(), 1);
  // The elapsed 1500 microseconds are counted as a histogram value, which falls between 1000 and
  // 2000.
  EXPECT_EQ(frame[0].event_details().histogram_buckets(0).range_start(), 1000);
  EXPECT_EQ(frame[0].event_details().histogram_buckets(0).range_end(), 2000);
  EXPECT_EQ(frame[0].event_details().histogram_buckets(0).count(), 1);
  // The record stands for the histogram and not for one duration, so it has a single time and no
  // start and end.
  EXPECT_TRUE(frame[0].client_timing_info().has_instant_timing());

  std::vector<Record> plain = RecordsWithCode(call.batch, 300);
  ASSERT_THAT(plain, SizeIs(1));
  const auto& elapsed = plain[0].client_timing_info().elapsed_timing();
  // A code without a histogram keeps its own start and end, 1500 microseconds apart.
  EXPECT_EQ(elapsed.start_client_time_usec(), start_usec);
  EXPECT_EQ(elapsed.end_client_time_usec(), start_usec + 1500);
  EXPECT_THAT(RecordsWithCode(call.batch, 301), IsEmpty());
}

TEST_F(RecorderOperationsTest, AddedDurationsAndNegativeOnesDropped) {
  // Exports the creation event and moves the clock on 60 seconds, so the start time is read only
  // after this.
  ExportNow();
  base_testing::ScopedLogCapture logs;
  const int64_t now_usec = NowUsec();
  // An added duration starts at the moment of the call and ends its length later, here 250,000
  // microseconds ahead of the clock.
  recorder().AddDurationEvent(10008, absl::Milliseconds(250));
  // Zero is the shortest length accepted, and its record ends at the moment it starts. The
  // negative one on the next line is dropped with an error.
  recorder().AddDurationEvent(310, absl::ZeroDuration(), PackageNamed("z"));
  recorder().AddDurationEvent(311, absl::Milliseconds(-5));
  EXPECT_EQ(logs.ErrorsContaining("Failed to add duration event: 311"), 1);

  ExportCall call = ExportNow();
  // Added whole: a duration record even for a code with a histogram.
  std::vector<Record> frame = RecordsWithCode(call.batch, 10008);
  ASSERT_THAT(frame, SizeIs(1));
  // A histogram would have swallowed the start and end times, so no buckets may appear here.
  EXPECT_EQ(frame[0].event_details().histogram_buckets_size(), 0);
  const auto& elapsed = frame[0].client_timing_info().elapsed_timing();
  EXPECT_EQ(elapsed.start_client_time_usec(), now_usec);
  EXPECT_EQ(elapsed.end_client_time_usec(), now_usec + 250000);
  std::vector<Record> zero = RecordsWithCode(call.batch, 310);
  ASSERT_THAT(zero, SizeIs(1));
  EXPECT_EQ(
      zero[0].client_timing_info().elapsed_timing().end_client_time_usec(),
      now_usec);
  EXPECT_THAT(RecordsWithCode(call.batch, 311), IsEmpty());
}

TEST_F(RecorderOperationsTest, NewSessionAfterExportKeepsInvariants) {
  SessionInvariants os;
  os.mutable_os()->set_os_version("10.0");
  recorder().MergeSessionInvariants(os);
  recorder().AddInstantEvent(500);
  // Also moves the clock on 60 seconds, which the start time of the new session has to reflect.
  const std::string old_id = ExportNow().batch.session_info().session_id();
  recorder().AddInstantEvent(501);
  harness_.clock().AdvanceTime(absl::Milliseconds(2));

  // The null invariants mean that the current ones are kept. The export happens within this call,
  // before the session changes, so event 501 still leaves under the old ID.
  recorder().StartNewSession(nullptr, /*export_first=*/true);
  std::vector<ExportCall> calls = CallsOf(harness_.log(), "primary");
  ASSERT_THAT(calls, SizeIs(2));
  EXPECT_EQ(calls[1].batch.session_info().session_id(), old_id);
  EXPECT_THAT(RecordsWithCode(calls[1].batch, 501), SizeIs(1));

  recorder().AddInstantEvent(502);
  ExportCall next = ExportNow();
  const std::string new_id = next.batch.session_info().session_id();
  EXPECT_NE(new_id, old_id);
  EXPECT_THAT(new_id, SizeIs(36));
  // The generated ID is made of 36 lowercase letters, with no digits or dashes.
  for (char c : new_id) EXPECT_TRUE(c >= 'a' && c <= 'z') << new_id;
  EXPECT_EQ(next.batch.session_invariants().os().os_version(), "10.0");
  // The new session starts at the clock's time when it was requested: 60 seconds from the first
  // export plus the 2 milliseconds added after it.
  EXPECT_EQ(next.batch.session_info().client_start_time_usec(),
            kSessionStartUsec + 60 * 1000000 + 2000);
  std::vector<Record> after = RecordsWithCode(next.batch, 502);
  ASSERT_THAT(after, SizeIs(1));
  // Event 502 was recorded without moving the clock, so its offset is 0. Measured from the old
  // session it would be 60,002,000.
  EXPECT_EQ(after[0].client_timing_info().time_since_session_start_usec(), 0);
  EXPECT_EQ(recorder().GetSessionInvariants().os().os_version(), "10.0");
}

TEST_F(RecorderOperationsTest, NewSessionWithInvariantsAndNoExport) {
  auto invariants = std::make_unique<SessionInvariants>();
  invariants->mutable_cpu()->set_num_cores(8);
  // Without the export the creation event stays queued, and the call takes ownership of the given
  // invariants.
  recorder().StartNewSession(std::move(invariants), /*export_first=*/false);
  EXPECT_EQ(harness_.log().size(), 0u);
  SessionInvariants now = recorder().GetSessionInvariants();
  EXPECT_EQ(now.cpu().num_cores(), 8);
  EXPECT_FALSE(now.has_os());
}

TEST_F(RecorderOperationsTest, MergeSessionInvariantsReplacesStaticFlags) {
  SessionInvariants three;
  for (const char* name : {"a", "b", "c"}) {
    three.mutable_static_flags()->add_enabled_static_flag_names(name);
  }
  recorder().MergeSessionInvariants(three);
  // A merge that has no static flags must leave the earlier list alone.
  SessionInvariants no_flags;
  no_flags.mutable_os()->set_os_build("1");
  recorder().MergeSessionInvariants(no_flags);
  EXPECT_THAT(recorder()
                  .GetSessionInvariants()
                  .static_flags()
                  .enabled_static_flag_names(),
              ElementsAre("a", "b", "c"));

  // A list that is present replaces the old one as a whole. A plain protobuf merge would append
  // instead and give a, b, c, d, e.
  SessionInvariants two;
  two.mutable_static_flags()->add_enabled_static_flag_names("d");
  two.mutable_static_flags()->add_enabled_static_flag_names("e");
  recorder().MergeSessionInvariants(two);
  SessionInvariants merged = recorder().GetSessionInvariants();
  EXPECT_THAT(merged.static_flags().enabled_static_flag_names(),
              ElementsAre("d", "e"));
  // The flags were replaced, but the build set by the earlier merge is still there, so other
  // fields are merged as usual.
  EXPECT_EQ(merged.os().os_build(), "1");

  base_testing::ScopedLogCapture logs;
  // The compiler accepts the wrong message type, so the mismatch is found at run time and reported
  // as an error.
  recorder().MergeSessionInvariants(GlobalState());
  EXPECT_EQ(logs.LinesEqual(absl::LogSeverity::kError,
                            "Session invariants to merge not of expected type"),
            1);
}

TEST_F(RecorderOperationsTest, MergeGlobalStateReplacesLiveGames) {
  GlobalState three;
  for (const char* name : {"a", "b", "c"}) {
    three.mutable_live_games_state()->add_live_games()->set_package_name(name);
  }
  recorder().MergeGlobalState(three);
  // Has no live games, so merging it must keep the three already stored.
  GlobalState rate;
  rate.set_emulator_refresh_rate(60);
  recorder().MergeGlobalState(rate);
  EXPECT_EQ(recorder().GetGlobalState().live_games_state().live_games_size(),
            3);

  // These two games take the place of the earlier three. Appending would leave five.
  GlobalState two;
  two.mutable_live_games_state()->add_live_games()->set_package_name("d");
  two.mutable_live_games_state()->add_live_games()->set_package_name("e");
  recorder().MergeGlobalState(two);
  GlobalState merged = recorder().GetGlobalState();
  ASSERT_EQ(merged.live_games_state().live_games_size(), 2);
  EXPECT_EQ(merged.live_games_state().live_games(0).package_name(), "d");
  // The refresh rate comes from the second merge and outlives the third, which did not set it.
  EXPECT_EQ(merged.emulator_refresh_rate(), 60);

  // Every batch carries the global state.
  ExportCall call = ExportNow();
  EXPECT_EQ(call.batch.global_state().emulator_refresh_rate(), 60);
  EXPECT_EQ(call.batch.global_state().live_games_state().live_games_size(), 2);

  base_testing::ScopedLogCapture logs;
  // The mirror image of the type check for session invariants, with its own message.
  recorder().MergeGlobalState(SessionInvariants());
  EXPECT_EQ(logs.LinesEqual(absl::LogSeverity::kError,
                            "Global state to merge not of expected type"),
            1);
}

TEST_F(RecorderOperationsTest, TokenChangesExportWhatWasQueuedFirst) {
  recorder().SetExperimentToken("a");
  // The creation event leaves before the token applies.
  std::vector<ExportCall> calls = CallsOf(harness_.log(), "primary");
  // Setting the token made this export at once, without the clock moving, and the batch still went
  // out with no tokens.
  ASSERT_THAT(calls, SizeIs(1));
  EXPECT_THAT(calls[0].options.experiment_tokens, IsEmpty());
  EXPECT_THAT(RecordsWithCode(calls[0].batch, 1), SizeIs(1));

  // Gives the next calls something they would export if they wrongly treated their change as real.
  recorder().AddInstantEvent(600);
  recorder().SetExperimentToken("a");          // unchanged: no export
  recorder().SetKeyedExperimentToken(0, "a");  // the same entry
  recorder().ClearKeyedExperimentToken(5);     // absent: no export
  // Event 600 is still queued, so the unchanged count shows that none of the three calls exported.
  EXPECT_EQ(harness_.log().size(), 1u);

  recorder().SetKeyedExperimentToken(7, "b");
  calls = CallsOf(harness_.log(), "primary");
  ASSERT_THAT(calls, SizeIs(2));
  // Event 600 was recorded while only "a" was set, so it leaves without "b", the token whose
  // arrival caused the export.
  EXPECT_THAT(calls[1].options.experiment_tokens, ElementsAre("a"));
  EXPECT_THAT(RecordsWithCode(calls[1].batch, 600), SizeIs(1));

  recorder().AddInstantEvent(601);
  // Removes only the token set without a key, which shares its entry with key 0. The token under
  // key 7 stays.
  recorder().ClearExperimentToken();
  calls = CallsOf(harness_.log(), "primary");
  ASSERT_THAT(calls, SizeIs(3));
  // Event 601 leaves with both tokens, because it was recorded before the removal. Their order is
  // not assumed.
  EXPECT_THAT(calls[2].options.experiment_tokens,
              ::testing::UnorderedElementsAre("a", "b"));

  recorder().AddInstantEvent(602);
  ExportCall last = ExportNow();
  // The last periodic export shows what remains in force after the removal.
  EXPECT_THAT(last.options.experiment_tokens, ElementsAre("b"));
}

TEST_F(RecorderOperationsTest, CookieAndTestCodesGoWithEveryExport) {
  ExportCall before = ExportNow();
  EXPECT_FALSE(before.options.quibbet_cookie.has_value());
  EXPECT_THAT(before.options.test_codes, IsEmpty());

  // An empty cookie is still a cookie: the option becomes present with an empty value, unlike the
  // absent one above.
  recorder().SetQuibbetCookie("");
  recorder().AddTestCode(7);
  // Adding a code twice keeps one entry, so 7, 7 and -3 are sent as 7 and -3.
  recorder().AddTestCode(7);
  recorder().AddTestCode(-3);
  recorder().AddInstantEvent(700);
  ExportCall call = ExportNow();
  ASSERT_TRUE(call.options.quibbet_cookie.has_value());
  EXPECT_EQ(*call.options.quibbet_cookie, "");
  EXPECT_THAT(call.options.test_codes, ::testing::UnorderedElementsAre(7, -3));
  EXPECT_THAT(call.options.extra_experiment_ids, IsEmpty());

  recorder().SetQuibbetCookie("c00kie");
  recorder().AddInstantEvent(701);
  // The newer cookie replaces the older one. ExportNow() is called only after event 701 was
  // queued, since it expects an export to happen.
  EXPECT_EQ(ExportNow().options.quibbet_cookie, "c00kie");
}

TEST_F(RecorderOperationsTest, OAuthTokenReachesOnlyAnUploadTransport) {
  base_testing::ScopedLogCapture logs;
  recorder().SetOAuthToken("ignored");  // a plain transport: nothing happens
  EXPECT_THAT(logs.Lines(), IsEmpty());

  // The fixture's recorder has a transport that takes no token, so a second harness with an upload
  // transport is needed.
  RecorderHarness upload(TransportKind::kUpload);
  upload.recorder().SetOAuthToken("t0ken");
  auto* transport =
      dynamic_cast<FakeUploadTransport*>(upload.transport("primary"));
  // Stops the test if the cast fails, because the next line uses the pointer.
  ASSERT_NE(transport, nullptr);
  EXPECT_EQ(transport->AuthToken(), "t0ken");
}

TEST_F(RecorderOperationsTest, DebugStringAndQueueStateAfterShutdown) {
  EXPECT_EQ(recorder().GetLastBatchDebugString(), "");
  EXPECT_FALSE(recorder().AllQueuesEmpty());  // the creation event
  recorder().Shutdown();
  // The shutdown's forced export emptied the queues, including the creation event.
  EXPECT_TRUE(recorder().AllQueuesEmpty());
  // Recording still works after a shutdown, and the event simply stays in the queue.
  recorder().AddInstantEvent(800);
  EXPECT_FALSE(recorder().AllQueuesEmpty());
  // The debug string is still empty although the shutdown has exported a batch.
  EXPECT_EQ(recorder().GetLastBatchDebugString(), "");
}

}  // namespace
}  // namespace testing
}  // namespace logging
}  // namespace corvane
