// Typed aggregator contracts and their result iterators.
//
// `Aggregator<Value, Result, Derived>` adds values one at a time, merges
// another aggregator of the same concrete type `Derived`, and answers a
// result and summary statistics. `WeightedAggregator` also adds a value with
// an integer weight (a weight of w counts as w equal values).
//
// The aggregators of this library:
//   Aggregator<double, double, Variance>                      (variance.h)
//   WeightedAggregator<int64_t, int, EmptyResult,
//                      KLLQuantile<int64_t, DefaultOps<int64_t>>>
//                                                             (kll-quantile.h)
// The KLL aggregator answers no queries itself (its serialized sketch is its
// result), so its result type is the empty `EmptyResult` and its iterator
// holds no elements.
#ifndef SUMORA_AGGREGATION_PUBLIC_AGGREGATOR_H_
#define SUMORA_AGGREGATION_PUBLIC_AGGREGATOR_H_

#include <cstdint>
#include <memory>

#include "absl/status/status.h"
#include "sumora/aggregation/proto/aggregator.pb.h"
#include "sumora/aggregation/public/serializable-aggregator.h"

namespace sumora {
namespace aggregation {

// The result of an aggregator that has none.
struct EmptyResult {};

// One process-wide EmptyResult, made on first use (thread-safe) and never
// destroyed.
const EmptyResult& SharedEmptyResult();

// Walks the elements of an aggregator's result.
template <typename T>
class AggregatorResultIterator {
 public:
  virtual ~AggregatorResultIterator() = default;
  // Number of elements.
  virtual int64_t Size() const = 0;
  // True when no element is left.
  virtual bool Done() const = 0;
  // The current element.
  virtual const T* Value() const = 0;
  // Data shared by all elements; an empty result here.
  virtual const EmptyResult* Extra() const = 0;
};

template <typename T, typename W>
class WeightedAggregatorResultIterator : public AggregatorResultIterator<T> {
 public:
  // The weight of the current element.
  virtual const W* Weight() const = 0;
};

namespace internal {

// The iterator of a result without elements.
template <typename T, typename W>
class EmptyResultIterator final
    : public WeightedAggregatorResultIterator<T, W> {
 public:
  int64_t Size() const override { return 0; }
  bool Done() const override { return true; }
  const T* Value() const override { return &value_; }
  const EmptyResult* Extra() const override { return &SharedEmptyResult(); }
  const W* Weight() const override { return &weight_; }

 private:
  T value_{};
  W weight_{};
};

// INTERNAL "MergeFromAggregator returned false; see ERROR log".
absl::Status MergeFromAggregatorReturnedFalse();

}  // namespace internal

template <typename Value, typename ResultT, typename Derived>
class Aggregator : public SerializableAggregator {
 public:
  virtual bool Add(const Value& value) = 0;

  virtual bool MergeFromAggregator(const Derived& other) = 0;
  // Default: MergeFromAggregator, false becoming INTERNAL
  // "MergeFromAggregator returned false; see ERROR log".
  virtual absl::Status MergeFromAggregatorWithStatus(const Derived& other) {
    if (MergeFromAggregator(other)) return absl::OkStatus();
    return internal::MergeFromAggregatorReturnedFalse();
  }

  virtual AggregatorStatsProto GetStatsProto() = 0;
  // A new iterator over the result; the caller owns it.
  virtual std::unique_ptr<AggregatorResultIterator<Value>>
  GetResultIterator() = 0;
  virtual const ResultT& Result() = 0;
};

template <typename Value, typename Weight, typename ResultT, typename Derived>
class WeightedAggregator : public Aggregator<Value, ResultT, Derived> {
 public:
  // Adds `value` as if it had been added `weight` times; a weight below 1
  // adds nothing.
  virtual bool AddWithWeight(const Value& value, Weight weight) = 0;
};

}  // namespace aggregation
}  // namespace sumora

#endif  // SUMORA_AGGREGATION_PUBLIC_AGGREGATOR_H_
