/*
 * Checks session ids, the rejection sampling behind them and the steady-clock arithmetic. Ids from
 * the real generator are tested only for length, letters and uniqueness, while RandomString runs
 * on ScriptedBits, whose fixed draws make both the text and the number of draws predictable. The
 * Session and SteadyTimePlus tests also use readings at the int64 limits, where plain integer
 * arithmetic would overflow.
 */
#include "metricsrecorder/session.h"

#include <cstdint>
#include <limits>
#include <set>
#include <thread>
#include <vector>

#include "gtest/gtest.h"

namespace orrery {
namespace games {
namespace metricsrecorder {
namespace {

// A bit generator that plays back fixed draws and counts them.
class ScriptedBits {
 public:
  using result_type = uint64_t;
  explicit ScriptedBits(std::vector<uint64_t> draws)
      : draws_(std::move(draws)) {}
  static constexpr result_type min() { return 0; }
  static constexpr result_type max() {
    return std::numeric_limits<uint64_t>::max();
  }
  result_type operator()() {
    // The script starts over when it runs out, so {0} supplies zeros for as long as the caller
    // draws. It must hold at least one value, or the modulo would divide by zero.
    uint64_t value = draws_[used_ % draws_.size()];
    ++used_;
    return value;
  }
  size_t used() const { return used_; }

