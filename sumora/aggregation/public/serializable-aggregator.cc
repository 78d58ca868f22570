/*
 * Derives the status calls from the boolean ones and provides an aggregator that is not created
 * until a first state arrives. That wrapper holds a factory and, once a merge has succeeded, the
 * aggregator the factory made, to which later calls are forwarded.
 */
#include "sumora/aggregation/public/serializable-aggregator.h"

#include <utility>

#include "base/logging/log.h"
#include "util/status/status_macros.h"

namespace sumora {
namespace aggregation {

absl::Status SerializableAggregator::MergeFromProtoWithStatus(
    const AggregatorStateProto& state) {
  if (MergeFromProto(state)) return absl::OkStatus();
  return absl::Status(::util::StatusBuilder(
      absl::InternalError("MergeFromProto returned false; see ERROR log")));
}

absl::Status SerializableAggregator::SerializeToProtoWithStatus(
    AggregatorStateProto* state) {
  if (SerializeToProto(state)) return absl::OkStatus();
  return absl::Status(::util::StatusBuilder(
      absl::InternalError("SerializeToProto returned false; see ERROR log")));
}

namespace {

// A null aggregator_ means that no state has been merged since construction or the last Reset. The
// factory is kept across resets, so the cycle can start again.
class LazySerializableAggregator final : public SerializableAggregator {
 public:
  explicit LazySerializableAggregator(SerializableAggregatorFactory factory)
      : factory_(std::move(factory)) {}

  ~LazySerializableAggregator() override {
    // The inner aggregator first, then the factory that made it.
    aggregator_.reset();
  }

  void Reset() override { aggregator_.reset(); }

  // The first state goes to the factory alone; merging it again here would count its values twice.
  // When the factory fails nothing is stored, so a later state can still succeed.
  bool MergeFromProto(const AggregatorStateProto& state) override {
    if (aggregator_ != nullptr) return aggregator_->MergeFromProto(state);
    absl::StatusOr<std::unique_ptr<SerializableAggregator>> made =
        factory_(state);
    if (!made.ok()) {
      LOG(ERROR) << "Error creating aggregator from proto: " << made.status();
      return false;
    }
    // The factory's aggregator already holds the state.
    aggregator_ = *std::move(made);
    // A null pointer inside an ok result also counts as a failed merge.
    return aggregator_ != nullptr;
  }

  bool SerializeToProto(AggregatorStateProto* state) override {
    // Without an inner aggregator `state` is left untouched.
    return aggregator_ != nullptr && aggregator_->SerializeToProto(state);
  }

  int64_t MemoryUsage() override {
    int64_t bytes = sizeof(*this);
    // The inner aggregator lives on the heap, outside sizeof(*this), and reports its own object
    // size.
    if (aggregator_ != nullptr) bytes += aggregator_->MemoryUsage();
    return bytes;
  }

 private:
  SerializableAggregatorFactory factory_;
  std::unique_ptr<SerializableAggregator> aggregator_;
};

}  // namespace

std::unique_ptr<SerializableAggregator> NewLazySerializableAggregator(
    SerializableAggregatorFactory factory) {
  return std::make_unique<LazySerializableAggregator>(std::move(factory));
}

}  // namespace aggregation
}  // namespace sumora
