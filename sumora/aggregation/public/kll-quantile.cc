/*
 * Wraps a KLL sketch with a value count, a range and an encoding, and keeps them in step. Adds
 * check the count for overflow, feed the sketch, and only then update range and count. Both merges
 * check their source first, take a snapshot, change the fields and the sketch, check the merged
 * shape, and go back to the snapshot on failure. The boolean methods call their status
 * counterparts and turn an error into a log line and false.
 */
#include "sumora/aggregation/public/kll-quantile.h"

#include <algorithm>
#include <limits>
#include <utility>

#include "absl/strings/str_cat.h"
#include "absl/strings/string_view.h"
#include "base/logging/log.h"
#include "sumora/aggregation/internal/kll-state-codec.h"
#include "sumora/aggregation/proto/kll-quantiles.pb.h"
#include "sumora/aggregation/public/value-type.h"
#include "util/status/status_macros.h"

namespace sumora {
namespace aggregation {

using Quantile = KLLQuantile<int64_t, DefaultOps<int64_t>>;

namespace {

// INVALID_ARGUMENT for a merge source ("other" aggregator or "serialized"
// state) of another value type.
absl::Status IncompatibleValueTypes(absl::string_view source, int32_t mine,
                                    int32_t theirs) {
  return absl::InvalidArgumentError(absl::StrCat(
      "ValueOps in this and the ", source,
      " aggregator must be compatible. Instead, this aggregator has value "
      "type ",
      TypeNameOfValueType(mine), ", while the ", source,
      " aggregator has value type ", TypeNameOfValueType(theirs)));
}

// The boolean form of an operation: true for OK; otherwise the status is
// logged at ERROR after `prefix` and the answer is false.
bool Succeeded(const absl::Status& status, absl::string_view prefix) {
  if (ABSL_PREDICT_TRUE(status.ok())) return true;
  LOG(ERROR) << prefix << status;
  return false;
}

}  // namespace

// Holds what a merge may change. The value type is absent because a merge requires equal types and
// never alters it.
struct Quantile::Undo {
  int64_t min;
  int64_t max;
  int64_t num_values;
  int32_t encoding;
  internal::KLLSketch::Checkpoint sketch;
};

absl::StatusOr<std::unique_ptr<Quantile>> Quantile::Create(
    const KLLQuantileOptions& options) {
  if (options.k < 0) return absl::InvalidArgumentError("k must be >= 0");
  internal::KLLSketchOptions sketch_options;
  sketch_options.inv_eps = options.inv_eps;
  sketch_options.inv_delta = options.inv_delta;
  sketch_options.k = options.k;
  sketch_options.k_from_inv_eps_only = options.k_from_inv_eps_only;
  sketch_options.random_source = options.random_source;
  absl::StatusOr<internal::KLLSketch> sketch =
      internal::KLLSketch::Create(sketch_options);
  if (!sketch.ok()) return absl::Status(::util::StatusBuilder(sketch.status()));
  // The constructor is private, so std::make_unique could not call it.
  return std::unique_ptr<Quantile>(
      new Quantile(*std::move(sketch), options.encoding));
}

Quantile::KLLQuantile(internal::KLLSketch sketch, int32_t encoding)
    : encoding_(encoding), sketch_(std::move(sketch)) {
  // The class is final, so this virtual call from the constructor reaches the intended method.
  Reset();
}

void Quantile::Reset() {
  // A zero count also marks the range as unset: min_ and max_ keep their old values, but the next
  // ExtendRange replaces them instead of widening them.
  num_values_ = 0;
  sketch_.Reset();
  value_type_ = DefaultOpsType::INT64;
}

absl::Status Quantile::CapacityError() {
  return absl::Status(::util::StatusBuilder(absl::OutOfRangeError(absl::StrCat(
      "Trying to add an item to a KLL instance whose number of added items "
      "already reached its maximum value: ",
      std::numeric_limits<int64_t>::max()))));
}

absl::Status Quantile::AddFailed(const absl::Status& status) {
  return absl::Status(::util::StatusBuilder(status));
}

absl::StatusOr<int64_t> Quantile::CheckAddCapacity(int64_t n) const {
  int64_t total;
  // The sum may reach the int64 maximum but not pass it: with a count of maximum - 1, n = 1
  // succeeds and n = 2 is refused.
  if (__builtin_add_overflow(num_values_, n, &total)) return CapacityError();
  return total;
}

absl::Status Quantile::AddWithWeightImpl(int64_t value, int64_t weight) {
  if (weight < 1) return absl::OkStatus();
  // Computed before the sketch is touched, so a weight that would overflow the count changes
  // nothing.
  absl::StatusOr<int64_t> total = CheckAddCapacity(weight);
  if (!total.ok()) return absl::Status(::util::StatusBuilder(total.status()));
  RETURN_IF_ERROR(sketch_.AddWithWeight(value, weight));
  // Must come before the count is updated, since ExtendRange recognises the first value by
  // num_values_ == 0. With the count raised first, a first value of 5 would leave min_ at its
  // initial 0.
  ExtendRange(value, value);
  num_values_ = *total;
  return absl::OkStatus();
}

bool Quantile::Add(const int64_t& value) {
  return Succeeded(AddImpl(value), "");
}

bool Quantile::AddWithWeight(const int64_t& value, int weight) {
  return Succeeded(AddWithWeightImpl(value, weight), "");
}

Quantile::Undo Quantile::SaveForUndo() const {
  return Undo{min_, max_, num_values_, encoding_, sketch_.Save()};
}

void Quantile::RestoreFrom(Undo undo) {
  min_ = undo.min;
  max_ = undo.max;
  num_values_ = undo.num_values;
  encoding_ = undo.encoding;
  // The checkpoint is moved into the sketch, so an Undo can be used for one restore only.
  sketch_.Restore(std::move(undo.sketch));
}

absl::Status Quantile::CheckMergedShape() const {
  // Both merges return early for an empty source, so the count is above 0 here and a sketch
  // without items could not account for it.
  if (sketch_.num_items() == 0) {
    return absl::InvalidArgumentError(absl::StrCat(
        "Merging would leave no items in the compactors for num_values=",
        num_values_, "."));
  }
  const internal::KLLSampler* sampler = sketch_.sampler();
  // Reads num_values_, so callers must have stored the merged count already. A sketch without a
  // sampler is checked with a log capacity of 0.
  return internal::CheckKllShape(
      num_values_, sketch_.num_items(),
      static_cast<int64_t>(sketch_.levels().size()),
      sampler != nullptr ? sampler->log_capacity() : 0);
}

absl::Status Quantile::MergeFromAggregatorWithStatus(const Quantile& other) {
  absl::StatusOr<int64_t> total = CheckAddCapacity(other.num_values_);
  if (!total.ok()) return absl::Status(::util::StatusBuilder(total.status()));
  if (value_type_ != other.value_type_) {
    return IncompatibleValueTypes("other", value_type_, other.value_type_);
  }
  // An empty source passes on only its encoding. Its range must not be used: an initial 0..0 would
  // widen a range of 10..20 to 0..20.
  if (other.num_values_ == 0) {
    encoding_ = std::max(encoding_, other.encoding_);
    return absl::OkStatus();
  }
  // Taken after the last early return and before the first change, so a later failure can put
  // everything back.
  Undo undo = SaveForUndo();
  // The larger encoding number wins: merging 3 into 1 gives 3, and merging 1 into 3 keeps 3.
  encoding_ = std::max(encoding_, other.encoding_);
  ExtendRange(other.min_, other.max_);
  // When `other` is this same object, its count changes here too; the sum was taken beforehand and
  // other.num_values_ is not read again.
  num_values_ = *total;
  absl::Status status = sketch_.MergeSketches(other.sketch_);
  if (status.ok()) status = CheckMergedShape();
  if (!status.ok()) {
    RestoreFrom(std::move(undo));
    return status;
  }
  return absl::OkStatus();
}

bool Quantile::MergeFromAggregator(const Quantile& other) {
  return Succeeded(MergeFromAggregatorWithStatus(other),
                   "Error merging from aggregator: ");
}

absl::Status Quantile::MergeFromProtoWithStatus(
    const AggregatorStateProto& state) {
  const int32_t state_value_type = state.value_type();
  if (value_type_ != state_value_type) {
    return IncompatibleValueTypes("serialized", value_type_, state_value_type);
  }
  // Decoding goes into a local, so a state that is refused here has not touched the aggregator.
  internal::DecodedKllState decoded;
  RETURN_IF_ERROR(internal::DecodeKllState(state, &decoded));
  absl::StatusOr<int64_t> total = CheckAddCapacity(state.num_values());
  if (!total.ok()) return absl::Status(::util::StatusBuilder(total.status()));
  // Only the encoding is used from these options; precision comes from the decoded state further
  // down.
  absl::StatusOr<KLLQuantileOptions> options =
      KLLOptionsFromAggregatorState(state);
  if (!options.ok())
    return absl::Status(::util::StatusBuilder(options.status()));
  if (state.num_values() == 0) {
    encoding_ = std::max(encoding_, options->encoding);
    return absl::OkStatus();
  }

  Undo undo = SaveForUndo();
  encoding_ = std::max(encoding_, options->encoding);
  ExtendRange(decoded.min, decoded.max);
  num_values_ = *total;
  // Starts as OK, and each later stage runs only while it stays OK, so the first error is the one
  // returned after the rollback.
  absl::Status status;
  if (decoded.log_capacity > 0) {
    // The sampler must cover at least the state's sampler levels, even when
    // the state's sampled weight is 0.
    status = sketch_.GrowSamplerTo(decoded.log_capacity);
    if (status.ok()) {
      status =
          sketch_.AddToSampler(decoded.sampled_item, decoded.sampled_weight);
    }
  }
  if (status.ok()) {
    // A state with a single level leaves this sketch's precision as it is; with two or more, the
    // state's inv_eps and k are applied before its levels are appended.
    if (decoded.levels.size() > 1) {
      sketch_.LowerPrecisionTo(decoded.inv_eps, decoded.k);
    }
    status = sketch_.AppendCompactors(decoded.levels);
  }
  if (status.ok()) status = CheckMergedShape();
  if (!status.ok()) {
    RestoreFrom(std::move(undo));
    return absl::Status(::util::StatusBuilder(status));
  }
  return absl::OkStatus();
}

bool Quantile::MergeFromProto(const AggregatorStateProto& state) {
  return Succeeded(MergeFromProtoWithStatus(state),
                   "Error merging from proto: ");
}

absl::Status Quantile::SerializeToProtoWithStatus(AggregatorStateProto* state) {
  if (state == nullptr) {
    return absl::InvalidArgumentError("aggregator_state is nullptr");
  }
  // Removes whatever the caller's message held. The fields below are set before the sketch is
  // encoded, so after an error the message may be partly filled and should not be used.
  state->Clear();
  state->set_type(KLL_QUANTILES);
  state->set_num_values(num_values_);
  SetStateValueType(value_type_, state);
  RETURN_IF_ERROR(
      internal::EncodeKllState(num_values_, min_, max_, encoding_, &sketch_,
                               state->MutableExtension(kll_quantiles_state)));
  return absl::OkStatus();
}

bool Quantile::SerializeToProto(AggregatorStateProto* state) {
  return Succeeded(SerializeToProtoWithStatus(state),
                   "Error serializing to proto: ");
}

int64_t Quantile::MemoryUsage() {
  // The sketch is a direct member, so sizeof already covers the object itself and only its heap
  // memory is added.
  return static_cast<int64_t>(sizeof(*this)) + sketch_.HeapMemoryUsage();
}

AggregatorStatsProto Quantile::GetStatsProto() {
  return AggregatorStatsProto();
}

std::unique_ptr<AggregatorResultIterator<int64_t>>
Quantile::GetResultIterator() {
  return std::make_unique<internal::EmptyResultIterator<int64_t, int>>();
}

const EmptyResult& Quantile::Result() { return SharedEmptyResult(); }

}  // namespace aggregation
}  // namespace sumora
