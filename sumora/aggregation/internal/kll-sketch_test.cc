#include "sumora/aggregation/internal/kll-sketch.h"

#include <algorithm>
#include <cstdint>
#include <random>
#include <vector>

#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "sumora/aggregation/internal/kll-sort.h"
#include "sumora/aggregation/testing/scripted-bit-gen.h"

namespace sumora {
namespace aggregation {
namespace internal {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

KLLSketch MakeSketch(int32_t k, absl::BitGenRef gen) {
  KLLSketchOptions options;
  options.k = k;
  options.random_source = gen;
  absl::StatusOr<KLLSketch> sketch = KLLSketch::Create(options);
  EXPECT_TRUE(sketch.ok()) << sketch.status();
  return *std::move(sketch);
}

// The bookkeeping that every operation must leave consistent.
void ExpectConsistent(const KLLSketch& s) {
  int64_t items = 0;
  for (const auto& level : s.levels()) items += level.size();
  EXPECT_EQ(s.num_items(), items);
  EXPECT_EQ(s.item_bytes(), 8 * items);
  EXPECT_LT(s.num_items(), s.total_capacity());
  EXPECT_LE(s.levels().size(), static_cast<size_t>(kMaxCompactors));
  if (s.sampler() != nullptr) {
    EXPECT_GT(s.levels().size(),
              static_cast<size_t>(s.sampler()->log_capacity()));
    EXPECT_EQ(s.sampler()->capacity(),
              int64_t{1} << s.sampler()->log_capacity());
    EXPECT_GE(s.sampler()->sampled_weight(), 0);
    EXPECT_LT(s.sampler()->sampled_weight(), s.sampler()->capacity());
  }
  // With k unchanged, the running sum equals the capacities above the
  // sampler.
  int64_t capacity = 0;
  for (size_t i = 0; i < s.levels().size(); ++i)
    capacity += s.CapacityOfLevel(i);
  EXPECT_EQ(s.total_capacity(), capacity);
}

// The weight the sketch stands for.
int64_t Weight(const KLLSketch& s) {
  int64_t w = 0;
  for (size_t i = 0; i < s.levels().size(); ++i) {
    w += static_cast<int64_t>(s.levels()[i].size()) << i;
  }
  if (s.sampler() != nullptr) w += s.sampler()->sampled_weight();
  return w;
}

TEST(KllSketchTest, StartsWithOneEmptyLevel) {
  ScriptedBitGen gen;
  KLLSketch s = MakeSketch(4096, gen);
  EXPECT_EQ(s.levels().size(), 1u);
  EXPECT_EQ(s.total_capacity(), 4096);
  EXPECT_EQ(s.num_items(), 0);
  EXPECT_EQ(s.sampler(), nullptr);
  EXPECT_FALSE(s.owns_generator());

  KLLSketchOptions own;
  own.k = 10;
  absl::StatusOr<KLLSketch> owning = KLLSketch::Create(own);
  ASSERT_TRUE(owning.ok());
  EXPECT_TRUE(owning->owns_generator());
}

TEST(KllSketchTest, CreateRefusesBadOptions) {
  KLLSketchOptions options;
  options.k = 2;
  absl::StatusOr<KLLSketch> s = KLLSketch::Create(options);
  ASSERT_FALSE(s.ok());
  EXPECT_EQ(s.status().message(),
            "Provided k:2 but k needs to be >= 3 and <= 536870908.");
}

TEST(KllSketchTest, HalvingKeepsOddOrEvenPositionsByCoin) {
  for (uint64_t coin : {1, 0}) {
    ScriptedBitGen gen({coin});
    KLLSketch s = MakeSketch(10, gen);
    for (int64_t v : {3, 1, 2}) ASSERT_TRUE(s.Add(v).ok());
    s.AddLevel();
    s.HalveIntoNextLevel(0);
    EXPECT_THAT(s.levels()[0], IsEmpty());
    if (coin == 1) {
      EXPECT_THAT(s.levels()[1], ElementsAre(2));
      EXPECT_EQ(s.num_items(), 1);
    } else {
      EXPECT_THAT(s.levels()[1], ElementsAre(1, 3));
      EXPECT_EQ(s.num_items(), 2);
    }
    EXPECT_EQ(s.item_bytes(), 8 * s.num_items());
  }
}

TEST(KllSketchTest, FirstCompactionOfTheRecordersSketch) {
  ScriptedBitGen gen({1});
  KLLSketch s = MakeSketch(4096, gen);
  for (int64_t v = 4095; v >= 1; --v) ASSERT_TRUE(s.Add(v).ok());
  EXPECT_EQ(s.levels().size(), 1u);
  EXPECT_EQ(s.levels()[0].size(), 4095u);
  EXPECT_EQ(gen.calls(), 0u);
  ASSERT_TRUE(s.Add(0).ok());
  ASSERT_EQ(s.levels().size(), 2u);
  EXPECT_THAT(s.levels()[0], IsEmpty());
  ASSERT_EQ(s.levels()[1].size(), 2048u);
  // Coin 1 keeps the odd positions of 0..4095.
  for (size_t j = 0; j < 2048; ++j) EXPECT_EQ(s.levels()[1][j], 2 * j + 1);
  EXPECT_EQ(s.total_capacity(), 4096 + 2731);
  EXPECT_EQ(gen.calls(), 1u);
  ExpectConsistent(s);
}

TEST(KllSketchTest, WeightedAddFillsTheLevelsOfTheWeightsBits) {
  ScriptedBitGen gen;
  KLLSketch s = MakeSketch(4096, gen);
  ASSERT_TRUE(s.AddWithWeight(9, 5).ok());
  ASSERT_EQ(s.levels().size(), 3u);
  EXPECT_THAT(s.levels()[0], ElementsAre(9));
  EXPECT_THAT(s.levels()[1], IsEmpty());
  EXPECT_THAT(s.levels()[2], ElementsAre(9));
  EXPECT_EQ(s.num_items(), 2);
  ASSERT_TRUE(s.AddWithWeight(9, 0).ok());
  ASSERT_TRUE(s.AddWithWeight(9, -4).ok());
  EXPECT_EQ(s.num_items(), 2);
}

TEST(KllSketchTest, SmallKGrowsASampler) {
  std::mt19937_64 gen(7);
  KLLSketch s = MakeSketch(3, gen);
  for (int64_t v = 0; v < 10000; ++v) {
    ASSERT_TRUE(s.Add(v).ok());
    if (v % 97 == 0) ExpectConsistent(s);
  }
  ASSERT_NE(s.sampler(), nullptr);
  EXPECT_GE(s.sampler()->log_capacity(), 10);
  ExpectConsistent(s);
}

TEST(KllSketchTest, SamplerFlushesOnceWhenTheWeightFillsTheRoom) {
  std::mt19937_64 gen(1);
  KLLSketch s = MakeSketch(3, gen);
  while (s.sampler() == nullptr) ASSERT_TRUE(s.Add(1).ok());
  // Leave the sampler holding some weight.
  while (s.sampler()->sampled_weight() == 0) ASSERT_TRUE(s.Add(1).ok());
  const int64_t room = s.sampler()->capacity() - s.sampler()->sampled_weight();
  const int32_t level = s.sampler()->log_capacity();
  const size_t before = s.levels()[level].size();
  ASSERT_TRUE(s.AddToSampler(5, room).ok());
  EXPECT_EQ(s.sampler()->sampled_weight(), 0);
  // One flushed item, unless its level was compacted by that flush.
  EXPECT_TRUE(s.levels()[level].size() == before + 1 ||
              s.levels()[level].empty());
  ExpectConsistent(s);
}

TEST(KllSketchTest, SamplerDrawsDecideTheSampledItem) {
  // k = 3 makes a sampler at the first compaction of 3 items: coin 1 keeps
  // the middle one; the second coin halves the then empty level 0.
  ScriptedBitGen gen({1, 0});
  KLLSketch s = MakeSketch(3, gen);
  for (int64_t v : {1, 2, 3}) ASSERT_TRUE(s.Add(v).ok());
  ASSERT_NE(s.sampler(), nullptr);
  ASSERT_EQ(s.sampler()->capacity(), 2);
  EXPECT_EQ(gen.remaining(), 0u);
  ASSERT_THAT(s.levels()[1], ElementsAre(2));
  // First item: r in [0, 1) is always 0, so it is sampled.
  gen.Append(ScriptedBitGen::DrawBits(0, 1));
  ASSERT_TRUE(s.Add(40).ok());
  EXPECT_EQ(s.sampler()->sampled_item(), 40);
  EXPECT_EQ(s.sampler()->sampled_weight(), 1);
  // Second item: r in [0, 2) = 1 keeps the first; the block is full and is
  // flushed into level 1.
  gen.Append(ScriptedBitGen::DrawBits(1, 2));
  const size_t before = s.levels()[1].size();
  ASSERT_TRUE(s.Add(50).ok());
  EXPECT_EQ(s.sampler()->sampled_weight(), 0);
  EXPECT_EQ(before, 1u);
  EXPECT_THAT(s.levels()[1], ElementsAre(2, 40));
}

TEST(KllSketchTest, MergeKeepsTheWeightAndTheInvariants) {
  std::mt19937_64 gen(3);
  KLLSketch a = MakeSketch(200, gen);
  KLLSketch b = MakeSketch(100, gen);
  for (int64_t v = 0; v < 5000; ++v) ASSERT_TRUE(a.Add(v).ok());
  for (int64_t v = 0; v < 7000; ++v) ASSERT_TRUE(b.Add(-v).ok());
  ASSERT_TRUE(a.MergeSketches(b).ok());
  EXPECT_EQ(a.k(), 100);  // the smaller k of a sketch with several levels
  EXPECT_LT(a.num_items(), a.total_capacity());
  // Halving keeps the weight only on average: allow a little drift.
  EXPECT_NEAR(static_cast<double>(Weight(a)), 12000.0, 1200.0);
}

TEST(KllSketchTest, MergeIntoItselfDoublesTheWeight) {
  std::mt19937_64 gen(5);
  KLLSketch s = MakeSketch(50, gen);
  for (int64_t v = 0; v < 30; ++v) ASSERT_TRUE(s.Add(v).ok());
  ASSERT_EQ(s.levels().size(), 1u);  // below the first compaction
  ASSERT_TRUE(s.MergeSketches(s).ok());
  // 60 items at level 0 pass k: halved (evenly) into 30 of weight 2.
  EXPECT_EQ(Weight(s), 60);
  EXPECT_EQ(s.levels().size(), 2u);
  ExpectConsistent(s);
}

// Each level's items in order, whatever order the level holds them in.
std::vector<std::vector<int64_t>> SortedLevels(const KLLSketch& s) {
  std::vector<std::vector<int64_t>> levels = s.levels();
  for (auto& level : levels) std::sort(level.begin(), level.end());
  return levels;
}

// A compaction merges the runs the sketch has recorded for a level instead
// of scanning it. Whatever the record holds (kept halves, merged levels,
// items added one by one or weighted between them, levels sorted in place
// as the writer does), a sketch that forgets its record before every step,
// and so scans every level it compacts, must keep exactly the same items
// with the same coins.
TEST(KllSketchTest, RecordedRunsKeepWhatAScanKeeps) {
  const struct {
    const char* name;
    int32_t k;
    int32_t other_k;
    bool weighted;
    bool sort_in_place;
  } kCases[] = {
      {"plain adds and merges", 200, 200, false, false},
      {"weighted adds between merges", 200, 200, true, false},
      {"levels sorted in place", 300, 200, false, true},
      {"a smaller k merged in", 400, 60, true, true},
      {"tiny k with a sampler", 8, 5, true, false},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    std::mt19937_64 values(7);
    std::mt19937_64 coins_kept(21);
    std::mt19937_64 coins_forgetful(21);
    std::mt19937_64 coins_other(22);
    KLLSketch kept = MakeSketch(c.k, coins_kept);
    KLLSketch forgetful = MakeSketch(c.k, coins_forgetful);
    auto forget = [&forgetful] { forgetful.Restore(forgetful.Save()); };
    for (int round = 0; round < 6; ++round) {
      SCOPED_TRACE(round);
      // Random, ascending, descending and repeated values by turns.
      std::vector<int64_t> batch(1500 + 700 * round);
      for (size_t i = 0; i < batch.size(); ++i) {
        const int64_t r = static_cast<int64_t>(values() >> 1);
        switch (round % 4) {
          case 0:
            batch[i] = r;
            break;
          case 1:
            batch[i] = static_cast<int64_t>(i);
            break;
          case 2:
            batch[i] = -static_cast<int64_t>(i);
            break;
          default:
            batch[i] = r % 5;
            break;
        }
      }
      forget();
      for (int64_t v : batch) {
        ASSERT_TRUE(kept.Add(v).ok());
        ASSERT_TRUE(forgetful.Add(v).ok());
      }
      if (c.weighted) {
        forget();
        for (int64_t w : {2, 3, 5, 8, 13}) {
          const int64_t v = static_cast<int64_t>(values() % 1000);
          ASSERT_TRUE(kept.AddWithWeight(v, w).ok());
          ASSERT_TRUE(forgetful.AddWithWeight(v, w).ok());
        }
      }
      if (c.sort_in_place) {
        for (auto& level : kept.mutable_levels()) SortLevel(level);
      }
      KLLSketch other = MakeSketch(c.other_k, coins_other);
      for (int i = 0; i < 3000; ++i) {
        ASSERT_TRUE(other.Add(static_cast<int64_t>(values() >> 1)).ok());
      }
      KLLSketch other_forgotten = MakeSketch(c.other_k, coins_other);
      other_forgotten.Restore(other.Save());
      forget();
      ASSERT_TRUE(kept.MergeSketches(other).ok());
      ASSERT_TRUE(forgetful.MergeSketches(other_forgotten).ok());
      ASSERT_EQ(SortedLevels(kept), SortedLevels(forgetful));
      EXPECT_EQ(kept.num_items(), forgetful.num_items());
      ExpectConsistent(kept);
    }
  }
}

TEST(KllSketchTest, SamplerGrowthPastTheLastLevelIsRefusedBeforeItHappens) {
  ScriptedBitGen gen;
  KLLSketch s = MakeSketch(4096, gen);
  ASSERT_TRUE(s.Add(1).ok());
  const absl::Status status = s.GrowSamplerTo(62);
  EXPECT_EQ(status.code(), absl::StatusCode::kOutOfRange);
  EXPECT_EQ(status.message(),
            "Exceeded capacity of the KLL aggregator: the resulting sketch "
            "would have 63 compactors but at most 62 are allowed.");
  EXPECT_EQ(s.levels().size(), 1u);
  EXPECT_EQ(s.sampler(), nullptr);
  EXPECT_EQ(s.num_items(), 1);
  ASSERT_TRUE(s.GrowSamplerTo(61).ok());
  EXPECT_EQ(s.levels().size(), 62u);
  EXPECT_EQ(s.sampler()->log_capacity(), 61);
}

TEST(KllSketchTest, WeightBeyondTheLastLevelIsRefusedBeforeItIsAdded) {
  ScriptedBitGen gen;
  KLLSketch s = MakeSketch(4096, gen);
  const absl::Status status = s.AddWithWeight(1, int64_t{1} << 62);
  EXPECT_EQ(status.code(), absl::StatusCode::kOutOfRange);
  EXPECT_EQ(s.levels().size(), 1u);
  EXPECT_EQ(s.num_items(), 0);
  ASSERT_TRUE(s.AddWithWeight(1, int64_t{1} << 61).ok());
  EXPECT_EQ(s.levels().size(), 62u);
}

TEST(KllSketchTest, RefusedCompactionsNeverGrowPastTheLastLevel) {
  // k = 3 keeps only the top level above the sampler. Items merged into the
  // top level of a sketch with the most levels need one more level: that is
  // refused every time, before the level (and a larger sampler) exists, also
  // once the top level is full and nothing more is merged.
  std::mt19937_64 gen(9);
  KLLSketch s = MakeSketch(3, gen);
  ASSERT_TRUE(s.GrowSamplerTo(61).ok());
  for (int round = 0; round < 6; ++round) {
    SCOPED_TRACE(round);
    std::vector<KLLSketch::Level> levels(62);
    if (round < 4) levels[61] = {1, 2, 3, 4, 5, 6};
    const absl::Status status = s.AppendCompactors(levels);
    EXPECT_EQ(status.code(), absl::StatusCode::kOutOfRange);
    EXPECT_EQ(status.message(),
              "Exceeded capacity of the KLL aggregator: the resulting sketch "
              "would have 63 compactors but at most 62 are allowed.");
    EXPECT_EQ(s.levels().size(), 62u);
    EXPECT_EQ(s.sampler()->log_capacity(), 61);
  }
}

TEST(KllSketchTest, AppendingTooManyLevelsIsRefused) {
  ScriptedBitGen gen;
  KLLSketch s = MakeSketch(4096, gen);
  std::vector<KLLSketch::Level> levels(63);
  EXPECT_EQ(s.AppendCompactors(levels).code(), absl::StatusCode::kOutOfRange);
  EXPECT_EQ(s.levels().size(), 1u);
}

TEST(KllSketchTest, CheckpointRestoresEverything) {
  std::mt19937_64 gen(11);
  KLLSketch s = MakeSketch(3, gen);
  for (int64_t v = 0; v < 100; ++v) ASSERT_TRUE(s.Add(v).ok());
  KLLSketch::Checkpoint saved = s.Save();
  const auto levels = s.levels();
  const int64_t sampled = s.sampler()->sampled_weight();
  for (int64_t v = 0; v < 1000; ++v) ASSERT_TRUE(s.Add(v).ok());
  s.Restore(std::move(saved));
  EXPECT_EQ(s.levels(), levels);
  EXPECT_EQ(s.sampler()->sampled_weight(), sampled);
  // The restored sampler flushes into this sketch.
  for (int64_t v = 0; v < 100; ++v) ASSERT_TRUE(s.Add(v).ok());
  ExpectConsistent(s);
}

TEST(KllSketchTest, ResetStartsOver) {
  std::mt19937_64 gen(2);
  KLLSketch s = MakeSketch(3, gen);
  for (int64_t v = 0; v < 100; ++v) ASSERT_TRUE(s.Add(v).ok());
  s.Reset();
  EXPECT_EQ(s.levels().size(), 1u);
  EXPECT_EQ(s.num_items(), 0);
  EXPECT_EQ(s.item_bytes(), 0);
  EXPECT_EQ(s.total_capacity(), 3);
  EXPECT_EQ(s.sampler(), nullptr);
}

TEST(KllSketchTest, MoveKeepsTheSamplerPointingAtItsSketch) {
  std::mt19937_64 gen(4);
  KLLSketch s = MakeSketch(3, gen);
  for (int64_t v = 0; v < 50; ++v) ASSERT_TRUE(s.Add(v).ok());
  KLLSketch moved = std::move(s);
  for (int64_t v = 0; v < 500; ++v) ASSERT_TRUE(moved.Add(v).ok());
  ExpectConsistent(moved);
}

}  // namespace
}  // namespace internal
}  // namespace aggregation
}  // namespace sumora
