#include "sumora/aggregation/internal/kll-sketch.h"

#include <algorithm>
#include <utility>

#include "absl/random/distributions.h"
#include "sumora/aggregation/internal/kll-sort.h"
#include "util/status/status_macros.h"

namespace sumora {
namespace aggregation {
namespace internal {
namespace {

// Bit positions needed to hold `a` (0 for 0).
int BitWidth(uint64_t a) { return a == 0 ? 0 : 64 - __builtin_clzll(a); }

}  // namespace

absl::StatusOr<KLLSketch> KLLSketch::Create(const KLLSketchOptions& options) {
  absl::StatusOr<int32_t> k =
      ComputeKFromOptions(options.inv_eps, options.inv_delta, options.k,
                          options.k_from_inv_eps_only);
  if (!k.ok()) return absl::Status(::util::StatusBuilder(k.status()));
  return KLLSketch(options.inv_eps, *k, options.ops, options.random_source);
}

KLLSketch::KLLSketch(int64_t inv_eps, int32_t k, DefaultOps<int64_t> ops,
                     absl::optional<absl::BitGenRef> random_source)
    : inv_eps_(inv_eps),
      k_(k),
      ops_(ops),
      owned_generator_(random_source.has_value()
                           ? nullptr
                           : std::make_unique<absl::BitGen>()),
      random_(random_source.has_value() ? *random_source
                                        : absl::BitGenRef(*owned_generator_)) {
  AddLevel();
}

KLLSketch::KLLSketch(KLLSketch&& other) noexcept
    : levels_(std::move(other.levels_)),
      runs_(std::move(other.runs_)),
      inv_eps_(other.inv_eps_),
      k_(other.k_),
      total_capacity_(other.total_capacity_),
      num_items_(other.num_items_),
      item_bytes_(other.item_bytes_),
      ops_(other.ops_),
      owned_generator_(std::move(other.owned_generator_)),
      random_(other.random_),
      sampler_(std::move(other.sampler_)) {
  if (sampler_ != nullptr) sampler_->sketch_ = this;
}

KLLSketch& KLLSketch::operator=(KLLSketch&& other) noexcept {
  if (this == &other) return *this;
  levels_ = std::move(other.levels_);
  runs_ = std::move(other.runs_);
  inv_eps_ = other.inv_eps_;
  k_ = other.k_;
  total_capacity_ = other.total_capacity_;
  num_items_ = other.num_items_;
  item_bytes_ = other.item_bytes_;
  ops_ = other.ops_;
  owned_generator_ = std::move(other.owned_generator_);
  random_ = other.random_;
  sampler_ = std::move(other.sampler_);
  if (sampler_ != nullptr) sampler_->sketch_ = this;
  return *this;
}

void KLLSketch::Reset() {
  levels_.clear();
  levels_.shrink_to_fit();
  runs_.clear();
  total_capacity_ = 0;
  num_items_ = 0;
  item_bytes_ = 0;
  sampler_.reset();
  AddLevel();
}

int64_t KLLSketch::CapacityOfLevel(size_t i) const {
  if (i >= levels_.size()) return 0;
  if (sampler_ != nullptr && i < static_cast<size_t>(sampler_->log_capacity_)) {
    return 0;
  }
  return LevelCapacity(k_, static_cast<int>(levels_.size() - 1 - i));
}

void KLLSketch::AddLevel() {
  levels_.emplace_back();
  runs_.emplace_back();
  const int64_t b = sampler_ != nullptr ? sampler_->log_capacity_ : 0;
  const int64_t n = static_cast<int64_t>(levels_.size());
  if (b >= 0 && b < n) {
    // Capacities depend on depth only: a new top level raises the sum by the
    // capacity at the new deepest depth, the one of the lowest real level.
    const int64_t c = LevelCapacity(k_, static_cast<int>(n - 1 - b));
    if (c > 2) {
      total_capacity_ += c;
      return;
    }
  }
  GrowSampler();
}

void KLLSketch::GrowSampler() {
  const int64_t b = sampler_ != nullptr ? sampler_->log_capacity_ : 0;
  const int64_t n = static_cast<int64_t>(levels_.size());
  const int64_t c =
      (b >= 0 && b < n) ? LevelCapacity(k_, static_cast<int>(n - 1 - b)) : 0;
  if (sampler_ != nullptr) {
    sampler_->Double();
  } else {
    sampler_ = std::make_unique<KLLSampler>(this);
  }
  if (b < n) CompactLevel(static_cast<size_t>(b));
  total_capacity_ -= c;
}

void KLLSketch::CompactLevel(size_t i) {
  if (i + 1 == levels_.size()) AddLevel();
  HalveIntoNextLevel(i);
}

void KLLSketch::HalveIntoNextLevel(size_t i) {
  // levels_ may have grown since the caller looked: index afresh.
  Level& level = levels_[i];
  const int coin = absl::Uniform<int>(random_, 0, 2);
  // Coin 1 keeps the odd positions (second, fourth, ...), coin 0 the even
  // ones (first, third, ...) of the sorted level. The kept half is appended
  // to the next level as one sorted run.
  const size_t n = level.size();
  const size_t kept = coin == 1 ? n / 2 : (n + 1) / 2;
  Level& next = levels_[i + 1];
  const size_t at = next.size();
  // One slot more than is kept: the halving merge may write one past.
  next.resize(at + kept + 1);
  size_t starts[kMaxMergedRuns];
  size_t runs = 0;
  // An empty level (the sampler may take one over) has no runs.
  if (RunsOfLevel(i, starts, &runs) && runs > 0) {
    HalveRuns(level, starts, runs, coin, next.data() + at, scratch_);
  } else {
    SortLevel(level);
    for (size_t j = static_cast<size_t>(coin), k = at; j < n; j += 2, ++k) {
      next[k] = level[j];
    }
  }
  next.resize(at + kept);
  RecordPiece(i + 1, at, at + kept, true);
  const size_t dropped = n - kept;
  num_items_ -= static_cast<int64_t>(dropped);
  item_bytes_ -= static_cast<int64_t>(dropped * sizeof(int64_t));
  // The level keeps its storage: it fills again to about the same size, and
  // releasing it would have every refill fault its pages in anew.
  level.clear();
  runs_[i] = LevelRuns();
}

void KLLSketch::RecordPiece(size_t i, size_t start, size_t stop, bool sorted) {
  LevelRuns& r = runs_[i];
  if (r.overflow || start == stop) return;
  if (start < r.end) {
    r.overflow = true;  // not an append: trust nothing recorded
    return;
  }
  auto add = [&r](size_t from, bool known_sorted) {
    // Neighbouring pieces not known sorted are scanned as one.
    if (!known_sorted && r.pieces > 0 && !r.sorted[r.pieces - 1]) return;
    if (r.pieces == LevelRuns::kMaxPieces) {
      r.overflow = true;
      return;
    }
    r.starts[r.pieces] = from;
    r.sorted[r.pieces] = known_sorted;
    ++r.pieces;
  };
  // Items appended one by one since the last piece.
  if (r.end != start) add(r.end, false);
  add(start, sorted);
  r.end = stop;
}

bool KLLSketch::RunsOfLevel(size_t i, size_t* starts, size_t* runs) const {
  const LevelRuns& r = runs_[i];
  const Level& level = levels_[i];
  const size_t n = level.size();
  if (r.overflow || r.end > n) {
    return FindRuns(level.data(), 0, n, starts, runs);
  }
  for (size_t j = 0; j < r.pieces; ++j) {
    const size_t from = r.starts[j];
    const size_t to = j + 1 < r.pieces ? r.starts[j + 1] : r.end;
    if (r.sorted[j]) {
      if (from == to) continue;
      if (*runs == kMaxMergedRuns) return false;
      starts[(*runs)++] = from;
    } else if (!FindRuns(level.data(), from, to, starts, runs)) {
      return false;
    }
  }
  return FindRuns(level.data(), r.end, n, starts, runs);
}

absl::Status KLLSketch::CompactAll() {
  while (num_items_ >= total_capacity_) {
    bool compacted = false;
    for (size_t i = 0; i < levels_.size(); ++i) {
      if (levels_[i].empty()) continue;
      const int64_t capacity = CapacityOfLevel(i);
      if (static_cast<int64_t>(levels_[i].size()) < capacity) continue;
      if (i + 1 == levels_.size()) {
        // A level past the largest sketch is refused before it exists: the
        // new level could grow the sampler past 2^62, and every later
        // compaction would add one more.
        if (levels_.size() >= static_cast<size_t>(kMaxCompactors)) {
          return CheckMaxCompactors(static_cast<int64_t>(levels_.size()) + 1);
        }
        AddLevel();
      }
      HalveIntoNextLevel(i);
      compacted = true;
      if (num_items_ < total_capacity_) {
        return CheckMaxCompactors(static_cast<int64_t>(levels_.size()));
      }
    }
    // Nothing to compact cannot happen while the capacities add up, but must
    // not loop forever if they ever did not.
    if (!compacted) break;
  }
  return CheckMaxCompactors(static_cast<int64_t>(levels_.size()));
}

absl::Status KLLSketch::AddWithWeight(int64_t item, int64_t weight) {
  if (weight < 1) return absl::OkStatus();
  int64_t a = weight;
  int64_t base = 0;
  int64_t remainder = 0;
  if (sampler_ != nullptr) {
    // Capacity and base are read before the sampler may flush and grow, so
    // that the remainder and the block count refer to the same block size.
    a = weight / sampler_->capacity_;
    remainder = weight % sampler_->capacity_;
    base = sampler_->log_capacity_;
  }
  if (a > 0) {
    RETURN_IF_ERROR(CheckMaxCompactors(std::max<int64_t>(
        static_cast<int64_t>(levels_.size()), base + BitWidth(a))));
  }
  if (sampler_ != nullptr) {
    RETURN_IF_ERROR(sampler_->AddWithWeight(item, remainder));
  }
  if (a > 0) {
    const int width = BitWidth(static_cast<uint64_t>(a));
    for (int j = 0; j < width; ++j) {
      const size_t i = static_cast<size_t>(base + j);
      while (i >= levels_.size()) AddLevel();
      if ((a >> j) & 1) AppendItem(i, item);
    }
  }
  RETURN_IF_ERROR(CompactAll());
  return absl::OkStatus();
}

absl::Status KLLSketch::GrowSamplerTo(int32_t log_capacity) {
  const int32_t current = sampler_ != nullptr ? sampler_->log_capacity_ : 0;
  if (log_capacity <= current) return absl::OkStatus();
  // A sampler of log capacity L sits below at least L + 1 levels.
  RETURN_IF_ERROR(CheckMaxCompactors(std::max<int64_t>(
      static_cast<int64_t>(levels_.size()), int64_t{log_capacity} + 1)));
  while (sampler_ == nullptr || sampler_->log_capacity_ < log_capacity) {
    GrowSampler();
  }
  return absl::OkStatus();
}

void KLLSketch::LowerPrecisionTo(int64_t inv_eps, int32_t k) {
  inv_eps_ = std::min(inv_eps_, inv_eps);
  if (k >= k_) return;
  k_ = k;
  // The capacities were summed for the larger k. Left so, the sketch would
  // keep levels far beyond what the smaller k allows, and write runs of
  // equal items that no reader of its k accepts. Levels whose capacity falls
  // to 2 or less go into the sampler, as AddLevel would have put them, and
  // the sum is taken afresh; the caller's next compaction then fits the
  // items to the new capacities.
  while (true) {
    const int64_t b = sampler_ != nullptr ? sampler_->log_capacity_ : 0;
    const int64_t n = static_cast<int64_t>(levels_.size());
    if (b + 1 >= n || LevelCapacity(k_, static_cast<int>(n - 1 - b)) > 2) break;
    GrowSampler();
  }
  const int64_t b = sampler_ != nullptr ? sampler_->log_capacity_ : 0;
  const int64_t n = static_cast<int64_t>(levels_.size());
  total_capacity_ = 0;
  for (int64_t depth = 0; depth <= n - 1 - b; ++depth) {
    total_capacity_ += LevelCapacity(k_, static_cast<int>(depth));
  }
}

absl::Status KLLSketch::MergeSketches(const KLLSketch& other) {
  if (&other == this) {
    // Merging into itself reads what it writes: merge a copy.
    Checkpoint copy = Save();
    KLLSketch twin(copy.inv_eps, copy.k, ops_, random_);
    twin.Restore(std::move(copy));
    return MergeSketches(twin);
  }
  const KLLSampler* other_sampler = other.sampler_.get();
  if (other_sampler != nullptr && other_sampler->sampled_weight_ != 0) {
    RETURN_IF_ERROR(GrowSamplerTo(other_sampler->log_capacity_));
    RETURN_IF_ERROR(sampler_->AddWithWeight(other_sampler->sampled_item_,
                                            other_sampler->sampled_weight_));
  }
  if (other.levels_.size() > 1) LowerPrecisionTo(other.inv_eps_, other.k_);
  RETURN_IF_ERROR(AppendCompactors(other.levels_, &other.runs_));
  return absl::OkStatus();
}

absl::Status KLLSketch::AppendCompactors(const std::vector<Level>& levels,
                                         const std::vector<LevelRuns>* runs) {
  RETURN_IF_ERROR(CheckMaxCompactors(static_cast<int64_t>(levels.size())));
  // Each level is sized once for what the compactions below may promote
  // into it (half of all the level below holds), so that neither the
  // appending nor the promotion moves it.
  size_t promoted = 0;
  for (size_t i = 0; i < levels.size(); ++i) {
    while (levels_.size() <= i) AddLevel();
    const Level& from = levels[i];
    Level& to = levels_[i];
    const size_t total = to.size() + from.size() + promoted;
    to.reserve(total + 1);
    promoted = total / 2 + 1;
    const size_t at = to.size();
    to.insert(to.end(), from.begin(), from.end());
    const LevelRuns* known =
        runs != nullptr && i < runs->size() ? &(*runs)[i] : nullptr;
    if (known == nullptr || known->overflow || known->end > from.size()) {
      RecordPiece(i, at, at + from.size(), false);
    } else {
      for (size_t j = 0; j < known->pieces; ++j) {
        const size_t stop =
            j + 1 < known->pieces ? known->starts[j + 1] : known->end;
        RecordPiece(i, at + known->starts[j], at + stop, known->sorted[j]);
      }
      RecordPiece(i, at + known->end, at + from.size(), false);
    }
    num_items_ += static_cast<int64_t>(from.size());
    item_bytes_ += static_cast<int64_t>(from.size() * sizeof(int64_t));
  }
  RETURN_IF_ERROR(CompactAll());
  return absl::OkStatus();
}

KLLSketch::Checkpoint KLLSketch::Save() const {
  Checkpoint c;
  c.levels = levels_;
  c.inv_eps = inv_eps_;
  c.k = k_;
  c.total_capacity = total_capacity_;
  c.num_items = num_items_;
  c.item_bytes = item_bytes_;
  c.has_sampler = sampler_ != nullptr;
  if (sampler_ != nullptr) c.sampler = *sampler_;
  return c;
}

void KLLSketch::Restore(Checkpoint c) {
  levels_ = std::move(c.levels);
  // Nothing is known of the restored levels' order: they are scanned.
  runs_.assign(levels_.size(), LevelRuns());
  inv_eps_ = c.inv_eps;
  k_ = c.k;
  total_capacity_ = c.total_capacity;
  num_items_ = c.num_items;
  item_bytes_ = c.item_bytes;
  if (c.has_sampler) {
    sampler_ = std::make_unique<KLLSampler>(c.sampler);
    sampler_->sketch_ = this;
  } else {
    sampler_.reset();
  }
}

int64_t KLLSketch::HeapMemoryUsage() const {
  int64_t bytes = static_cast<int64_t>(levels_.capacity() * sizeof(Level));
  for (const Level& level : levels_) {
    bytes += static_cast<int64_t>(level.capacity() * sizeof(int64_t));
  }
  if (sampler_ != nullptr) bytes += sizeof(KLLSampler);
  if (owned_generator_ != nullptr) bytes += sizeof(absl::BitGen);
  return bytes;
}

absl::Status KLLSampler::Add(int64_t item) {
  ++sampled_weight_;
  // Each item since the last flush is the sampled one with equal
  // probability.
  if (absl::Uniform<int64_t>(sketch_->random_, 0, sampled_weight_) == 0) {
    sampled_item_ = item;
  }
  if (sampled_weight_ >= capacity_) {
    RETURN_IF_ERROR(Flush());
  }
  return absl::OkStatus();
}

absl::Status KLLSampler::AddWithWeight(int64_t item, int64_t weight) {
  while (weight > 0) {
    const int64_t room = capacity_ - sampled_weight_;
    if (weight < room) {
      sampled_weight_ += weight;
      if (absl::Uniform<int64_t>(sketch_->random_, 0, sampled_weight_) <
          weight) {
        sampled_item_ = item;
      }
      return absl::OkStatus();
    }
    // The item fills the block: it is the sampled one with probability
    // room / capacity.
    if (absl::Uniform<int64_t>(sketch_->random_, 0, capacity_) < room) {
      sampled_item_ = item;
    }
    sampled_weight_ = capacity_;
    RETURN_IF_ERROR(Flush());
    weight -= room;
  }
  return absl::OkStatus();
}

absl::Status KLLSampler::Flush() {
  RETURN_IF_ERROR(sketch_->AddWithWeight(sampled_item_, sampled_weight_));
  sampled_weight_ = 0;
  return absl::OkStatus();
}

}  // namespace internal
}  // namespace aggregation
}  // namespace sumora
