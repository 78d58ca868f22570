// The compactor stack of the KLL quantile sketch over int64 values.
//
// Items sit in levels; an item in level i stands for 2^i input values. With
// n levels, level i has depth n - 1 - i and capacity ceil(k * (2/3)^depth),
// so capacities shrink by 2/3 from the top level (capacity k) down. Items are
// appended unsorted. Once the sketch holds as many items as the capacities
// add up to, full levels are compacted: a level is sorted and every other
// item, chosen by one fair coin, moves up a level while the rest are dropped.
// A compaction of the top level first adds a new top level.
//
// Where a level's capacity would fall below 3 the level is replaced by a
// sampler: a sampler of log capacity L stands for the L lowest levels and
// keeps one item, chosen with probability proportional to weight, out of
// every block of 2^L weight, which it then files into level L.
//
// Invariants kept here:
//  - total_capacity_ is the sum of the capacities of the levels above the
//    sampler, kept incrementally by AddLevel and GrowSampler, and taken
//    afresh when a merge lowers k;
//  - num_items_ counts the items of all levels; item_bytes_ is 8 per item;
//  - with a sampler of log capacity L there are at least L + 1 levels, and
//    levels below L only hold items that a merge appended;
//  - there are never more than kMaxCompactors levels: a step that would
//    need one more is refused before it is taken, so the sampler's log
//    capacity stays below kMaxCompactors and its capacity fits int64;
//  - after every operation that succeeded, num_items_ < total_capacity_.
//
// The random source is the caller's generator or one the sketch owns. Coins
// are uniform draws in [0, 2); the sampler draws 64-bit uniform integers.
#ifndef SUMORA_AGGREGATION_INTERNAL_KLL_SKETCH_H_
#define SUMORA_AGGREGATION_INTERNAL_KLL_SKETCH_H_

#include <cstdint>
#include <memory>
#include <vector>

#include "absl/random/bit_gen_ref.h"
#include "absl/random/random.h"
#include "absl/status/status.h"
#include "absl/status/statusor.h"
#include "absl/types/optional.h"
#include "sumora/aggregation/internal/kll-k.h"
#include "sumora/aggregation/public/default-ops.h"

namespace sumora {
namespace aggregation {
namespace internal {

struct KLLSketchOptions {
  int64_t inv_eps = 1000;
  int64_t inv_delta = 100000;
  int32_t k = 0;
  bool k_from_inv_eps_only = false;
  DefaultOps<int64_t> ops;
  absl::optional<absl::BitGenRef> random_source;
};

class KLLSketch;

// Stands for the lowest log_capacity() levels of its sketch.
class KLLSampler {
 public:
  explicit KLLSampler(KLLSketch* sketch) : sketch_(sketch) {}

  // Adds one item of weight 1.
  absl::Status Add(int64_t item);
  // Adds an item of weight `weight`; each filled block of capacity() weight
  // is flushed into the sketch. A weight below 1 adds nothing.
  absl::Status AddWithWeight(int64_t item, int64_t weight);
  // Files the sampled item with the gathered weight into the sketch.
  absl::Status Flush();

  int64_t sampled_item() const { return sampled_item_; }
  int64_t sampled_weight() const { return sampled_weight_; }
  int64_t capacity() const { return capacity_; }
  int32_t log_capacity() const { return log_capacity_; }

 private:
  friend class KLLSketch;

  void Double() {
    capacity_ *= 2;
    ++log_capacity_;
  }

  int64_t sampled_item_ = 0;
  int64_t sampled_weight_ = 0;  // 0 to capacity_
  int64_t capacity_ = 2;        // 2^log_capacity_
  int32_t log_capacity_ = 1;
  KLLSketch* sketch_;
  DefaultOps<int64_t> ops_;
};

class KLLSketch {
 public:
  using Level = std::vector<int64_t>;

  // What the sketch knows of the order within a level: the pieces appended
  // whole since the level was last emptied (a compaction's kept half, a
  // merged sketch's level or part of it), each known to be sorted or not.
  // Items appended one by one are not recorded; they are the items past
  // `end`, or a piece not known sorted once a recorded piece follows them.
  // Sorting a whole level in place keeps every sorted piece sorted, so the
  // record stays true. A compaction scans only the pieces not known sorted
  // for their runs.
  struct LevelRuns {
    static constexpr size_t kMaxPieces = 8;
    size_t starts[kMaxPieces];
    bool sorted[kMaxPieces];
    size_t pieces = 0;
    size_t end = 0;         // the pieces cover [0, end)
    bool overflow = false;  // more pieces than recorded: scan all
  };

  // Derives k and makes a sketch with one empty level.
  static absl::StatusOr<KLLSketch> Create(const KLLSketchOptions& options);

  KLLSketch(KLLSketch&& other) noexcept;
  KLLSketch& operator=(KLLSketch&& other) noexcept;
  KLLSketch(const KLLSketch&) = delete;
  KLLSketch& operator=(const KLLSketch&) = delete;

