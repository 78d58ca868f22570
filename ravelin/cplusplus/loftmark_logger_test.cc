/*
 * Runs the logger against an in-memory store and a fake clock, and checks the events both as built
 * and as read back from the store. Wire bytes are compared in full, so an unexpected extra field
 * fails a case just as a missing one does. Further tests cover the narrowing of ids, repeated
 * setters and builds, the moment of stamping, and the refusal of a null builder.
 */
#include "ravelin/cplusplus/loftmark_logger.h"

#include <algorithm>
#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "absl/strings/escaping.h"
#include "absl/time/fake_steady_clock.h"
#include "absl/time/time.h"
#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "ravelin/cplusplus/store/in_memory_log_store.h"
#include "ravelin/proto/device_experiment_ids.pb.h"

namespace orrery_ravelin {
namespace {

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;

std::string Hex(const std::string& bytes) {
  return absl::BytesToHexString(bytes);
}

class LoftmarkLoggerTest : public ::testing::Test {
 protected:
  // The logger keeps plain pointers to the store and the clock, so it is declared after both: it
  // is then built last and destroyed first.
  LoftmarkLoggerTest() : store_(MakeConfig()), logger_(&store_, &clock_) {}

  static LogStoreConfig MakeConfig() {
    LogStoreConfig config;
    config.max_batch_size = 100;
    return config;
  }

  // Returns copies, so they stay valid once the batch that was read is gone. A null set means the
  // store has nothing to give and reads as no events; a failed read fails the test as well.
  std::vector<LogEvent> Stored() {
    absl::StatusOr<std::unique_ptr<LogEventSet>> set = store_.ReadBatch();
    EXPECT_TRUE(set.ok());
    if (!set.ok() || *set == nullptr) return {};
    return (*set)->log_events();
  }

