// The multiplexer: joins two listeners into one that forwards every event to
// both, and, nested, into a balanced tree of pairs.
//
// A tree whose depth would reach kMaxDepth is rebuilt on the spot as a
// balanced tree over the same leaves in the same order (with a WARNING and
// the current stack, at most once every 10 seconds). A rebuild keeps at most
// kMaxListeners leaves: the oldest (front) ones beyond that are destroyed,
// with an ERROR, at most once every 10 seconds.
//
//   TraceEventListener* tree = new Mux(a, b);
//   tree = new Mux(tree, c);
//   bool found;
//   tree = tree->Remove(b, &found);   // b is the caller's again
//   tree->Destroy();                  // frees a, c and the inner nodes
#ifndef OSTREL_TRACING_MULTIPLEX_TRACE_EVENT_LISTENER_H_
#define OSTREL_TRACING_MULTIPLEX_TRACE_EVENT_LISTENER_H_

#include <cstdint>
#include <vector>

#include "ostrel/tracing/trace_event_listener.h"

namespace ostrel {
namespace tracing {
namespace internal {

class Mux final : public TraceEventListener {
 public:
  static constexpr uint64_t kMaxDepth = 25;
  static constexpr size_t kMaxListeners = size_t{1} << 20;

  // Takes ownership of both (neither may be null).
  Mux(TraceEventListener* first, TraceEventListener* second);
  ~Mux() override = default;  // children are freed by Destroy, not here

  void OnStart(absl::string_view name) override;
  void OnFinish() override;
  void OnAnnotation(absl::string_view text) override;
  void OnTag(absl::string_view key, absl::string_view value) override;
  void OnIntTag(absl::string_view key, int64_t value) override;
  void OnBeginRegion(absl::string_view name) override;
  void OnEndRegion(absl::string_view name) override;
  void OnCounter(absl::string_view name, int64_t delta) override;
  void OnLatency(absl::string_view name, absl::Duration latency) override;
  void OnMessageSent(int64_t bytes) override;
  void OnMessageReceived(int64_t bytes) override;
  void OnStatus(const absl::Status& status) override;
  void OnError(const absl::Status& error) override;
  void OnCallbackScheduled(uint64_t id) override;
  void OnCallbackRun(uint64_t id) override;
  void OnWaitBegin(uint64_t id) override;
  void OnWaitEnd(uint64_t id) override;
  void OnThreadSwitch(uint32_t from_thread, uint32_t to_thread) override;
  void OnCheckpoint(absl::string_view name) override;
  void OnFlush() override;

  TraceEventListener* Derive() override;
  void Destroy() override;
  TraceEventListener* Remove(TraceEventListener* target, bool* found) override;
  bool Contains(const TraceEventListener* target) const override;
  uint64_t Depth() const override;
  void CollectLeaves(std::vector<TraceEventListener*>* leaves) override;

  TraceEventListener* first() const { return first_; }
  TraceEventListener* second() const { return second_; }

 private:
  // Balanced tree over leaves[begin, end), end - begin >= 1.
  static TraceEventListener* Build(
      const std::vector<TraceEventListener*>& leaves, size_t begin, size_t end);
  void Rebalance();

  // Passes one event to both children, in the order the name says.
  template <typename... Params, typename... Args>
  void FirstThenSecond(void (TraceEventListener::*event)(Params...),
                       Args&&... args) {
    (first_->*event)(args...);
    (second_->*event)(args...);
  }
  template <typename... Params, typename... Args>
  void SecondThenFirst(void (TraceEventListener::*event)(Params...),
                       Args&&... args) {
    (second_->*event)(args...);
    (first_->*event)(args...);
  }

  TraceEventListener* first_;
  TraceEventListener* second_;
  uint64_t first_depth_;
  uint64_t second_depth_;
};

}  // namespace internal
}  // namespace tracing
}  // namespace ostrel

#endif  // OSTREL_TRACING_MULTIPLEX_TRACE_EVENT_LISTENER_H_
