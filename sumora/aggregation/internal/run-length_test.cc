#include "sumora/aggregation/internal/run-length.h"

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "gmock/gmock.h"
#include "gtest/gtest.h"

namespace sumora {
namespace aggregation {
namespace internal {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

std::string Bytes(std::initializer_list<int> bytes) {
  std::string s;
  for (int b : bytes) s.push_back(static_cast<char>(b));
  return s;
}

constexpr int32_t kMaxRun = 4 * 4096;

TEST(RunLengthTest, WorkedExamples) {
  const struct {
    std::vector<int64_t> items;
    std::string bytes;
  } kCases[] = {
      {{}, ""},
      {{9}, Bytes({0x09})},
      {{3, 3, 4, 4, 4, 4}, Bytes({0x03, 0x02, 0x19})},
      {{5, 5, 5, 7}, Bytes({0x05, 0x00, 0x02, 0x08, 0x01})},
      {{7, 7, 7}, Bytes({0x07, 0x00, 0x02})},
      {{-1, -1},
       Bytes(
           {0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0x01, 0x02})},
  };
  for (const auto& c : kCases) {
    std::string out;
    ASSERT_TRUE(EncodeCompactorRunLength(c.items, &out).ok());
    EXPECT_EQ(out, c.bytes);
    std::vector<int64_t> decoded;
    ASSERT_TRUE(DecodeCompactorValues(out, kMaxRun, 1000, &decoded).ok());
    EXPECT_EQ(decoded, c.items);
  }
}

TEST(RunLengthTest, RefusesTooLargeARange) {
  std::string out;
  const absl::Status status =
      EncodeCompactorRunLength(std::vector<int64_t>{0, int64_t{1} << 62}, &out);
  EXPECT_EQ(status.code(), absl::StatusCode::kInvalidArgument);
  EXPECT_EQ(status.message(), "too-large range is unsupported");
  EXPECT_TRUE(EncodeCompactorRunLength(
                  std::vector<int64_t>{0, (int64_t{1} << 62) - 1}, &out)
                  .ok());
}

TEST(RunLengthTest, RoundTripsRandomLevels) {
  std::mt19937_64 gen(9);
  for (int trial = 0; trial < 50; ++trial) {
    std::vector<int64_t> items;
    int64_t v = static_cast<int64_t>(gen() % 2000) - 1000;
    const int runs = 1 + static_cast<int>(gen() % 60);
    for (int r = 0; r < runs; ++r) {
      const int length = 1 + static_cast<int>(gen() % 9);
      items.insert(items.end(), length, v);
      v += (gen() % 3 == 0) ? 1 : static_cast<int64_t>(gen() % 100000);
    }
    std::string bytes;
    ASSERT_TRUE(EncodeCompactorRunLength(items, &bytes).ok());
    std::vector<int64_t> decoded;
    ASSERT_TRUE(DecodeCompactorValues(bytes, kMaxRun, 1 << 20, &decoded).ok());
    EXPECT_EQ(decoded, items);
  }
}

TEST(RunLengthTest, LargeLengthChangesKeepTheirTopBits) {
  // A run-length change of 2^30 has a zigzag of 2^31: the tag bits must not
  // push it out. Decoding with a small maximum run shows the length that the
  // code unit carries.
  std::string bytes = Bytes({0x00});              // x0 = 0
  const uint64_t unit = (uint64_t{1} << 33) | 1;  // zigzag(2^30) << 2 | tag 1
  for (uint64_t u = unit;; u >>= 7) {
    if (u < 0x80) {
      bytes.push_back(static_cast<char>(u));
      break;
    }
    bytes.push_back(static_cast<char>((u & 0x7F) | 0x80));
  }
  std::vector<int64_t> items;
  const absl::Status status = DecodeCompactorValues(bytes, 100, 1000, &items);
  EXPECT_EQ(status.message(), "invalid length=1073741825 at position=1");
  EXPECT_THAT(items, IsEmpty());
}

TEST(RunLengthTest, DecoderRefusals) {
  const struct {
    std::string bytes;
    int32_t max_run;
    int64_t max_items;
    const char* message;
  } kCases[] = {
      {Bytes({0x03, 0x03}), kMaxRun, 100,
       "unrecognized code unit with tag=3 at position 1"},
      {Bytes({0x01, 0x05}), kMaxRun, 100, "invalid length=0 at position=1"},
      {Bytes({0x80}), kMaxRun, 100, "invalid varint64"},
      {Bytes({0x01, 0x80}), kMaxRun, 100, "invalid varint64"},
      {Bytes({0x01, 0x00}), kMaxRun, 100, "invalid varint32"},
      {Bytes({0x01, 0x00, 0xff, 0xff, 0xff, 0xff, 0x10}), kMaxRun, 100,
       "invalid varint32"},
      // A tag-1 payload of 2^32 does not fit a 32-bit zigzag.
      {Bytes({0x01, 0x81, 0x80, 0x80, 0x80, 0x40}), kMaxRun, 100,
       // The builder annotates the message with the streamed " tag=1".
       "value 4294967296 is out of bounds (position=1);  tag=1"},
      // Length 1 + 3 = 4 is above a maximum run of 3.
      {Bytes({0x01, 0x00, 0x06}), 3, 100, "invalid length=4 at position=1"},
      // Two steps of 2^62 - 1 wrap the value below the previous one.
      {Bytes({0x05, 0xfe, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0x01,
              0xfe, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0x01}),
       kMaxRun, 100, "elements not sorted starting from position=11"},
      // 1 + 2 + 2 items, but the state holds only 4 values.
      {Bytes({0x01, 0x00, 0x02, 0x06}), kMaxRun, 4,
       "more than 4 items at position=3"},
      {Bytes({0x01}), kMaxRun, 0, "more than 0 items at position=0"},
  };
  for (const auto& c : kCases) {
    std::vector<int64_t> items = {99};
    const absl::Status status =
        DecodeCompactorValues(c.bytes, c.max_run, c.max_items, &items);
    EXPECT_EQ(status.code(), absl::StatusCode::kInvalidArgument) << c.message;
    EXPECT_EQ(std::string(status.message()), c.message);
    EXPECT_THAT(items, ElementsAre(99));
  }
}

TEST(RunLengthTest, HostileRunsAreRefusedBeforeAnythingIsMade) {
  // Each unit asks for a run of the maximum length: a few bytes that would
  // stand for 2^31 items.
  std::string bytes = Bytes({0x00, 0x00});
  // zigzag(kMaxRun - 1) as a varint32 after a tag-0 unit of delta 0.
  uint32_t zz = static_cast<uint32_t>(kMaxRun - 1) << 1;
  while (zz >= 0x80) {
    bytes.push_back(static_cast<char>((zz & 0x7F) | 0x80));
    zz >>= 7;
  }
  bytes.push_back(static_cast<char>(zz));
  for (int i = 0; i < 100000; ++i) bytes += Bytes({0x06});  // delta 1, dL 0
  std::vector<int64_t> items;
  const absl::Status status =
      DecodeCompactorValues(bytes, kMaxRun, int64_t{1} << 24, &items);
  EXPECT_EQ(status.code(), absl::StatusCode::kInvalidArgument);
  EXPECT_THAT(std::string(status.message()),
              ::testing::StartsWith("more than 16777216"));
  EXPECT_THAT(items, IsEmpty());
  EXPECT_EQ(items.capacity(), 0u);
}

}  // namespace
}  // namespace internal
}  // namespace aggregation
}  // namespace sumora
