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

#include <cstdint>
#include <vector>

namespace sumora {
namespace aggregation {
namespace internal {

// Sorts `items` ascending in signed order.
void SortLevel(std::vector<int64_t>& items);

}  // namespace internal
}  // namespace aggregation
}  // namespace sumora

#endif  // SUMORA_AGGREGATION_INTERNAL_KLL_SORT_H_
