/*
 * Forwards each trace event to two child listeners, which may themselves be multiplexers, so that
 * a tree of pairs acts as one listener. Construction checks the depth of the children and, when it
 * is too great, flattens the tree into its leaves and builds a balanced one. Inner nodes delete
 * themselves in Destroy, CollectLeaves and sometimes Remove, so a caller must go on with the
 * pointer it gets back, if any, and not the old one.
 */
#include "ostrel/tracing/multiplex_trace_event_listener.h"

#include <algorithm>
#include <atomic>
#include <string>

#include "base/examine_stack.h"
#include "base/logging/log.h"
#include "platform/clock.h"

namespace ostrel {
namespace tracing {
namespace internal {
namespace {

// True at most once per 10 seconds for one `next` (steady nanoseconds).
bool EveryTenSeconds(std::atomic<int64_t>* next) {
  const int64_t now = platform::PerformanceCounter();
  int64_t due = next->load(std::memory_order_relaxed);
  if (now < due) return false;
  // Of several threads that find the time due, one wins the exchange and the others get false. A
  // message at 3 s moves the next one to 13 s at the earliest.
  return next->compare_exchange_strong(due, now + int64_t{10} * 1000000000,
                                       std::memory_order_relaxed);
}

// Shared by all multiplexers in the process, so the limit holds across trees and not per tree.
std::atomic<int64_t> next_depth_warning{0};
std::atomic<int64_t> next_count_error{0};

std::string StackText() {
  std::string text;
  base::CurrentStackTraceText(&text);
  return text;
}

}  // namespace

Mux::Mux(TraceEventListener* first, TraceEventListener* second)
    : first_(first),
      second_(second),
      first_depth_(first->Depth()),
      second_depth_(second->Depth()) {
  // The children are tested, not this node: with a deeper child of 24 the node stays as it is and
  // reports 25 itself.
  if (std::max(first_depth_, second_depth_) < kMaxDepth) return;
  Rebalance();
}

// Takes the tree below this node apart and hangs two balanced halves on it, so the node keeps its
// address.
void Mux::Rebalance() {
  if (EveryTenSeconds(&next_depth_warning)) {
    LOG(WARNING) << "Depth exceeding maximum depth of " << kMaxDepth << "."
                 << " Auto rebalancing multiplexer @" << StackText();
  }
  // Collecting deletes the inner nodes, which leaves first_ and second_ unusable if they were
  // multiplexers, until Build assigns them again below.
  std::vector<TraceEventListener*> leaves;
  first_->CollectLeaves(&leaves);
  second_->CollectLeaves(&leaves);
  if (leaves.size() > kMaxListeners) {
    if (EveryTenSeconds(&next_count_error)) {
      LOG(ERROR) << "Maximum number of listeners " << leaves.size()
                 << " exceeds maximum of " << kMaxListeners << " @"
                 << StackText();
    }
    const size_t excess = leaves.size() - kMaxListeners;
    // Leaves were collected first child before second, so the front holds those joined earliest
    // when listeners are added as the second child.
    for (size_t i = 0; i < excess; ++i) leaves[i]->Destroy();
    leaves.erase(leaves.begin(), leaves.begin() + excess);
  }
  // Five leaves split into [0, 2) and [2, 5), and Build then splits the latter into leaf 2 and the
  // pair of 3 and 4.
  const size_t middle = leaves.size() / 2;
  first_ = Build(leaves, 0, middle);
  second_ = Build(leaves, middle, leaves.size());
  first_depth_ = first_->Depth();
  second_depth_ = second_->Depth();
}

TraceEventListener* Mux::Build(const std::vector<TraceEventListener*>& leaves,
                               size_t begin, size_t end) {
  if (end - begin == 1) return leaves[begin];
  const size_t middle = begin + (end - begin) / 2;
  // Halving at most 2^20 leaves gives no more than 20 levels of pairs, which leaves room below
  // kMaxDepth for these constructors not to rebalance in turn.
  return new Mux(Build(leaves, begin, middle), Build(leaves, middle, end));
}

using Listener = TraceEventListener;

// Opening events go to the first child first, closing ones to the second
// child first, so that nested listeners see properly nested events.
void Mux::OnStart(absl::string_view name) {
  FirstThenSecond(&Listener::OnStart, name);
}
void Mux::OnBeginRegion(absl::string_view name) {
  FirstThenSecond(&Listener::OnBeginRegion, name);
}
void Mux::OnWaitBegin(uint64_t id) {
  FirstThenSecond(&Listener::OnWaitBegin, id);
}
void Mux::OnCallbackScheduled(uint64_t id) {
  FirstThenSecond(&Listener::OnCallbackScheduled, id);
}
void Mux::OnFinish() { SecondThenFirst(&Listener::OnFinish); }
void Mux::OnEndRegion(absl::string_view name) {
  SecondThenFirst(&Listener::OnEndRegion, name);
}
void Mux::OnWaitEnd(uint64_t id) { SecondThenFirst(&Listener::OnWaitEnd, id); }
void Mux::OnCallbackRun(uint64_t id) {
  SecondThenFirst(&Listener::OnCallbackRun, id);
}
// Annotations and the other events from here on open or close nothing, so they simply go to the
// first child and then the second.
void Mux::OnAnnotation(absl::string_view text) {
  FirstThenSecond(&Listener::OnAnnotation, text);
}
void Mux::OnTag(absl::string_view key, absl::string_view value) {
  FirstThenSecond(&Listener::OnTag, key, value);
}
void Mux::OnIntTag(absl::string_view key, int64_t value) {
  FirstThenSecond(&Listener::OnIntTag, key, value);
}
void Mux::OnCounter(absl::string_view name, int64_t delta) {
  FirstThenSecond(&Listener::OnCounter, name, delta);
}
void Mux::OnLatency(absl::string_view name, absl::Duration latency) {
  FirstThenSecond(&Listener::OnLatency, name, latency);
}
void Mux::OnMessageSent(int64_t bytes) {
  FirstThenSecond(&Listener::OnMessageSent, bytes);
}
void Mux::OnMessageReceived(int64_t bytes) {
  FirstThenSecond(&Listener::OnMessageReceived, bytes);
}
void Mux::OnStatus(const absl::Status& status) {
  FirstThenSecond(&Listener::OnStatus, status);
}
void Mux::OnError(const absl::Status& error) {
  FirstThenSecond(&Listener::OnError, error);
}
void Mux::OnThreadSwitch(uint32_t from_thread, uint32_t to_thread) {
  FirstThenSecond(&Listener::OnThreadSwitch, from_thread, to_thread);
}
void Mux::OnCheckpoint(absl::string_view name) {
  FirstThenSecond(&Listener::OnCheckpoint, name);
}
void Mux::OnFlush() { FirstThenSecond(&Listener::OnFlush); }

// A child may decline by returning null. A new pair is made only when both return a listener,
// since the constructor calls into both; otherwise the single one, or null, is passed up without a
// wrapper.
TraceEventListener* Mux::Derive() {
  TraceEventListener* first = first_->Derive();
  TraceEventListener* second = second_->Derive();
  if (first != nullptr && second != nullptr) return new Mux(first, second);
  return first != nullptr ? first : second;
}

// Children go in reverse order and before the node itself, because the destructor does not free
// them.
void Mux::Destroy() {
  second_->Destroy();
  first_->Destroy();
  delete this;
}

// Returns what the caller must keep in place of this node: the node itself, a replacement, or null
// when the node was the target.
TraceEventListener* Mux::Remove(TraceEventListener* target, bool* found) {
  if (target == this) {
    *found = true;
    // The target is detached but not deleted, so it belongs to the caller again, with its children
    // if it is a multiplexer.
    return nullptr;
  }
  for (TraceEventListener** child : {&second_, &first_}) {
    TraceEventListener* const remaining = (*child)->Remove(target, found);
    if (!*found) continue;
    if (remaining == nullptr) {
      // The child is gone: the other one takes this node's place.
      TraceEventListener* const other = child == &second_ ? first_ : second_;
      // The survivor was read beforehand, since child points into this object and is invalid after
      // the delete.
      delete this;
      return other;
    }
    if (remaining != *child) {
      *child = remaining;
      (child == &second_ ? second_depth_ : first_depth_) = remaining->Depth();
    }
    return this;
  }
  *found = false;
  return this;
}

// Inner nodes count as well as leaves, matching what Remove accepts as a target.
bool Mux::Contains(const TraceEventListener* target) const {
  return target == this || second_->Contains(target) ||
         first_->Contains(target);
}

uint64_t Mux::Depth() const {
  return 1 + std::max(first_depth_, second_depth_);
}

// Appends leaves in first-to-second order, which a rebuild preserves, and frees this node while
// the leaves live on in the vector.
void Mux::CollectLeaves(std::vector<TraceEventListener*>* leaves) {
  first_->CollectLeaves(leaves);
  second_->CollectLeaves(leaves);
  delete this;
}

}  // namespace internal
}  // namespace tracing
}  // namespace ostrel
