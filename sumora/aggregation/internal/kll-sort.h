// Ascending sort of a sketch level.
//
// Levels are sorted at every compaction and before they are written out, so
// this is on the path of every added value (amortized). What a level holds
// decides the method:
//  - a level above the bottom is the concatenation of the sorted halves that
//    compactions below appended, mostly one or two runs: it is checked, and
//    a few runs are merged;
//  - the bottom level holds values in arrival order: they are distributed
//    into about one bucket per item by their highest differing bits (so the
//    buckets follow the values' actual range, however narrow), then put in
//    order within the buckets. Large buckets (skewed data) are sorted by
//    comparison, so the worst case stays O(n log n).
#ifndef SUMORA_AGGREGATION_INTERNAL_KLL_SORT_H_
#define SUMORA_AGGREGATION_INTERNAL_KLL_SORT_H_

#include <cstddef>
#include <cstdint>
#include <vector>

namespace sumora {
namespace aggregation {
namespace internal {

// Sorts `items` ascending in signed order.
void SortLevel(std::vector<int64_t>& items);

// Up to this many sorted runs are merged rather than sorted afresh.
constexpr size_t kMaxMergedRuns = 4;

// Adds to starts[0, *runs) where the sorted runs of items[begin, end) begin
// (begin itself when the range is not empty). Returns false when that would
// make more than kMaxMergedRuns runs.
bool FindRuns(const int64_t* items, size_t begin, size_t end, size_t* starts,
              size_t* runs);

// Writes the items at positions `first`, `first` + 2, ... (`first` is 0 or
// 1) of `items` in ascending order to `out`, which has room for one item
// more than are written. `items` is left in an unspecified order; `scratch`
// is working storage that keeps its capacity from call to call.
//
// This is a compaction's sort and halving in one: when `items` is a few
// sorted runs, the last merge of the runs writes only the kept positions,
// so the level is never written out sorted in full.
void SortAndHalve(std::vector<int64_t>& items, int first, int64_t* out,
                  std::vector<int64_t>& scratch);

// The same for `items` that are the sorted runs starting at starts[0] = 0 <
// starts[1] < ... (`runs` of them, 1 to kMaxMergedRuns), found by FindRuns
// or known to the caller.
void HalveRuns(const std::vector<int64_t>& items, const size_t* starts,
               size_t runs, int first, int64_t* out,
               std::vector<int64_t>& scratch);

}  // namespace internal
}  // namespace aggregation
}  // namespace sumora

#endif  // SUMORA_AGGREGATION_INTERNAL_KLL_SORT_H_
