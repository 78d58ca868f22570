// KLL quantile aggregator at the recorder's options (inv_eps 1000,
// inv_delta 100000, so k = 4096, packed encoding).
//
//   BM_Add/<pattern>        amortized ns per Add over a long stream
//   BM_MergeFull            merging one full sketch into another
//   BM_Serialize/<bits>,    a full state of random values below 2^bits;
//   BM_Decode/<bits>        counters state_bytes and items
//   BM_ReadIntoSketch       a full state's bytes parsed and merged into a
//                           fresh aggregator, ready to take values
//   BM_FloorMemcpyState     floor: copying the same state's bytes
//   BM_FloorStdMerge        floor: std::merge of two sorted arrays holding a
//                           full sketch's items each
//   BM_RankError/<n>        largest rank error over several seeds, read from
//                           the serialized state (counters max_rank_error and
//                           epsilon); one iteration each
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "benchmark/benchmark.h"
#include "sumora/aggregation/internal/kll-ranks.h"
#include "sumora/aggregation/internal/kll-state-codec.h"
#include "sumora/aggregation/public/kll-quantile.h"

namespace {

using Quantile =
    sumora::aggregation::KLLQuantile<int64_t,
                                     sumora::aggregation::DefaultOps<int64_t>>;
using sumora::aggregation::AggregatorStateProto;
using sumora::aggregation::KLLQuantileOptions;

constexpr int64_t kFullStream = 1000000;

std::unique_ptr<Quantile> Make() {
  return *Quantile::Create(KLLQuantileOptions());
}

enum Pattern { kRandom = 0, kSorted = 1, kDuplicates = 2 };

// A given pattern, size and seed yields the same values on each run, so figures from different
// runs rest on the same input.
std::vector<int64_t> Values(Pattern pattern, size_t n, uint64_t seed) {
  std::mt19937_64 gen(seed);
  std::vector<int64_t> values(n);
  switch (pattern) {
    case kRandom:
      // Dropping one of the 64 random bits leaves 63, so the cast cannot give a negative number.
      // Full and the probes of BM_RankError count on that.
      for (int64_t& v : values) v = static_cast<int64_t>(gen() >> 1);
      break;
    case kSorted:
      for (size_t i = 0; i < n; ++i) values[i] = static_cast<int64_t>(i);
      break;
    case kDuplicates: {
      // Sixteen distinct values, 0 to 15, so a long stream is nearly all repeats.
      std::uniform_int_distribution<int64_t> few(0, 15);
      for (int64_t& v : values) v = few(gen);
      break;
    }
  }
  return values;
}

// A sketch after a long stream of random values below 2^bits.
std::unique_ptr<Quantile> Full(uint64_t seed, int bits = 63) {
  auto q = Make();
  for (int64_t v : Values(kRandom, kFullStream, seed)) {
    // The right shift keeps the top `bits` of the 63 random bits: 63 shifts by 0 and changes
    // nothing, 16 shifts by 47 and leaves 0 to 65535. `bits` must not exceed 63, since a negative
    // shift is undefined.
    q->Add(static_cast<int64_t>(static_cast<uint64_t>(v) >> (63 - bits)));
  }
  return q;
}

void BM_Add(benchmark::State& state) {
  const auto pattern = static_cast<Pattern>(state.range(0));
  // The 4,194,304 values are made before the loop, so the timing covers Add and not the random
  // generator.
  const std::vector<int64_t> values = Values(pattern, 1 << 22, 1);
  auto q = Make();
  size_t i = 0;
  for (auto _ : state) {
    q->Add(values[i]);
    // The stream starts over at the end. For the sorted pattern this means one drop from the
    // largest value back to 0 every 4,194,304 adds.
    if (++i == values.size()) i = 0;
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_Add)
    ->Arg(kRandom)
    ->Arg(kSorted)
    ->Arg(kDuplicates)
    ->ArgName("random_sorted_dups");

void BM_MergeFull(benchmark::State& state) {
  // Seeds 2 and 3 give two sketches with different contents. BM_FloorStdMerge builds its arrays
  // from the same two seeds, so both benchmarks merge the same streams.
  const auto other = Full(2);
  AggregatorStateProto start;
  Full(3)->SerializeToProto(&start);
  for (auto _ : state) {
    // A merge changes its target, so each iteration needs a full one again. It is rebuilt from the
    // serialized `start` with the clock stopped, leaving just the second merge in the figure.
    state.PauseTiming();
    auto target = Make();
    target->MergeFromProto(start);
    state.ResumeTiming();
    benchmark::DoNotOptimize(target->MergeFromAggregator(*other));
  }
}
BENCHMARK(BM_MergeFull)->Unit(benchmark::kMicrosecond);

void BM_Serialize(benchmark::State& state) {
  auto q = Full(4, static_cast<int>(state.range(0)));
  AggregatorStateProto out;
  for (auto _ : state) {
    q->SerializeToProto(&out);
    benchmark::DoNotOptimize(out);
  }
  // Read after the loop, so the size is that of the last state written. Dividing it by `items`
  // gives the bytes spent per item at this value width.
  state.counters["state_bytes"] = static_cast<double>(out.ByteSizeLong());
  state.counters["items"] = static_cast<double>(q->sketch().num_items());
}
BENCHMARK(BM_Serialize)
    ->Arg(63)
    ->Arg(32)
    ->Arg(16)
    ->ArgName("bits")
    ->Unit(benchmark::kMicrosecond);

void BM_Decode(benchmark::State& state) {
  AggregatorStateProto in;
  Full(5, static_cast<int>(state.range(0)))->SerializeToProto(&in);
  for (auto _ : state) {
    // A new object per iteration, so the decoder cannot reuse storage from the round before and
    // its allocations are part of the time.
    sumora::aggregation::internal::DecodedKllState decoded;
    benchmark::DoNotOptimize(
        sumora::aggregation::internal::DecodeKllState(in, &decoded));
  }
  state.counters["state_bytes"] = static_cast<double>(in.ByteSizeLong());
}
BENCHMARK(BM_Decode)->Arg(63)->Arg(32)->ArgName("bits")->Unit(
    benchmark::kMicrosecond);

void BM_ReadIntoSketch(benchmark::State& state) {
  AggregatorStateProto full;
  Full(5)->SerializeToProto(&full);
  const std::string bytes = full.SerializeAsString();
  for (auto _ : state) {
    // Unlike in BM_MergeFull, nothing is paused here: parsing, creating the aggregator and merging
    // all count, as a reader of stored states pays for all three.
    AggregatorStateProto in;
    in.ParseFromString(bytes);
    auto q = Make();
    benchmark::DoNotOptimize(q->MergeFromProto(in));
  }
  state.counters["state_bytes"] = static_cast<double>(bytes.size());
}
BENCHMARK(BM_ReadIntoSketch)->Unit(benchmark::kMicrosecond);

void BM_FloorMemcpyState(benchmark::State& state) {
  AggregatorStateProto full;
  Full(5)->SerializeToProto(&full);
  const std::string bytes = full.SerializeAsString();
  // Sized before the loop, so the floor has no allocation in it.
  std::string copy(bytes.size(), '\0');
  for (auto _ : state) {
    std::memcpy(&copy[0], bytes.data(), bytes.size());
    // Together these two calls make the compiler assume that the copied bytes are read, otherwise
    // it could drop the memcpy.
    benchmark::DoNotOptimize(copy.data());
    benchmark::ClobberMemory();
  }
  state.counters["state_bytes"] = static_cast<double>(bytes.size());
}
BENCHMARK(BM_FloorMemcpyState)->Unit(benchmark::kMicrosecond);

void BM_FloorStdMerge(benchmark::State& state) {
  const auto first = Full(2);
  const auto second = Full(3);
  std::vector<int64_t> a, b;
  // The levels are simply joined and their weights ignored, since the floor needs just the number
  // of items. The joined array is not in order as a whole, and std::merge requires sorted input,
  // hence the sorts below.
  for (const auto& level : first->sketch().levels())
    a.insert(a.end(), level.begin(), level.end());
  for (const auto& level : second->sketch().levels())
    b.insert(b.end(), level.begin(), level.end());
  std::sort(a.begin(), a.end());
  std::sort(b.begin(), b.end());
  std::vector<int64_t> out(a.size() + b.size());
  for (auto _ : state) {
    std::merge(a.begin(), a.end(), b.begin(), b.end(), out.begin());
    benchmark::DoNotOptimize(out.data());
    benchmark::ClobberMemory();
  }
  // Counts the items of the first sketch alone; the merge writes those of both.
  state.counters["items"] = static_cast<double>(a.size());
}
BENCHMARK(BM_FloorStdMerge)->Unit(benchmark::kMicrosecond);

// The largest |estimated rank - true rank| / n over every value at which
// the estimate can change.
double MaxRankError(const std::vector<int64_t>& sorted,
                    const sumora::aggregation::internal::KllRanks& ranks,
                    const std::vector<int64_t>& probes) {
  const double n = static_cast<double>(sorted.size());
  const double total = static_cast<double>(ranks.total_weight());
  double worst = 0;
  for (int64_t x : probes) {
    // upper_bound counts the values not above x, so ties are included: for 1, 2, 2, 5 and x = 2
    // the true rank is 3, or 0.75 of n.
    const double truth = static_cast<double>(
        std::upper_bound(sorted.begin(), sorted.end(), x) - sorted.begin());
    const double estimate = static_cast<double>(ranks.RankOf(x));
    // Each rank is divided by its own total before comparing: an estimate of 760 out of 1000
    // against a truth of 0.75 is an error of 0.01.
    worst = std::max(worst, std::abs(estimate / total - truth / n));
  }
  return worst;
}

void BM_RankError(benchmark::State& state) {
  const int64_t n = state.range(0);
  // The 10,000,000 stream gets 3 seeds and the 1,000,000 stream 8, which keeps the longer run
  // affordable.
  const int seeds = n > kFullStream ? 3 : 8;
  double worst = 0;
  for (auto _ : state) {
    for (int seed = 1; seed <= seeds; ++seed) {
      std::vector<int64_t> values = Values(kRandom, n, 100 + seed);
      auto q = Make();
      for (int64_t v : values) q->Add(v);
      AggregatorStateProto out;
      q->SerializeToProto(&out);
      auto ranks = sumora::aggregation::internal::KllRanks::FromState(out);
      // Sorted only after the values were added, so the sketch sees them in random order while
      // MaxRankError gets the sorted array its binary search needs.
      std::sort(values.begin(), values.end());
      // The estimate steps at each item: probe every item and just below.
      sumora::aggregation::internal::DecodedKllState decoded;
      (void)sumora::aggregation::internal::DecodeKllState(out, &decoded);
      std::vector<int64_t> probes;
      for (const auto& level : decoded.levels) {
        for (int64_t v : level) {
          probes.push_back(v);
          // The items are not negative, so subtracting 1 cannot overflow; an item of 0 gives the
          // probe -1, below the whole stream.
          probes.push_back(v - 1);
        }
      }
      // The worst seed counts, not the average.
      worst = std::max(worst, MaxRankError(values, *ranks, probes));
    }
  }
  state.counters["max_rank_error"] = worst;
  // The bound to compare with, 1 / inv_eps = 0.001 at the default options.
  state.counters["epsilon"] = 1.0 / 1000;
  state.counters["seeds"] = seeds;
}
// One iteration already runs through all the seeds, so the time shown includes generating, sorting
// and probing and says little about the sketch's speed.
BENCHMARK(BM_RankError)
    ->Arg(1000000)
    ->Arg(10000000)
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
