// Trace-event listeners: what a tracer reports its events to.
//
// A listener receives the events of traced operations and also forms trees:
// several listeners are joined by the multiplexer (Mux, see
// multiplex_trace_event_listener.h) into a balanced tree of pairs, and the
// structural operations below let an owner derive, search, shrink and free
// such a tree. A tree is not synchronised itself: its owner serialises
// changes.
//
// Every event operation does nothing by default, so a listener overrides
// only what it wants. The structural defaults describe a leaf that the tree
// owns (Destroy deletes it).
//
// NoopTracerImpl is the listener that ignores everything: one process-wide
// instance, made on first use and never destroyed.
#ifndef OSTREL_TRACING_TRACE_EVENT_LISTENER_H_
#define OSTREL_TRACING_TRACE_EVENT_LISTENER_H_

#include <cstdint>
#include <vector>

#include "absl/status/status.h"
#include "absl/strings/string_view.h"
#include "absl/time/time.h"

namespace ostrel {
namespace tracing {

class TraceEventListener {
 public:
  virtual ~TraceEventListener() = 0;

  // Events. A multiplexer passes the opening events (start, begin region,
  // wait begin, callback scheduled) to its first child first and the closing
  // ones (finish, end region, wait end, callback run) to its second child
  // first, so that nested listeners see properly nested events; the others
  // go first to first.
  virtual void OnStart(absl::string_view name) {}
  virtual void OnFinish() {}
  virtual void OnAnnotation(absl::string_view text) {}
  virtual void OnTag(absl::string_view key, absl::string_view value) {}
  virtual void OnIntTag(absl::string_view key, int64_t value) {}
  virtual void OnBeginRegion(absl::string_view name) {}
  virtual void OnEndRegion(absl::string_view name) {}
  virtual void OnCounter(absl::string_view name, int64_t delta) {}
  virtual void OnLatency(absl::string_view name, absl::Duration latency) {}
  virtual void OnMessageSent(int64_t bytes) {}
  virtual void OnMessageReceived(int64_t bytes) {}
  virtual void OnStatus(const absl::Status& status) {}
  virtual void OnError(const absl::Status& error) {}
  virtual void OnCallbackScheduled(uint64_t id) {}
  virtual void OnCallbackRun(uint64_t id) {}
  virtual void OnWaitBegin(uint64_t id) {}
  virtual void OnWaitEnd(uint64_t id) {}
  virtual void OnThreadSwitch(uint32_t from_thread, uint32_t to_thread) {}
  virtual void OnCheckpoint(absl::string_view name) {}
  virtual void OnFlush() {}

  // A listener for a derived context (a child operation), or null when this
  // one has nothing to follow there. Default: null.
  virtual TraceEventListener* Derive() { return nullptr; }
  // Frees this listener and everything below it. Default: delete this.
  virtual void Destroy() { delete this; }
  // Takes `target` out of the tree rooted here: returns what remains (null
  // when nothing does) and sets *found. The removed listener is not freed.
  virtual TraceEventListener* Remove(TraceEventListener* target, bool* found);
  virtual bool Contains(const TraceEventListener* target) const {
    return target == this;
  }
  // Height of the tree; a leaf is 1.
  virtual uint64_t Depth() const { return 1; }
  // Appends the leaves in order and frees the inner nodes.
  virtual void CollectLeaves(std::vector<TraceEventListener*>* leaves) {
    leaves->push_back(this);
  }
};

inline TraceEventListener::~TraceEventListener() = default;

class NoopTracerImpl final : public TraceEventListener {
 public:
  static NoopTracerImpl* Get();

  TraceEventListener* Derive() override { return this; }
  void Destroy() override {}  // never destroyed

 private:
  NoopTracerImpl() = default;
};

// The calling thread's active listener (null when none), and its
// replacement; Set returns the previous one.
TraceEventListener* CurrentThreadListener();
TraceEventListener* SetCurrentThreadListener(TraceEventListener* listener);

}  // namespace tracing
}  // namespace ostrel

#endif  // OSTREL_TRACING_TRACE_EVENT_LISTENER_H_