 private:
  std::vector<uint64_t> draws_;
  size_t used_ = 0;
};

bool AllLowerCaseLetters(const std::string& s) {
  for (char c : s) {
    if (c < 'a' || c > 'z') return false;
  }
  return true;
}

TEST(SessionIdTest, IdsAre36LowerCaseLettersAndDiffer) {
  BaseSessionIdGenerator generator;
  std::set<std::string> ids;
  for (int i = 0; i < 100; ++i) {
    std::string id = generator.Generate();
    EXPECT_EQ(id.size(), 36u);
    EXPECT_TRUE(AllLowerCaseLetters(id)) << id;
    ids.insert(id);
  }
  // With 26^36 possible ids, a repeat among 100 uniform draws is practically impossible.
  EXPECT_EQ(ids.size(), 100u);
}

TEST(SessionIdTest, IdsFromManyThreads) {
  constexpr int kThreads = 8;
  // The outer vector has its full size before the threads start and each thread appends only to
  // its own slot, so the test needs no lock of its own.
  std::vector<std::vector<std::string>> ids(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&ids, t] {
      BaseSessionIdGenerator generator;
      for (int i = 0; i < 50; ++i) ids[t].push_back(generator.Generate());
    });
  }
  for (auto& thread : threads) thread.join();
  std::set<std::string> all;
  for (const auto& list : ids) {
    for (const std::string& id : list) {
      EXPECT_EQ(id.size(), 36u);
      EXPECT_TRUE(AllLowerCaseLetters(id));
      all.insert(id);
    }
  }
  EXPECT_EQ(all.size(), static_cast<size_t>(kThreads * 50));
}

TEST(RandomStringTest, GroupsOfBitsPickLettersOrAreRejected) {
  const absl::string_view kLetters = "abcdefghijklmnopqrstuvwxyz";
  // One draw: groups 25, 26 (rejected), 1, 31 (rejected), then zeros.
  const uint64_t mixed =
      25 | (uint64_t{26} << 5) | (uint64_t{1} << 10) | (uint64_t{31} << 15);
  // Groups of all ones (31) are all rejected; the top 4 bits are never used.
  const uint64_t rejected = 0x0FFFFFFFFFFFFFFF;
  // If the four leftover bits were read as a group, they would give 15, the letter p, and the
  // thirteenth letter would not need a second draw.
  const uint64_t top_bits_only = 0xF000000000000000;
  // Thirty-six zero groups take 36 / 12 = 3 draws, and 0b1101 in one-bit groups reads 1, 0, 1, 1
  // from the low end, giving yxyy. The draw count shows that a rejected group costs no new draw
  // while the current one still has groups left.
  struct Case {
    const char* name;
    std::vector<uint64_t> draws;
    size_t length;
    absl::string_view alphabet;
    std::string expected;
    size_t draws_used;
  } cases[] = {
      {"zero draws", {0}, 36, kLetters, std::string(36, 'a'), 3},
      {"rejection", {mixed, 0}, 5, kLetters, "zbaaa", 1},
      {"all groups rejected",
       {rejected, 0},
       12,
       kLetters,
       std::string(12, 'a'),
       2},
      {"top bits unused",
       {top_bits_only},
       13,
       kLetters,
       std::string(13, 'a'),
       2},
      {"stops mid draw", {0}, 1, kLetters, "a", 1},
      {"one-letter alphabet", {0}, 4, "q", "qqqq", 0},
      {"empty alphabet", {0}, 4, "", "", 0},
      {"two letters", {0b1101}, 4, "xy", "yxyy", 1},
  };
  for (const Case& c : cases) {
    ScriptedBits bits(c.draws);
    EXPECT_EQ(RandomString(c.length, c.alphabet, bits), c.expected) << c.name;
    EXPECT_EQ(bits.used(), c.draws_used) << c.name;
  }
}

TEST(SessionTest, Fields) {
  auto invariants = std::make_unique<orrery_corvane::SessionInvariants>();
  // Taken before the move so that identity can be compared afterwards: the session must hold and
  // release this very object, not a copy.
  orrery_corvane::SessionInvariants* raw = invariants.get();
  const absl::Time start = absl::FromUnixMicros(1700000000123456);
  Session session("some-id", start, 5000000, std::move(invariants));
  EXPECT_EQ(session.id(), "some-id");
  EXPECT_EQ(session.start_time(), start);
  EXPECT_EQ(session.steady_start_time(), 5000000);
  EXPECT_EQ(session.invariants(), raw);
  EXPECT_EQ(session.TimeSinceStart(6500000), absl::Microseconds(1500));
  EXPECT_EQ(session.TimeSinceStart(4999999), -absl::Nanoseconds(1));
  EXPECT_EQ(session.ReleaseInvariants().get(), raw);
  EXPECT_EQ(session.invariants(), nullptr);

  Session without("x", start, 0, nullptr);
  ASSERT_NE(without.invariants(), nullptr);
  EXPECT_EQ(without.invariants()->ByteSizeLong(), 0u);

  // The difference here is 2^64 - 1 nanoseconds, about twice what int64 holds, so the expected
  // value is built from durations too.
  Session extreme("y", start, std::numeric_limits<int64_t>::min(), nullptr);
  EXPECT_EQ(extreme.TimeSinceStart(std::numeric_limits<int64_t>::max()),
            absl::Nanoseconds(std::numeric_limits<int64_t>::max()) -
                absl::Nanoseconds(std::numeric_limits<int64_t>::min()));
}

TEST(SteadyTimePlusTest, SaturatesInsteadOfOverflowing) {
  constexpr int64_t kMax = std::numeric_limits<int64_t>::max();
  constexpr int64_t kMin = std::numeric_limits<int64_t>::min();
  // The cases pass the limits in both directions and include a fraction: half a nanosecond is
  // truncated to 0.
  struct Case {
    int64_t steady;
    absl::Duration d;
    int64_t expected;
  } cases[] = {
      {1000, absl::Microseconds(3), 4000},
      {1000, -absl::Nanoseconds(2000), -1000},
      {kMax, absl::Nanoseconds(1), kMax},
      {kMax - 5, absl::Hours(1), kMax},
      {kMin, -absl::Nanoseconds(1), kMin},
      {0, absl::InfiniteDuration(), kMax},
      {0, -absl::InfiniteDuration(), kMin},
      {0, absl::Nanoseconds(1) / 2, 0},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(SteadyTimePlus(c.steady, c.d), c.expected)
        << c.steady << " + " << c.d;
  }
}

}  // namespace
}  // namespace metricsrecorder
}  // namespace games
}  // namespace orrery