  cadrel::FakeSteadyClock clock_{absl::FromUnixMillis(300)};
  InMemoryLogStore store_;
  LoftmarkLogger logger_;
};

TEST_F(LoftmarkLoggerTest, EventWireLayout) {
  struct Case {
    const char* name;
    std::string payload;
    std::vector<std::string> tokens;
    std::vector<int64_t> ids;
    std::vector<int64_t> codes;
    const char* hex;
  };
  // Fields 1 and 6 always, then 16 and 20 when given; nothing else.
  const Case cases[] = {
      {"payload and codes",
       "\xAA\xBB\xCC",
       {},
       {},
       {5, -1},
       "08ac023203aabbcca00105a001ffffffffffffffffff01"},
      {"empty payload still present", "", {}, {}, {}, "08ac023200"},
      {"tokens only: encrypted blobs in order",
       "",
       {"t1", "t2"},
       {},
       {},
       "08ac02320082010812027431120274 32"},
      {"ids only: the clear blob", "", {}, {7}, {}, "08ac0232008201040a021807"},
      {"codes narrowed to 32 bits",
       "",
       {},
       {},
       {(int64_t{1} << 32) + 1},
       "08ac023200a00101"},
  };
  for (const Case& c : cases) {
    std::unique_ptr<LogEventBuilder> builder = logger_.NewEvent();
    builder->SetBatchPayload(c.payload);
    // A setter is skipped when its case gives nothing, so these cases also cover the builder's
    // untouched defaults.
    if (!c.tokens.empty()) builder->SetExperimentTokens(c.tokens);
    if (!c.ids.empty()) builder->SetExperimentIds(c.ids);
    if (!c.codes.empty()) builder->SetTestCodes(c.codes);
    std::string expected = c.hex;
    // The table may hold blanks inside the hex for legibility; `BytesToHexString` writes none, so
    // they go before the comparison.
    expected.erase(std::remove(expected.begin(), expected.end(), ' '),
                   expected.end());
    // `*builder` is an lvalue here, so this is the copying build and the builder is still full
    // when `Log` takes it below.
    EXPECT_EQ(Hex(builder->Build()->SerializeAsString()), expected) << c.name;
    // The logger's own build takes the builder's contents: the same event.
    ASSERT_TRUE(logger_.Log(std::move(builder)).ok());
    // `Log` used the moving build; `back()` is the event this case has just written.
    EXPECT_EQ(Hex(Stored().back().SerializeAsString()), expected) << c.name;
  }
}

TEST_F(LoftmarkLoggerTest, IdsKeepTheirLow32Bits) {
  // One value for each way the cut can go: bits above the low 32 dropped (2^32 + 1 gives 1), a
  // negative kept, a positive value turned negative (2^31 gives INT32_MIN), and a small one
  // unchanged.
  const std::vector<int64_t> ids = {(int64_t{1} << 32) + 1, -1,
                                    int64_t{0x80000000}, 42};
  LogEventBuilder builder(0);
  builder.SetExperimentTokens({"a"});
  builder.SetExperimentIds(ids);
  builder.SetTestCodes(ids);
  std::unique_ptr<LogEvent> event = builder.Build();
  experiments::velquin::DeviceExperimentIds parsed;
  // The clear blob is itself a serialized message, so it has to be parsed before its ids can be
  // compared.
  ASSERT_TRUE(parsed.ParseFromString(event->experiment_ids().clear_blob()));
  EXPECT_THAT(parsed.always(), ElementsAre(1, -1, INT32_MIN, 42));
  EXPECT_THAT(event->test_code(), ElementsAre(1, -1, INT32_MIN, 42));
  EXPECT_THAT(event->experiment_ids().encrypted_blob(), ElementsAre("a"));
  // Nothing else of the event or the id message is set.
  EXPECT_FALSE(event->has_timezone_offset_seconds());
  // The field is unset, so the getter returns the default the schema declares; reading it does not
  // mean the builder wrote 180000.
  EXPECT_EQ(event->timezone_offset_seconds(), 180000);
  // Sizes are never negative, so a sum of zero proves that all three lists are empty.
  EXPECT_EQ(parsed.by_auren_size() + parsed.by_pseudonymous_size() +
                parsed.by_other_size(),
            0);
}

TEST_F(LoftmarkLoggerTest, SettersReplaceAndBuildLeavesTheBuilderAlone) {
  LogEventBuilder builder(1);
  builder.SetBatchPayload("first");
  builder.SetBatchPayload("second");
  builder.SetExperimentTokens({"x", "y"});
  builder.SetExperimentTokens({"z"});
  builder.SetTestCodes({1, 2});
  builder.SetTestCodes({3});
  const std::string once = builder.Build()->SerializeAsString();
  // Had the first build moved the payload or tokens out, this second one would serialize
  // differently.
  EXPECT_EQ(builder.Build()->SerializeAsString(), once);
  LogEvent event;
  ASSERT_TRUE(event.ParseFromString(once));
  EXPECT_EQ(event.batch_payload(), "second");
  EXPECT_THAT(event.experiment_ids().encrypted_blob(), ElementsAre("z"));
  EXPECT_THAT(event.test_code(), ElementsAre(3));
}

TEST_F(LoftmarkLoggerTest, StampedAtNewEventInWholeMilliseconds) {
  clock_.SetTime(absl::FromUnixMicros(1234567));  // 1234.567 ms
  // Two builders made within one millisecond get the same stamp: 1234567 microseconds round down
  // to 1234 for both.
  std::unique_ptr<LogEventBuilder> first = logger_.NewEvent();
  std::unique_ptr<LogEventBuilder> same_ms = logger_.NewEvent();
  clock_.SetTime(absl::FromUnixMicros(-1500));  // before the epoch
  std::unique_ptr<LogEventBuilder> early = logger_.NewEvent();
  // Stamping at build time would give `early` 9998 instead: -1.5 ms plus 10 seconds is 9998.5 ms.
  clock_.AdvanceTime(absl::Seconds(10));  // building later changes nothing
  EXPECT_EQ(first->Build()->event_time_ms(), 1234);
  EXPECT_EQ(same_ms->Build()->event_time_ms(), 1234);
  // -1500 microseconds are -1.5 ms; plain integer division would cut that to -1.
  EXPECT_EQ(early->Build()->event_time_ms(), -2);  // toward the past
}

TEST_F(LoftmarkLoggerTest, LogStoresAndRefusesNoBuilder) {
  EXPECT_EQ(logger_.Log(nullptr),
            absl::InvalidArgumentError("Log event is null"));
  // The refusal comes before any write, so the store is still empty.
  EXPECT_TRUE(Stored().empty());

  std::unique_ptr<LogEventBuilder> builder = logger_.NewEvent();
  builder->SetBatchPayload("batch");
  ASSERT_TRUE(logger_.Log(std::move(builder)).ok());
  // The explicit length matters: read as a C string, a literal that starts with a zero byte would
  // be empty. The payload must come back with both bytes.
  ASSERT_TRUE(logger_.LogBytes(std::string("\0b", 2)).ok());
  std::vector<LogEvent> stored = Stored();
  // Fatal on purpose, since the lines below index both events.
  ASSERT_EQ(stored.size(), 2u);
  EXPECT_EQ(stored[0].batch_payload(), "batch");
  EXPECT_EQ(stored[1].batch_payload(), std::string("\0b", 2));
  // 300 is the fixture clock's starting time, so `LogBytes` stamps its event like any other.
  EXPECT_EQ(stored[1].event_time_ms(), 300);
}

}  // namespace
}  // namespace orrery_ravelin
