/*
 * Drives MetricsQueue through its public recording and merge calls and reads the result back
 * through the accessors that batch building uses. The helpers build the inputs: details messages,
 * single occurrences, and statistics made by a real StatisticsAggregator, as a host would hand
 * them to MergeStatistics. The tests first pin down when two MetricKeys are one key, since the
 * histograms, summaries and descriptor counters rest on that. They then check how each kind of
 * item aggregates and what PendingItemCount makes of it. Every test builds its own queues, so no
 * recorded state passes between tests.
 */
#include "metricsrecorder/metrics_queue.h"

#include <string>
#include <utility>
#include <vector>

#include "absl/hash/hash.h"
#include "gtest/gtest.h"
#include "sumora/aggregation/proto/kll-quantiles.pb.h"

namespace orrery {
namespace games {
namespace metricsrecorder {
namespace {

using orrery_corvane::RecordDetails;

constexpr int64_t kCpuUsage = 10001;  // has a histogram layout
constexpr int64_t kMemory = 10002;    // a histogram code without a layout

// Each call makes a separate message, so two calls with one name give different pointers with
// equal bytes. Keys built from them get past the pointer shortcut in MetricKey's operator== and
// are compared by their serialization.
DetailsPtr PackageDetails(const std::string& name) {
  RecordDetails details;
  details.mutable_package_details()->set_package_name(name);
  return MakeDetails(std::move(details));
}

// Details with several fields and a map, built in the given order.
DetailsPtr RichDetails(bool reversed) {
  RecordDetails details;
  auto* vcpu = details.mutable_haxm_vcpu_metrics_details();
  // Several map entries are needed here: protobuf leaves the iteration order of a map field
  // unspecified, so only a deterministic serialization gives both build orders the same bytes.
  std::vector<std::pair<int32_t, int64_t>> exits = {
      {1, 10}, {7, 70}, {3, 30}, {42, 420}, {5, 50}};
  if (reversed) {
    std::reverse(exits.begin(), exits.end());
    for (auto [reason, count] : exits)
      (*vcpu->mutable_exits_by_reason())[reason] = count;
    vcpu->set_vcpu_id(2);
    details.set_metric_value(9);
    details.mutable_package_details()->set_package_name("pkg");
  } else {
    details.mutable_package_details()->set_package_name("pkg");
    details.set_metric_value(9);
    vcpu->set_vcpu_id(2);
    for (auto [reason, count] : exits)
      (*vcpu->mutable_exits_by_reason())[reason] = count;
  }
  return MakeDetails(std::move(details));
}

// Runs the values through a fresh aggregator and returns its exported state, so the counts and the
// sketch agree until a test alters them. Passing other options yields a sketch that can be told
// apart from one made with the defaults.
StatisticsProto StatisticsOf(
    const std::vector<int64_t>& values,
    sumora::aggregation::KLLQuantileOptions options = DefaultSummaryOptions()) {
  auto aggregator = StatisticsAggregator::Create(options);
  EXPECT_TRUE(aggregator.ok()) << aggregator.status();
  for (int64_t v : values) (*aggregator)->Add(v);
  auto statistics = (*aggregator)->ToStatisticsProto();
  EXPECT_TRUE(statistics.ok()) << statistics.status();
  return *statistics;
}

// One occurrence as the recorder would stamp it: start and end share a sequence number and a
// steady reading, so any span a counter shows later comes from folding. The step is the number of
// occurrences it stands for.
ElapsedEntry Occurrence(int64_t code, uint64_t step, int64_t sequence,
                        int64_t steady, std::optional<int64_t> descriptor = {},
                        DetailsPtr details = nullptr) {
  ElapsedEntry e;
  e.event_code = code;
  e.sequence_number = sequence;
  e.end_sequence_number = sequence;
  e.count = step;
  // Wall time and session time are both derived from the steady reading. A counter's start fields
  // therefore reveal which occurrence they were taken from, and a mix of two occurrences would
  // show.
  e.start_time = absl::FromUnixSeconds(1000) + absl::Nanoseconds(steady);
  e.time_since_session_start = absl::Nanoseconds(steady);
  e.steady_start = steady;
  e.steady_end = steady;
  e.descriptor = descriptor;
  e.details = std::move(details);
  return e;
}

TEST(MetricKeyTest, DetailsCompareByTheirBytes) {
  MetricKey forward{7, 0, RichDetails(false)};
  MetricKey backward{7, 0, RichDetails(true)};
  EXPECT_TRUE(forward == backward);
  EXPECT_EQ(absl::Hash<MetricKey>()(forward),
            absl::Hash<MetricKey>()(backward));

  // Without details the hash covers only code and descriptor; with an empty message it also takes
  // in the hash of that message. Equality tells the two apart by the null check, before any bytes
  // are compared.
  MetricKey none{7, 0, nullptr};
  MetricKey empty{7, 0, MakeDetails(RecordDetails())};
  struct Case {
    const char* name;
    MetricKey a;
    MetricKey b;
  } different[] = {
      {"no details vs empty details", none, empty},
      {"other details", MetricKey{7, 0, PackageDetails("a")},
       MetricKey{7, 0, PackageDetails("b")}},
      {"other code", MetricKey{7, 0, nullptr}, MetricKey{8, 0, nullptr}},
      {"other descriptor", MetricKey{7, 1, nullptr}, MetricKey{7, 2, nullptr}},
  };
  for (const Case& c : different) {
    EXPECT_FALSE(c.a == c.b) << c.name;
    // A hash map would tolerate equal hashes for different keys; this check makes sure that code,
    // descriptor and details each feed the hash.
    EXPECT_NE(absl::Hash<MetricKey>()(c.a), absl::Hash<MetricKey>()(c.b))
        << c.name;
  }
}

TEST(MetricsQueueTest, NewQueueIsEmptyThoughItHasDefinitions) {
  std::unique_ptr<MetricsQueue> queue = MakeMetricsQueue();
  EXPECT_TRUE(queue->IsEmpty());
  EXPECT_EQ(queue->PendingItemCount(), 0);
}

TEST(MetricsQueueTest, HistogramsCountOnlyWhatTheirLayoutTakes) {
  std::unique_ptr<MetricsQueue> queue = MakeMetricsQueue();
  // A code without a definition still gets a map entry, holding a default histogram with no
  // buckets that refuses the value. That is why the map has one element while the queue counts as
  // empty.
  EXPECT_FALSE(queue->IncrementHistogram(kMemory, 5, nullptr));
  ASSERT_EQ(queue->histograms().size(), 1u);
  EXPECT_TRUE(queue->histograms().begin()->second.buckets().empty());
  // This entry does get its buckets from the definition, but the negative value is refused, so it
  // stays empty and is not pending either.
  EXPECT_FALSE(queue->IncrementHistogram(kCpuUsage, -1, nullptr));
  EXPECT_TRUE(queue->IsEmpty());

  EXPECT_TRUE(queue->IncrementHistogram(kCpuUsage, 3, nullptr));
  EXPECT_TRUE(queue->IncrementHistogram(kCpuUsage, 3, nullptr));
  EXPECT_EQ(queue->PendingItemCount(), 1);
  const Histogram& histogram =
      queue->histograms().at(MetricKey{kCpuUsage, 0, nullptr});
  EXPECT_FALSE(histogram.empty());
  int64_t total = 0;
  // Both values of 3 must land in the bucket from 2 to 4. The loop rejects a count in any other
  // bucket, and the total of 2 shows that neither value was lost.
  for (const Bucket& b : histogram.buckets()) {
    total += b.count;
    if (b.count > 0) {
      EXPECT_EQ(b.range_start, 2);
      EXPECT_EQ(b.range_end, 4);
    }
  }
  EXPECT_EQ(total, 2);
  // The queue's definitions are its own copy.
  EXPECT_TRUE(HistogramDefinitions().at(kCpuUsage).empty());
}

TEST(MetricsQueueTest, HighFrequencyCountersKeepFirstAndLatestOccurrence) {
  MetricsQueue queue(HistogramDefinitions());
  queue.AddHighFrequencyEvent(Occurrence(20, 2, 11, 1000));
  queue.AddHighFrequencyEvent(Occurrence(20, 5, 15, 9000));
  ASSERT_EQ(queue.high_frequency_events().size(), 1u);
  const ElapsedEntry& counter = queue.high_frequency_events().at(20);
  EXPECT_EQ(counter.count, 7u);
  EXPECT_EQ(counter.sequence_number, 11);
  EXPECT_EQ(counter.end_sequence_number, 15);
  EXPECT_EQ(counter.start_time,
            absl::FromUnixSeconds(1000) + absl::Nanoseconds(1000));
  EXPECT_EQ(counter.time_since_session_start, absl::Nanoseconds(1000));
  EXPECT_EQ(counter.steady_start, 1000);
  EXPECT_EQ(counter.steady_end, 9000);

  // The first occurrence is stored unchanged with the largest 64-bit count; adding 2 then wraps
  // through 0 to 1.
  queue.AddHighFrequencyEvent(Occurrence(21, ~uint64_t{0}, 16, 9500));
  queue.AddHighFrequencyEvent(Occurrence(21, 2, 17, 9600));
  EXPECT_EQ(queue.high_frequency_events().at(21).count, 1u);  // wraps
  EXPECT_EQ(queue.PendingItemCount(), 2);
}

// Occurrences whose clocks were read in one order can reach the queue in
// another; the counter spans the earliest start to the latest end either way.
TEST(MetricsQueueTest, CountersSpanEarliestStartToLatestEndInAnyArrivalOrder) {
  struct Arrival {
    int64_t sequence;
    int64_t steady;
  };
  // Sequence numbers rise with arrival in every row while the steady readings are shuffled, so the
  // two ranges are checked independently. In the second row the start drops from 9000 to 1000 at
  // the second arrival, and 5000 then moves neither end. In the last row the start drops twice and
  // the end never moves.
  const std::vector<std::vector<Arrival>> orders = {
      {{11, 1000}, {12, 5000}, {13, 9000}},
      {{11, 9000}, {12, 1000}, {13, 5000}},
      {{11, 5000}, {12, 9000}, {13, 1000}},
      {{11, 9000}, {12, 5000}, {13, 1000}},
  };
  for (const std::vector<Arrival>& order : orders) {
    SCOPED_TRACE(::testing::PrintToString(order.front().steady));
    MetricsQueue queue(HistogramDefinitions());
    for (const Arrival& a : order) {
      queue.AddHighFrequencyEvent(Occurrence(20, 1, a.sequence, a.steady));
      queue.AddHighFrequencyDescriptorEvent(
          Occurrence(3, 1, a.sequence, a.steady, 44));
    }
    // Both maps fold through the same CountOccurrence, so one set of expectations serves both
    // counters. The pointers stay valid because nothing is inserted after they are taken.
    for (const ElapsedEntry* counter :
         {&queue.high_frequency_events().at(20),
          &queue.high_frequency_descriptor_events().begin()->second}) {
      EXPECT_EQ(counter->count, 3u);
      EXPECT_EQ(counter->sequence_number, 11);
      EXPECT_EQ(counter->end_sequence_number, 13);
      EXPECT_EQ(counter->steady_start, 1000);
      EXPECT_EQ(counter->steady_end, 9000);
      // The wall time and session time must move together with the steady start; updating only the
      // steady value would leave the counter with a start pieced together from two occurrences.
      EXPECT_EQ(counter->start_time,
                absl::FromUnixSeconds(1000) + absl::Nanoseconds(1000));
      EXPECT_EQ(counter->time_since_session_start, absl::Nanoseconds(1000));
    }
  }
}

TEST(MetricsQueueTest, KeysWithDetails) {
  MetricsQueue queue(HistogramDefinitions());
  const std::vector<DetailsPtr> details = {PackageDetails("a"),
                                           PackageDetails("b"),
                                           PackageDetails("a"),
                                           nullptr,
                                           MakeDetails(RecordDetails()),
                                           RichDetails(false),
                                           RichDetails(true)};
  // Distinct keys: "a", "b", none, empty, rich.
  for (const DetailsPtr& d : details) {
    queue.IncrementHistogram(kCpuUsage, 10, d);
    queue.AddSummarizedValue(30, 4, d);
    queue.AddHighFrequencyDescriptorEvent(Occurrence(3, 1, 1, 1, 9, d));
  }
  EXPECT_EQ(queue.histograms().size(), 5u);
  EXPECT_EQ(queue.summaries().size(), 5u);
  EXPECT_EQ(queue.high_frequency_descriptor_events().size(), 5u);
  EXPECT_EQ(
      queue.summaries().at(MetricKey{30, 0, PackageDetails("a")})->num_values(),
      2);
  EXPECT_EQ(
      queue.summaries().at(MetricKey{30, 0, RichDetails(true)})->num_values(),
      2);
  EXPECT_EQ(queue.summaries().at(MetricKey{30, 0, nullptr})->num_values(), 1);
  // The lookup key carries a newly built message, so finding the counter depends on byte equality
  // and not on sharing the stored pointer.
  const ElapsedEntry& counter = queue.high_frequency_descriptor_events().at(
      MetricKey{3, 9, PackageDetails("a")});
  EXPECT_EQ(counter.count, 2u);
  EXPECT_EQ(counter.descriptor, 9);
  ASSERT_NE(counter.details, nullptr);
  EXPECT_EQ(counter.details->package_details().package_name(), "a");

  // Other descriptors are other counters; none at all is refused.
  queue.AddHighFrequencyDescriptorEvent(Occurrence(3, 1, 1, 1, 10));
  queue.AddHighFrequencyDescriptorEvent(Occurrence(3, 1, 1, 1, std::nullopt));
  EXPECT_EQ(queue.high_frequency_descriptor_events().size(), 6u);
  // 5 histograms, 5 summaries and 6 descriptor counters; the refused occurrence adds nothing.
  EXPECT_EQ(queue.PendingItemCount(), 16);
}

TEST(MetricsQueueTest, MergeStatistics) {
  MetricsQueue queue(HistogramDefinitions());

  // A sketch of another aggregator type fails before the queue changes.
  StatisticsProto other_type = StatisticsOf({1});
  other_type.mutable_kll_sketch()->set_type(sumora::aggregation::VARIANCE);
  EXPECT_FALSE(queue.MergeStatistics(30, other_type, nullptr).ok());
  StatisticsProto no_sketch = StatisticsOf({1});
  no_sketch.clear_kll_sketch();
  EXPECT_FALSE(queue.MergeStatistics(30, no_sketch, nullptr).ok());
  EXPECT_TRUE(queue.summaries().empty());

  // Options the sketch refuses leave no summary for the key.
  StatisticsProto refused = StatisticsOf({1});
  // The options live in an extension of the sketch, which is where MergeStatistics reads them.
  // Only this field is changed, so the refusal can come from nothing else.
  refused.mutable_kll_sketch()
      ->MutableExtension(sumora::aggregation::kll_quantiles_state)
      ->set_inv_eps(0);
  EXPECT_FALSE(queue.MergeStatistics(30, refused, nullptr).ok());
  EXPECT_TRUE(queue.summaries().empty());

  // A summary made by a merge uses the merged sketch's options, and later
  // plain values add to it.
  sumora::aggregation::KLLQuantileOptions options = DefaultSummaryOptions();
  // Differs from the default of 1000, so the exported value shows which options the summary was
  // created with.
  options.inv_eps = 500;
  ASSERT_TRUE(
      queue.MergeStatistics(30, StatisticsOf({1, 2, 3, 4, 5}, options), nullptr)
          .ok());
  // The key already has a summary, so this call adds to it and never reaches the creation with
  // default options.
  queue.AddSummarizedValue(30, 6, nullptr);
  const StatisticsAggregator& merged =
      *queue.summaries().at(MetricKey{30, 0, nullptr});
  EXPECT_EQ(merged.num_values(), 6);
  absl::StatusOr<StatisticsProto> out = merged.ToStatisticsProto();
  ASSERT_TRUE(out.ok()) << out.status();
  EXPECT_EQ(out->kll_sketch()
                .GetExtension(sumora::aggregation::kll_quantiles_state)
                .inv_eps(),
            500);
  // The mean of 1 to 6 is 21 / 6 = 3.5, so the merged values and the plain one both count.
  EXPECT_DOUBLE_EQ(out->mean(), 3.5);

  // A merge the aggregator refuses (its counts disagree) keeps what the key
  // held before, and makes no summary for a new key.
  StatisticsProto inconsistent = StatisticsOf({1, 2, 3});
  // The sketch still holds three values while the message now claims five.
  inconsistent.set_num_values(5);
  EXPECT_FALSE(queue.MergeStatistics(30, inconsistent, nullptr).ok());
  EXPECT_EQ(queue.summaries().at(MetricKey{30, 0, nullptr})->num_values(), 6);
  // For a new key the summary is inserted before the merge is tried and erased when it is refused.
  // Key 30 existed already, so its six values survive the same refusal.
  EXPECT_FALSE(queue.MergeStatistics(31, inconsistent, nullptr).ok());
  EXPECT_EQ(queue.summaries().count(MetricKey{31, 0, nullptr}), 0u);
  EXPECT_EQ(queue.PendingItemCount(), 1);
}

TEST(MetricsQueueTest, PendingItemsCountEachCounterOnce) {
  MetricsQueue queue(HistogramDefinitions());
  InstantEntry instant;
  instant.event_code = 9;
  queue.AddInstantEvent(instant);
  // Instant events are appended, not aggregated, so two identical entries stay two pending items.
  queue.AddInstantEvent(instant);
  queue.AddDurationRecord(Occurrence(12, 1, 1, 5));
  for (int i = 0; i < 3; ++i) {
    queue.AddHighFrequencyEvent(Occurrence(20, 1, i, i));
    queue.AddHighFrequencyDescriptorEvent(Occurrence(3, 1, i, i, 44));
  }
  queue.AddSummarizedValue(30, 1, nullptr);
  queue.IncrementHistogram(kCpuUsage, 1, nullptr);
  queue.IncrementHistogram(kMemory, 1, nullptr);  // created, counts nothing
  // In order: two instants, the duration record, one counter of each high-frequency kind, the
  // summary, and the one histogram that counted a value. Three occurrences of a key still make one
  // counter.
  EXPECT_EQ(queue.PendingItemCount(), 2 + 1 + 1 + 1 + 1 + 1);
  EXPECT_FALSE(queue.IsEmpty());
  EXPECT_EQ(queue.instant_events().size(), 2u);
  EXPECT_EQ(queue.duration_records().size(), 1u);
}

}  // namespace
}  // namespace metricsrecorder
}  // namespace games
}  // namespace orrery
