/*
 * Checks the record manager alone, without a queue or clock: entries are built by hand, passed to
 * one method, and the resulting record is compared mostly as protobuf text. Since that text lists
 * set fields only, an exact match also proves that nothing else was written. The last tests cover
 * what belongs to the batch and not to a record: session data, global state and the fatal null
 * session.
 */
#include "logging/corvane_record_manager.h"

#include <memory>
#include <string>

#include "google/protobuf/text_format.h"
#include "gtest/gtest.h"
#include "metricsrecorder/histogram.h"

namespace corvane {
namespace logging {
namespace {

using orrery::games::metricsrecorder::ElapsedEntry;
using orrery::games::metricsrecorder::HistogramRecordEntry;
using orrery::games::metricsrecorder::InstantEntry;
using orrery::games::metricsrecorder::MakeDetails;
using orrery::games::metricsrecorder::MakeExplicitHistogram;
using orrery::games::metricsrecorder::Session;
using orrery::games::metricsrecorder::StatisticsProto;
using orrery::games::metricsrecorder::StatisticsRecordEntry;
using orrery_corvane::CorvaneRecordBatch;
using orrery_corvane::Record;
using orrery_corvane::RecordDetails;

// A whole number of microseconds, so it appears unchanged in the expected text; tests that need
// rounding add nanoseconds to it.
const absl::Time kT = absl::FromUnixMicros(1700000000000000);

std::string Text(const google::protobuf::Message& m) {
  std::string text;
  google::protobuf::TextFormat::PrintToString(m, &text);
  return text;
}

// The record the manager appended, in text form.
template <typename Entry, typename Add>
std::string RecordText(const Entry& entry, Add add) {
  // The method under test comes in as a member pointer, so one helper serves the different Add
  // methods. The batch starts empty, which makes record 0 the one just added.
  CorvaneRecordBatch batch;
  CorvaneRecordManager manager;
  (manager.*add)(entry, &batch);
  // EXPECT and not ASSERT, because gtest's ASSERT macros return without a value and cannot be used
  // in a function that returns a string.
  EXPECT_EQ(batch.records_size(), 1);
  return Text(batch.records(0));
}

TEST(CorvaneRecordManagerTest, InstantRecords) {
  InstantEntry bare;
  bare.event_code = 7;
  bare.sequence_number = 99;  // never written
  bare.time = kT;

  InstantEntry full = bare;
  // The extra 999 ns must vanish: 2500.999 us is truncated to 2500.
  full.time_since_session_start =
      absl::Microseconds(2500) + absl::Nanoseconds(999);
  full.descriptor = 9;
  full.metric_value = 11;
  RecordDetails details;
  // Conflicts with the entry's descriptor 9 and must win. The metric value 11 has no counterpart
  // in the details, so it must survive the merge.
  details.set_event_descriptor(5);
  details.add_histogram_buckets()->set_count(1);
  details.mutable_package_details()->set_package_name("pkg");
  full.details = MakeDetails(details);

  InstantEntry early;
  early.event_code = 8;
  early.time = absl::FromUnixNanos(-1500);                    // floors to -2 us
  early.time_since_session_start = -absl::Nanoseconds(1500);  // truncates to -1

  struct Case {
    const char* name;
    // A reference, so the entries above have to outlive the table.
    const InstantEntry& entry;
    const char* expected;
  } cases[] = {
      {"no descriptor, metric or details", bare,
       "event_code: 7\n"
       "client_timing_info {\n  instant_timing {\n    client_time_usec: "
       "1700000000000000\n  }\n}\n"},
      {"details win over the entry's descriptor", full,
       "event_code: 7\n"
       "client_timing_info {\n  instant_timing {\n    client_time_usec: "
       "1700000000000000\n  }\n"
       "  time_since_session_start_usec: 2500\n}\n"
       "event_details {\n  event_descriptor: 5\n  metric_value: 11\n"
       "  histogram_buckets {\n    count: 1\n  }\n"
       "  package_details {\n    package_name: \"pkg\"\n  }\n}\n"},
      {"rounding of times before the epoch", early,
       "event_code: 8\n"
       "client_timing_info {\n  instant_timing {\n    client_time_usec: -2\n  "
       "}\n"
       "  time_since_session_start_usec: -1\n}\n"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(RecordText(c.entry, &CorvaneRecordManager::AddInstantRecord),
              c.expected)
        << c.name;
  }
}

// One entry goes through both elapsed-style methods, then a second one covers a clock that runs
// backwards.
TEST(CorvaneRecordManagerTest, ElapsedRecords) {
  ElapsedEntry duration;
  duration.event_code = 12;
  duration.count = 1;
  duration.start_time = kT;
  duration.steady_start = 10000000;
  duration.steady_end = 11500000;  // 1.5 ms later
  duration.time_since_session_start = absl::Milliseconds(3);
  duration.descriptor = 4;
  RecordDetails details;
  details.set_metric_value(77);
  duration.details = MakeDetails(details);  // not copied into elapsed records

  EXPECT_EQ(RecordText(duration, &CorvaneRecordManager::AddElapsedRecord),
            "event_code: 12\n"
            "client_timing_info {\n  elapsed_timing {\n"
            "    start_client_time_usec: 1700000000000000\n"
            "    end_client_time_usec: 1700000000001500\n  }\n"
            "  time_since_session_start_usec: 3000\n}\n"
            "event_details {\n  event_descriptor: 4\n}\n");

  // Differs from the duration in its count alone, so the expected text gains high_frequency_count
  // and changes nowhere else. The count of 1 in the duration's own record above was not written.
  ElapsedEntry counter = duration;
  counter.count = 42;
  EXPECT_EQ(RecordText(counter, &CorvaneRecordManager::AddHighFrequencyRecord),
            "event_code: 12\n"
            "client_timing_info {\n  elapsed_timing {\n"
            "    start_client_time_usec: 1700000000000000\n"
            "    end_client_time_usec: 1700000000001500\n  }\n"
            "  time_since_session_start_usec: 3000\n}\n"
            "event_details {\n  event_descriptor: 4\n  high_frequency_count: "
            "42\n}\n");

  // A negative span is recorded as zero rather than ending the process.
  ElapsedEntry backwards;
  backwards.event_code = 13;
  backwards.start_time = kT;
  backwards.steady_start = 500;
  // The span is 100 - 500 = -400 ns. Without the clamp to zero the end would round down to one
  // microsecond before the start.
  backwards.steady_end = 100;
  EXPECT_EQ(RecordText(backwards, &CorvaneRecordManager::AddElapsedRecord),
            "event_code: 13\n"
            "client_timing_info {\n  elapsed_timing {\n"
            "    start_client_time_usec: 1700000000000000\n"
            "    end_client_time_usec: 1700000000000000\n  }\n}\n");
}

TEST(CorvaneRecordManagerTest, HistogramRecordsKeepNonEmptyBucketsInOrder) {
  HistogramRecordEntry record;
  record.entry.event_code = 10008;
  record.entry.time = kT;
  // Five bounds make four buckets, each including its lower bound and excluding its upper one, so
  // the value 1 counts in the bucket from 1 to 2.
  record.histogram = MakeExplicitHistogram({0, 1, 2, 3, 4});
  for (int64_t v : {1, 1, 1, 3})
    ASSERT_TRUE(record.histogram.Add(v));  // {0, 3, 0, 1}
  EXPECT_EQ(RecordText(record, &CorvaneRecordManager::AddHistogramRecord),
            "event_code: 10008\n"
            "client_timing_info {\n  instant_timing {\n    client_time_usec: "
            "1700000000000000\n  }\n}\n"
            "event_details {\n"
            "  histogram_buckets {\n    range_start: 1\n    range_end: 2\n    "
            "count: 3\n  }\n"
            "  histogram_buckets {\n    range_start: 3\n    range_end: 4\n    "
            "count: 1\n  }\n"
            "}\n");

  // A histogram that counted nothing still has (empty) details.
  HistogramRecordEntry empty;
  empty.entry.event_code = 10008;
  empty.entry.time = kT;
  empty.histogram = MakeExplicitHistogram({0, 1});
  EXPECT_EQ(RecordText(empty, &CorvaneRecordManager::AddHistogramRecord),
            "event_code: 10008\n"
            "client_timing_info {\n  instant_timing {\n    client_time_usec: "
            "1700000000000000\n  }\n}\n"
            "event_details {\n}\n");
}

// A default statistics message must still give all four fields, zeros and an empty sketch
// included, so a reader never has to guess whether one was lost.
TEST(CorvaneRecordManagerTest, StatisticsRecordsHaveEveryField) {
  StatisticsRecordEntry record;
  record.entry.event_code = 30;
  record.entry.time = kT;
  record.entry.descriptor = 2;
  EXPECT_EQ(
      RecordText(record, &CorvaneRecordManager::AddStatisticsRecord),
      "event_code: 30\n"
      "client_timing_info {\n  instant_timing {\n    client_time_usec: "
      "1700000000000000\n  }\n}\n"
      "event_details {\n  event_descriptor: 2\n"
      "  statistics {\n    num_values: 0\n    mean: 0\n    scaled_variance: 0\n"
      "    kll_sketch {\n    }\n  }\n}\n");

  record.statistics.set_num_values(3);
  record.statistics.set_mean(2);
  record.statistics.set_scaled_variance(2);
  record.statistics.mutable_kll_sketch()->set_type(
      sumora::aggregation::KLL_QUANTILES);
  record.statistics.mutable_kll_sketch()->set_num_values(3);
  // Keeps its own batch instead of using RecordText, because the reference below points into it.
  CorvaneRecordBatch batch;
  CorvaneRecordManager().AddStatisticsRecord(record, &batch);
  const orrery_corvane::Statistics& statistics =
      batch.records(0).event_details().statistics();
  EXPECT_EQ(statistics.num_values(), 3);
  EXPECT_EQ(statistics.mean(), 2.0);
  EXPECT_EQ(statistics.scaled_variance(), 2.0);
  // The sketch is copied as a whole, so comparing it with its source covers whatever fields it
  // has.
  EXPECT_EQ(Text(statistics.kll_sketch()),
            Text(record.statistics.kll_sketch()));
}

TEST(CorvaneRecordManagerTest, CreateBatchAndGlobalState) {
  CorvaneRecordManager manager;
  // Its steady start of 0 does not appear in the output: session_info carries the id and the
  // wall-clock start.
  Session empty_invariants("abc", kT, 0, nullptr);
  EXPECT_EQ(Text(manager.CreateBatch(&empty_invariants)),
            "session_info {\n  session_id: \"abc\"\n"
            "  client_start_time_usec: 1700000000000000\n}\n");

  auto invariants = std::make_unique<orrery_corvane::SessionInvariants>();
  invariants->set_corvane_windows_id("machine");
  // 1999 ns past a whole microsecond rounds down to 1 us, hence the start time ending in 1 below.
  Session with_invariants("def", kT + absl::Nanoseconds(1999), 0,
                          std::move(invariants));
  CorvaneRecordBatch batch = manager.CreateBatch(&with_invariants);
  EXPECT_EQ(batch.session_info().client_start_time_usec(), 1700000000000001);
  EXPECT_EQ(batch.session_invariants().corvane_windows_id(), "machine");

  // With the invariants taken out of the session, a new batch must omit the field and CreateBatch
  // must not fail. The batch made earlier has its own copy and is not affected.
  with_invariants.ReleaseInvariants();
  EXPECT_FALSE(manager.CreateBatch(&with_invariants).has_session_invariants());

  orrery_corvane::GlobalState state;
  state.set_emulator_refresh_rate(60);
  manager.SetGlobalState(state, &batch);
  EXPECT_EQ(batch.global_state().emulator_refresh_rate(), 60);
}

// EXPECT_DEATH runs the call in a child process and matches the message on its error output, so
// the fatal check does not end the test run. gtest runs suites whose name ends in DeathTest before
// the others.
TEST(CorvaneRecordManagerDeathTest, NullSessionIsFatal) {
  CorvaneRecordManager manager;
  EXPECT_DEATH(manager.CreateBatch(nullptr), "No session provided");
}

}  // namespace
}  // namespace logging
}  // namespace corvane
