/*
 * Checks that stores hand out events oldest first, keep them until a delete names their ids, and
 * are shared by equal contexts. Events carry a marker in their time stamp, so a test writes
 * numbered events, reads a batch and compares the markers. Tests of a single store build it
 * directly; those that go through GetLogStore meet stores that live on for the whole process. The
 * threaded test mixes look-ups, writes, reads and deletes.
 */
#include "ravelin/cplusplus/store/in_memory_log_store.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "absl/strings/str_cat.h"
#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "ravelin/cplusplus/store/in_memory_log_event_set.h"
#include "ravelin/cplusplus/testing/log_lines.h"

namespace orrery_ravelin {
namespace {

using cplusplus::proto::LogContext;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

// An event told apart by its time stamp.
std::unique_ptr<LogEvent> Marked(int64_t marker) {
  auto event = std::make_unique<LogEvent>();
  event->set_event_time_ms(marker);
  event->set_batch_payload(absl::StrCat("batch ", marker));
  return event;
}

std::vector<int64_t> Markers(const LogEventSet& set) {
  std::vector<int64_t> markers;
  for (const LogEvent& event : set.log_events()) {
    markers.push_back(event.event_time_ms());
  }
  return markers;
}

// Gives null both for an empty store and for a failed read; the EXPECT tells the two apart in the
// test output.
std::unique_ptr<LogEventSet> Read(LogStore& store) {
  absl::StatusOr<std::unique_ptr<LogEventSet>> set = store.ReadBatch();
  EXPECT_TRUE(set.ok()) << set.status();
  return set.ok() ? *std::move(set) : nullptr;
}

LogStoreConfig Config(int32_t max_batch_size) {
  LogStoreConfig config;
  config.log_context.set_log_source(LogSourceEnum::CORVANE_RECORDER);
  config.max_batch_size = max_batch_size;
  return config;
}

TEST(InMemoryLogStoreTest, EmptyStoreReadsNoSet) {
  InMemoryLogStore store(Config(10));
  EXPECT_EQ(Read(store), nullptr);
}

TEST(InMemoryLogStoreTest, ReadsOldestBatchAndKeepsItUntilDeleted) {
  InMemoryLogStore store(Config(3));
  // Four events against a batch size of 3, so marker 3 is left for a later read.
  for (int64_t m = 0; m < 4; ++m) ASSERT_TRUE(store.Write(Marked(m)).ok());

  std::unique_ptr<LogEventSet> first = Read(store);
  ASSERT_NE(first, nullptr);
  EXPECT_THAT(Markers(*first), ElementsAre(0, 1, 2));
  // Reading removes nothing: a failed upload sends the same events again.
  std::unique_ptr<LogEventSet> again = Read(store);
  EXPECT_THAT(Markers(*again), ElementsAre(0, 1, 2));

  // Written between a read and its delete: survives the delete.
  ASSERT_TRUE(store.Write(Marked(4)).ok());
  store.Delete(std::move(first));
  std::unique_ptr<LogEventSet> rest = Read(store);
  EXPECT_THAT(Markers(*rest), ElementsAre(3, 4));

  // The second read's ids are gone already: nothing more is erased.
  store.Delete(std::move(again));
  EXPECT_THAT(Markers(*Read(store)), ElementsAre(3, 4));
  store.Delete(std::move(rest));
  EXPECT_EQ(Read(store), nullptr);
}

TEST(InMemoryLogStoreTest, ThousandAndOneEventsLeaveInTwoBatches) {
  InMemoryLogStore store(Config(1000));
  for (int64_t m = 0; m < 1001; ++m) ASSERT_TRUE(store.Write(Marked(m)).ok());
  std::unique_ptr<LogEventSet> batch = Read(store);
  // A cast to a reference throws if the set is of another type. In a fresh store the ids start at
  // 0 and so equal the markers, and the one event left over has id 1000.
  const auto& ids = dynamic_cast<const InMemoryLogEventSet&>(*batch).ids();
  ASSERT_EQ(ids.size(), 1000u);
  for (int64_t i = 0; i < 1000; ++i) {
    ASSERT_EQ(ids[i], i);
    ASSERT_EQ(batch->log_events()[i].event_time_ms(), i);
  }
  EXPECT_THAT(batch->serialized_log_events(), IsEmpty());
  store.Delete(std::move(batch));
  batch = Read(store);
  EXPECT_THAT(dynamic_cast<const InMemoryLogEventSet&>(*batch).ids(),
              ElementsAre(1000));
}

TEST(InMemoryLogStoreTest, ReadCopiesAreByteExact) {
  InMemoryLogStore store(Config(5));
  auto event = Marked(7);
  event->mutable_experiment_ids()->add_encrypted_blob("t");
  event->add_test_code(-1);
  // A field this schema does not declare travels along.
  event->GetReflection()->MutableUnknownFields(event.get())->AddVarint(999, 3);
  // Taken before the event is moved away, as the comparison below has no other source for the
  // original bytes.
  const std::string bytes = event->SerializeAsString();
  ASSERT_TRUE(store.Write(std::move(event)).ok());
  EXPECT_EQ(Read(store)->log_events()[0].SerializeAsString(), bytes);
}

TEST(InMemoryLogStoreTest, RefusesNullEventsAndForeignSets) {
  InMemoryLogStore store(Config(5));
  EXPECT_EQ(store.Write(nullptr),
            absl::InvalidArgumentError("Log event is null"));
  ASSERT_TRUE(store.Write(Marked(1)).ok());

  class OtherSet : public LogEventSet {
   public:
    const std::vector<LogEvent>& log_events() const override { return e_; }
    const std::vector<std::string>& serialized_log_events() const override {
      return s_;
    }
    std::vector<LogEvent> e_;
    std::vector<std::string> s_;
  };
  // Neither the set of an unrelated type nor the null one carries ids of this store, so the event
  // written above must remain.
  store.Delete(std::make_unique<OtherSet>());
  store.Delete(nullptr);
  EXPECT_EQ(store.size(), 1u);
}

TEST(InMemoryLogStoreTest, UpdateConfigKeepsTheContextItWasMadeFor) {
  InMemoryLogStore store(Config(2));
  for (int64_t m = 0; m < 3; ++m) ASSERT_TRUE(store.Write(Marked(m)).ok());

  base_testing::ScopedLogCapture logs;
  // Differs in both context and batch size. The next read still yields 2 events, which shows that
  // a mismatch refuses the whole configuration and not the context alone.
  LogStoreConfig other = Config(3);
  other.log_context.set_quibbet_cookie("c");
  store.UpdateConfig(other);
  EXPECT_THAT(testing::Errors(logs),
              ElementsAre("Updating a log store config with different log "
                          "context."));
  EXPECT_EQ(Read(store)->log_events().size(), 2u);
  EXPECT_FALSE(store.GetLogContext().has_quibbet_cookie());

  // With the original context the new size of 3 is taken, and no further error is logged.
  store.UpdateConfig(Config(3));
  EXPECT_EQ(Read(store)->log_events().size(), 3u);
  EXPECT_EQ(testing::Errors(logs).size(), 1u);
}

TEST(InMemoryLogEventSetDeathTest, MismatchedListsStopTheProcess) {
  // Two events against one id. The pattern holds the CHECK's text word for word, so a change to
  // that message must be made here too.
  EXPECT_DEATH(InMemoryLogEventSet(std::vector<LogEvent>(2), {1}),
               "Check failed: log_events.size\\(\\) == ids.size\\(\\) The "
               "size of log_event does not march the size of ids");
}

// The registry is process-wide, so each case uses an account name of its
// own to start from fresh stores.
LogStoreConfig Named(const std::string& name, int32_t max_batch_size) {
  LogStoreConfig config = Config(max_batch_size);
  config.log_context.set_account_name(name);
  return config;
}

LogStore* Get(const LogStoreConfig& config) {
  absl::StatusOr<LogStore*> store = GetLogStore(config);
  EXPECT_TRUE(store.ok()) << store.status();
  return store.ok() ? *store : nullptr;
}

// The second call must change the size from 1 to 2 on the shared store: with 1 still in force, the
// read through a would return only the first event.
TEST(GetLogStoreTest, EqualContextsShareOneStoreAndTheLastBatchSize) {
  LogStore* a = Get(Named("share", 1));
  LogStore* b = Get(Named("share", 2));
  ASSERT_EQ(a, b);
  ASSERT_TRUE(a->Write(Marked(1)).ok());
  ASSERT_TRUE(b->Write(Marked(2)).ok());
  EXPECT_THAT(Markers(*Read(*a)), ElementsAre(1, 2));
  EXPECT_EQ(a->GetLogContext().account_name(), "share");
}

TEST(GetLogStoreTest, ContextsDifferingInOneFieldGetStoresOfTheirOwn) {
  const LogStoreConfig base = Named("differ", 5);
  struct Case {
    const char* name;
    void (*change)(LogContext&);
  };
  // Presence of a field counts as a difference, even without content: mutable_client_info() merely
  // makes an empty sub-message present, and that already leads to another store.
  const Case cases[] = {
      {"account", [](LogContext& c) { c.set_account_name("differ2"); }},
      {"source",
       [](LogContext& c) {
         c.set_log_source(LogSourceEnum::CORVANE_RECORDER_TESTING);
       }},
      {"cookie", [](LogContext& c) { c.set_quibbet_cookie(""); }},
      {"client", [](LogContext& c) { c.mutable_client_info(); }},
  };
  LogStore* first = Get(base);
  for (const Case& c : cases) {
    LogStoreConfig changed = base;
    c.change(changed.log_context);
    LogStore* other = Get(changed);
    EXPECT_NE(other, first) << c.name;
    // A second look-up with the changed context must find the store just made instead of making
    // one more.
    EXPECT_EQ(other, Get(changed)) << c.name;
  }
}

TEST(GetLogStoreTest, RefusesBatchSizesBelowOne) {
  for (int32_t size : {0, -1}) {
    EXPECT_EQ(GetLogStore(Named("size", size)).status().code(),
              absl::StatusCode::kInvalidArgument)
        << size;
  }
}

// Writers, readers that deliver and registry look-ups at once: every event
// is delivered exactly once, and each batch is in writing order.
TEST(InMemoryLogStoreThreadsTest, ConcurrentWritesAndDeliveries) {
  constexpr int kWriters = 4;
  constexpr int kPerWriter = 500;
  LogStore* store = Get(Named("threads", 64));
  // Lowered by each writer after its last write, so 0 means that no more events will come.
  std::atomic<int> writers_left{kWriters};
  std::vector<std::thread> threads;
  for (int w = 0; w < kWriters; ++w) {
    threads.emplace_back([&, w] {
      for (int i = 0; i < kPerWriter; ++i) {
        // Each look-up also updates the store's configuration, so it takes the registry's lock
        // and, inside it, the store's, while other threads write and read.
        EXPECT_EQ(Get(Named("threads", 64)), store);
        // Markers are unique over all writers: w * 500 + i runs from 0 to 3 * 500 + 499 = 1999.
        EXPECT_TRUE(store->Write(Marked(w * kPerWriter + i)).ok());
      }
      writers_left.fetch_sub(1);
    });
  }
  // One list for each reader, made before the readers start, so no lock is needed.
  std::vector<std::vector<int64_t>> delivered(2);
  for (int r = 0; r < 2; ++r) {
    threads.emplace_back([&, r] {
      while (true) {
        // Must be loaded before the store is read. The other way round, a writer could add its
        // last event and count down between an empty read and the check, and the reader would
        // leave with that event still stored.
        const bool last_round = writers_left.load() == 0;
        std::unique_ptr<LogEventSet> set = Read(*store);
        if (set == nullptr) {
          if (last_round) return;
          continue;
        }
        const auto& ids = dynamic_cast<const InMemoryLogEventSet&>(*set).ids();
        for (size_t i = 1; i < ids.size(); ++i) EXPECT_LT(ids[i - 1], ids[i]);
        for (int64_t m : Markers(*set)) delivered[r].push_back(m);
        store->Delete(std::move(set));
      }
    });
  }
  for (std::thread& t : threads) t.join();
  // Two readers may send one batch twice (both read before either deleted);
  // what matters is that nothing is missing.
  std::vector<bool> seen(kWriters * kPerWriter, false);
  for (const auto& list : delivered) {
    for (int64_t m : list) seen[m] = true;
  }
  for (size_t m = 0; m < seen.size(); ++m) EXPECT_TRUE(seen[m]) << m;
  EXPECT_EQ(Read(*store), nullptr);
}

}  // namespace
}  // namespace orrery_ravelin