  // Drops every item, level and the sampler and starts again with one empty
  // level. k, inv_eps and the random source stay.
  void Reset();

  // Adds one item of weight 1.
  absl::Status Add(int64_t item) {
    if (sampler_ != nullptr) return sampler_->Add(item);
    levels_[0].push_back(item);
    ++num_items_;
    item_bytes_ += sizeof(int64_t);
    if (num_items_ < total_capacity_) return absl::OkStatus();
    return CompactAll();
  }

  // Adds an item as if it had been added `weight` times: the weight's bits
  // above the sampler go into the matching levels, the rest into the
  // sampler. Refused before anything changes when the weight would need more
  // levels than a sketch may have.
  absl::Status AddWithWeight(int64_t item, int64_t weight);

  // Merges another sketch (which may be this one).
  absl::Status MergeSketches(const KLLSketch& other);

  // Appends `levels` (level 0 first) to this sketch's levels and compacts.
  // Refused before anything changes when there are more than
  // kMaxCompactors of them.
  // `runs`, when given, is what the sketch that holds `levels` knows of
  // their order.
  absl::Status AppendCompactors(const std::vector<Level>& levels,
                                const std::vector<LevelRuns>* runs = nullptr);

  // Grows the sampler until it stands for at least `log_capacity` levels.
  // Refused before anything changes when that needs more levels than a
  // sketch may have.
  absl::Status GrowSamplerTo(int32_t log_capacity);

  // Adds a weighted item to the sampler, which must exist.
  absl::Status AddToSampler(int64_t item, int64_t weight) {
    return sampler_->AddWithWeight(item, weight);
  }

  // Lowers inv_eps and k to those of a merged sketch with more than one
  // level. A lower k shrinks the capacities (levels that fall to 2 or less
  // join the sampler); the next CompactAll fits the items to them.
  void LowerPrecisionTo(int64_t inv_eps, int32_t k);

  // Compacts full levels until the items fit the capacities.
  absl::Status CompactAll();

  // Everything that changes when items are added or merged, so that a
  // merge that fails half-way can be undone.
  struct Checkpoint {
    std::vector<Level> levels;
    int64_t inv_eps;
    int32_t k;
    int64_t total_capacity;
    int64_t num_items;
    int64_t item_bytes;
    bool has_sampler;
    KLLSampler sampler{nullptr};
  };
  Checkpoint Save() const;
  void Restore(Checkpoint checkpoint);

  const std::vector<Level>& levels() const { return levels_; }
  // For sorting levels in place before they are written out.
  std::vector<Level>& mutable_levels() { return levels_; }
  int64_t inv_eps() const { return inv_eps_; }
  int32_t k() const { return k_; }
  int64_t total_capacity() const { return total_capacity_; }
  int64_t num_items() const { return num_items_; }
  int64_t item_bytes() const { return item_bytes_; }
  const KLLSampler* sampler() const { return sampler_.get(); }
  bool owns_generator() const { return owned_generator_ != nullptr; }

  // Bytes reserved beyond the object itself: level headers, item slots,
  // the sampler and an owned generator.
  int64_t HeapMemoryUsage() const;

  // Capacity of level `i` at its current depth: 0 in the sampler's zone.
  int64_t CapacityOfLevel(size_t i) const;

  // The structural steps of the sketch, for the aggregator and tests.
  void AddLevel();
  void GrowSampler();
  void CompactLevel(size_t i);
  void HalveIntoNextLevel(size_t i);

 private:
  friend class KLLSampler;

  KLLSketch(int64_t inv_eps, int32_t k, DefaultOps<int64_t> ops,
            absl::optional<absl::BitGenRef> random_source);

  // Records that items [start, stop) of level `i` were appended whole.
  void RecordPiece(size_t i, size_t start, size_t stop, bool sorted);
  // Finds the sorted runs of level `i` from its record, scanning what is not
  // known sorted. False when there are more than kMaxMergedRuns.
  bool RunsOfLevel(size_t i, size_t* starts, size_t* runs) const;

  void AppendItem(size_t level, int64_t item) {
    levels_[level].push_back(item);
    ++num_items_;
    item_bytes_ += sizeof(int64_t);
  }

  std::vector<Level> levels_;
  std::vector<LevelRuns> runs_;  // one per level
  int64_t inv_eps_;
  int32_t k_;
  // Wider than the capacities need: the sum of a merged sketch's capacities
  // and this one's can pass 2^31 for the largest k.
  int64_t total_capacity_ = 0;
  int64_t num_items_ = 0;
  int64_t item_bytes_ = 0;
  DefaultOps<int64_t> ops_;
  std::unique_ptr<absl::BitGen> owned_generator_;
  absl::BitGenRef random_;
  std::unique_ptr<KLLSampler> sampler_;
  // Working storage of compactions, kept between them.
  std::vector<int64_t> scratch_;
};

}  // namespace internal
}  // namespace aggregation
}  // namespace sumora

#endif  // SUMORA_AGGREGATION_INTERNAL_KLL_SKETCH_H_
