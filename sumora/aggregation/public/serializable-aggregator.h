// The root contract of every aggregator: state in, state out.
//
// An aggregator summarises a stream of values. Whatever its kind, it can be
// emptied, can merge a serialized `AggregatorStateProto` into itself and can
// write its own state into one, so that partial aggregates made in different
// places can be combined. Every aggregator is owned by one owner and used
// through pointers to its bases; none has locks of its own.
//
// Each operation comes in a boolean form and a status form. An aggregator
// implements at least one of each pair; the defaults here derive the status
// form from the boolean one, with an internal error that points at the ERROR
// log, where the boolean form said why it failed.
#ifndef SUMORA_AGGREGATION_PUBLIC_SERIALIZABLE_AGGREGATOR_H_
#define SUMORA_AGGREGATION_PUBLIC_SERIALIZABLE_AGGREGATOR_H_

#include <cstdint>
#include <functional>
#include <memory>

#include "absl/status/status.h"
#include "absl/status/statusor.h"
#include "sumora/aggregation/proto/aggregator.pb.h"

namespace sumora {
namespace aggregation {

class SerializableAggregator {
 public:
  virtual ~SerializableAggregator() = default;

  // Returns to the empty state.
  virtual void Reset() = 0;

  virtual bool MergeFromProto(const AggregatorStateProto& state) = 0;
  // Default: MergeFromProto, false becoming INTERNAL
  // "MergeFromProto returned false; see ERROR log".
  virtual absl::Status MergeFromProtoWithStatus(
      const AggregatorStateProto& state);

  virtual bool SerializeToProto(AggregatorStateProto* state) = 0;
  // Default: SerializeToProto, false becoming INTERNAL
  // "SerializeToProto returned false; see ERROR log".
  virtual absl::Status SerializeToProtoWithStatus(AggregatorStateProto* state);

  // Bytes held by the aggregator, its own object included.
  virtual int64_t MemoryUsage() = 0;
};

// Makes an aggregator from the first state merged into it; the factory is
// given that state and returns an aggregator that already holds it. Later
// merges go to that aggregator; `Reset` drops it, so the next merge makes a
// new one. Serializing before the first merge answers false.
using SerializableAggregatorFactory =
    std::function<absl::StatusOr<std::unique_ptr<SerializableAggregator>>(
        const AggregatorStateProto&)>;
std::unique_ptr<SerializableAggregator> NewLazySerializableAggregator(
    SerializableAggregatorFactory factory);

}  // namespace aggregation
}  // namespace sumora

#endif  // SUMORA_AGGREGATION_PUBLIC_SERIALIZABLE_AGGREGATOR_H_
