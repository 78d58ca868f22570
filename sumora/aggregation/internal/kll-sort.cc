#include "sumora/aggregation/internal/kll-sort.h"

#include <algorithm>
#include <memory>

namespace sumora {
namespace aggregation {
namespace internal {
namespace {

// Up to this many sorted runs are merged rather than sorted afresh.
constexpr size_t kMaxMergedRuns = 4;
// Below this many items a comparison sort beats the bucket passes.
constexpr size_t kBucketThreshold = 64;
// Buckets larger than this are sorted by comparison, not by insertion.
constexpr uint32_t kInsertionLimit = 16;
constexpr int kMaxBucketBits = 12;

// Flipping the sign bit maps signed order onto unsigned order.
inline uint64_t Key(int64_t v) {
  return static_cast<uint64_t>(v) ^ (uint64_t{1} << 63);
}

void InsertionSort(int64_t* first, int64_t* last) {
  for (int64_t* i = first + 1; i < last; ++i) {
    const int64_t v = *i;
    int64_t* j = i;
    while (j > first && v < j[-1]) {
      *j = j[-1];
      --j;
    }
    *j = v;
  }
}

void BucketSort(std::vector<int64_t>& items, uint64_t lo, uint64_t hi) {
  const size_t n = items.size();
  // Every key shares the bits above the highest bit where lo and hi differ.
  const int top = 63 - __builtin_clzll(lo ^ hi);
  int bits = 64 - __builtin_clzll(static_cast<uint64_t>(n));  // about n
  bits = std::min({bits, kMaxBucketBits, top + 1});
  const int shift = top + 1 - bits;
  const size_t buckets = size_t{1} << bits;
  const uint64_t mask = buckets - 1;

  std::unique_ptr<uint32_t[]> start(new uint32_t[buckets + 1]());
  for (int64_t v : items) ++start[((Key(v) >> shift) & mask) + 1];
  for (size_t b = 0; b < buckets; ++b) start[b + 1] += start[b];

  std::unique_ptr<int64_t[]> sorted(new int64_t[n]);
  {
    std::unique_ptr<uint32_t[]> next(new uint32_t[buckets]);
    std::copy(start.get(), start.get() + buckets, next.get());
    for (int64_t v : items) sorted[next[(Key(v) >> shift) & mask]++] = v;
  }
  // With no bits below the bucket bits, each bucket holds one value.
  if (shift > 0) {
    for (size_t b = 0; b < buckets; ++b) {
      if (start[b + 1] - start[b] > kInsertionLimit) {
        std::sort(sorted.get() + start[b], sorted.get() + start[b + 1]);
      }
    }
    // The rest is out of order only within small buckets.
    InsertionSort(sorted.get(), sorted.get() + n);
  }
  std::copy(sorted.get(), sorted.get() + n, items.begin());
}

}  // namespace

void SortLevel(std::vector<int64_t>& items) {
  const size_t n = items.size();
  if (n < 2) return;
  // Levels are often sorted already (every level is sorted before it is
  // written out): the first pass only counts the runs, branch-free.
  size_t descents = 0;
  for (size_t i = 1; i < n; ++i) descents += items[i] < items[i - 1];
  if (descents == 0) return;
  if (descents < kMaxMergedRuns) {
    // The runs are merged pairwise into a second buffer with a plain
    // forward merge, and the buffers swapped: nothing is merged in place or
    // copied back.
    size_t bounds[kMaxMergedRuns + 1];
    size_t runs = 0;
    for (size_t i = 1; i < n; ++i) {
      if (items[i] < items[i - 1]) bounds[runs++] = i;
    }
    bounds[runs] = n;
    std::vector<int64_t> merged(n);
    size_t sorted_end = bounds[0];  // items[0, sorted_end) is in order
    for (size_t r = 1; r <= runs; ++r) {
      const size_t run_end = bounds[r];
      std::merge(items.begin(), items.begin() + sorted_end,
                 items.begin() + sorted_end, items.begin() + run_end,
                 merged.begin());
      std::copy(items.begin() + run_end, items.end(), merged.begin() + run_end);
      items.swap(merged);
      sorted_end = run_end;
    }
    return;
  }
  // 32-bit bucket offsets: larger levels are sorted by comparison.
  if (n < kBucketThreshold || n > UINT32_MAX) {
    std::sort(items.begin(), items.end());
    return;
  }
  uint64_t lo = Key(items[0]);
  uint64_t hi = lo;
  for (size_t i = 1; i < n; ++i) {
    const uint64_t key = Key(items[i]);
    lo = std::min(lo, key);
    hi = std::max(hi, key);
  }
  BucketSort(items, lo, hi);
}

}  // namespace internal
}  // namespace aggregation
}  // namespace sumora
