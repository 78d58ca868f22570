#include "sumora/aggregation/internal/kll-sort.h"

#include <algorithm>
#include <memory>

namespace sumora {
namespace aggregation {
namespace internal {
namespace {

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

// Merges the sorted runs a[0, na) and b[0, nb), n = na + nb items. Without
// kHalve the item at merged position p goes to out[p]. With kHalve only the
// positions `first`, `first` + 2, ... are kept, at out[0], out[1], ...; one
// slot past the kept items may be written.
//
// Merging is bound by mispredicted branches or, branch-free, by the latency
// of each step's loads: so the lower half is merged from the front and the
// upper half from the back, two independent branch-free chains in one loop.
// Each chain reads only the items it may take next, and the loop runs in
// stretches short enough that neither chain can run past a run's end; the
// last few steps of each chain are taken with bounds checks.
//
// Halving, the front chain writes position p to slot (p + 1 - first) / 2, so
// a kept position overwrites the dropped one before it; the back chain goes
// downwards and writes q to slot (q - first) / 2, so a kept position
// overwrites the dropped one after it. The two chains meet in one slot, set
// last from the two items at the meeting point.
template <bool kHalve>
void MergeRuns(const int64_t* a, size_t na, const int64_t* b, size_t nb,
               int first, int64_t* out) {
  const size_t n = na + nb;
  const size_t f = static_cast<size_t>(first);
  auto front_slot = [f](size_t p) { return kHalve ? (p + 1 - f) >> 1 : p; };
  auto back_slot = [f](size_t q) { return kHalve ? (q - f) >> 1 : q; };
  constexpr size_t kShortest = 16;
  size_t ia = 0;
  size_t ib = 0;
  size_t p = 0;  // next front position
  if (na < kShortest || nb < kShortest) {
    for (; p < n; ++p) {
      if (ib == nb || (ia < na && a[ia] <= b[ib])) {
        out[front_slot(p)] = a[ia++];
      } else {
        out[front_slot(p)] = b[ib++];
      }
    }
    return;
  }
  const size_t h = n / 2;  // front positions [0, h), back [h, n)
  size_t ra = na;          // items of a the back chain has not taken
  size_t rb = nb;
  size_t q = n;  // one above the next back position
  int64_t front_last = 0;
  int64_t back_last = 0;
  while (true) {
    // Each step also reads the item after each head, so one fewer step than
    // either run has left.
    const size_t m =
        std::min({h - p, q - h, na - ia - 1, nb - ib - 1, ra - 1, rb - 1});
    if (m < kShortest) break;
    // The heads stay in registers and the item behind each is loaded before
    // the comparison decides which head moves: a step waits on a compare
    // and a conditional move, not on a load whose address it just computed.
    int64_t x = a[ia];
    int64_t y = b[ib];
    int64_t u = a[ra - 1];
    int64_t w = b[rb - 1];
    for (size_t s = 0; s < m; ++s) {
      const bool take_b = y < x;
      front_last = take_b ? y : x;
      out[front_slot(p++)] = front_last;
      const int64_t x_next = a[ia + 1];
      const int64_t y_next = b[ib + 1];
      x = take_b ? x : x_next;
      y = take_b ? y_next : y;
      ia += !take_b;
      ib += take_b;
      const bool take_w = u < w;
      back_last = take_w ? w : u;
      out[back_slot(--q)] = back_last;
      const int64_t u_next = a[ra - 2];
      const int64_t w_next = b[rb - 2];
      u = take_w ? u : u_next;
      w = take_w ? w_next : w;
      ra -= !take_w;
      rb -= take_w;
    }
  }
  for (; p < h; ++p) {
    if (ib == nb || (ia < na && a[ia] <= b[ib])) {
      front_last = a[ia++];
    } else {
      front_last = b[ib++];
    }
    out[front_slot(p)] = front_last;
  }
  while (q > h) {
    if (rb == 0 || (ra > 0 && b[rb - 1] <= a[ra - 1])) {
      back_last = a[--ra];
    } else {
      back_last = b[--rb];
    }
    out[back_slot(--q)] = back_last;
  }
  if (kHalve) {
    // Position h - 1 (front) and position h (back) both went to this slot.
    out[(h - f) >> 1] = ((h - f) & 1) == 0 ? back_last : front_last;
  }
}

// Keeps the positions `first`, `first` + 2, ... of the sorted [in, in_end).
inline void Halve(const int64_t* in, const int64_t* in_end, int first,
                  int64_t* out) {
  for (const int64_t* p = in + first; p < in_end; p += 2) *out++ = *p;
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

bool FindRuns(const int64_t* items, size_t begin, size_t end, size_t* starts,
              size_t* runs) {
  if (begin == end) return true;
  if (*runs == kMaxMergedRuns) return false;
  starts[(*runs)++] = begin;
  // The branch is taken only at the few descents, and then mostly ends the
  // scan.
  for (size_t i = begin + 1; i < end; ++i) {
    if (items[i] < items[i - 1]) {
      if (*runs == kMaxMergedRuns) return false;
      starts[(*runs)++] = i;
    }
  }
  return true;
}

void SortAndHalve(std::vector<int64_t>& items, int first, int64_t* out,
                  std::vector<int64_t>& scratch) {
  const size_t n = items.size();
  size_t starts[kMaxMergedRuns];
  size_t runs = 0;
  if (n > 0 && FindRuns(items.data(), 0, n, starts, &runs)) {
    HalveRuns(items, starts, runs, first, out, scratch);
    return;
  }
  SortLevel(items);
  Halve(items.data(), items.data() + n, first, out);
}

void HalveRuns(const std::vector<int64_t>& items, const size_t* starts,
               size_t runs, int first, int64_t* out,
               std::vector<int64_t>& scratch) {
  const size_t n = items.size();
  if (n == 0) return;
  const int64_t* data = items.data();
  size_t bounds[kMaxMergedRuns + 1];
  std::copy(starts, starts + runs, bounds);
  bounds[runs] = n;
  if (runs == 1) {
    Halve(data, data + n, first, out);
    return;
  }
  // Two runs are merged straight into the kept positions. More are first
  // merged pairwise into `scratch` until two are left: the first two runs
  // into one, and a fourth with the third.
  if (runs == 2) {
    MergeRuns<true>(data, bounds[1], data + bounds[1], n - bounds[1], first,
                    out);
    return;
  }
  if (scratch.size() < n) scratch.resize(n);
  int64_t* s = scratch.data();
  MergeRuns<false>(data, bounds[1], data + bounds[1], bounds[2] - bounds[1], 0,
                   s);
  const int64_t* right = data + bounds[2];
  if (runs > 3) {
    MergeRuns<false>(data + bounds[2], bounds[3] - bounds[2], data + bounds[3],
                     n - bounds[3], 0, s + bounds[2]);
    right = s + bounds[2];
  }
  MergeRuns<true>(s, bounds[2], right, n - bounds[2], first, out);
}

}  // namespace internal
}  // namespace aggregation
}  // namespace sumora
