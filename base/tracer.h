// Tracers: time one operation and report it to trace-event listeners.
//
// A tracer is reference counted and deletes itself. Finish records the end
// time (and the start time, when none was recorded) and runs the finish
// hook. When the last reference goes:
//   - a finished tracer is deleted;
//   - otherwise its completion callback, if any, is taken out and run with
//     the tracer (the thread's active listener, if it has one, is replaced by
//     the no-op listener meanwhile); a callback that returns true has taken
//     the tracer over, one that returns false, or no callback, makes the
//     tracer finish itself, which deletes it.
// Deleting a tracer that still has references is a fatal error.
//
// NoopTracer does nothing in its own operations and keeps the fixed
// behaviour of the base class (error hand-off, check, release of an owned
// object, finishing); a tracer that cares about a few operations can start
// from it.
//
// Flag: tracer_debug_refcounts (false) would let each tracer keep track of
// its outstanding references in builds with reference tracking; it has no
// effect here.
#ifndef BASE_TRACER_H_
#define BASE_TRACER_H_

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

#include "absl/flags/declare.h"
#include "absl/status/status.h"
#include "absl/strings/string_view.h"
#include "absl/time/time.h"
#include "ostrel/tracing/trace_event_listener.h"

ABSL_DECLARE_FLAG(bool, tracer_debug_refcounts);

namespace base {

class Tracer;

// Something a tracer owns on its caller's behalf until released.
class TracerAttachment {
 public:
  virtual ~TracerAttachment() = default;
};

// Runs when the last reference of an unfinished tracer goes; true when it
// has taken the tracer over.
class TracerCompletionCallback {
 public:
  virtual ~TracerCompletionCallback() = default;
  virtual bool Run(Tracer* tracer) = 0;
};

class Tracer {
 public:
  Tracer() = default;
  Tracer(const Tracer&) = delete;
  Tracer& operator=(const Tracer&) = delete;

  virtual ~Tracer();

  virtual std::string Name() const = 0;
  virtual bool IsNoop() const = 0;
  virtual void Annotate(absl::string_view text) = 0;
  virtual void AnnotateTag(absl::string_view key, absl::string_view value) = 0;
  virtual void AnnotateInt(absl::string_view key, int64_t value) = 0;
  virtual void BeginRegion(absl::string_view name) = 0;
  virtual void EndRegion(absl::string_view name) = 0;
  virtual void RecordCounter(absl::string_view name, int64_t delta) = 0;
  virtual void RecordLatency(absl::string_view name,
                             absl::Duration latency) = 0;
  // A child tracer for a sub-operation (the caller holds its reference), or
  // null.
  virtual Tracer* StartChild(absl::string_view name) = 0;
  virtual ostrel::tracing::TraceEventListener* Listener() const = 0;
  virtual void SetListener(ostrel::tracing::TraceEventListener* listener) = 0;
  virtual bool IsSampled() const = 0;
  virtual void SetSampled(bool sampled) = 0;
  virtual uint64_t TraceId() const = 0;
  virtual uint64_t SpanId() const = 0;
  virtual uint64_t ParentSpanId() const = 0;
  virtual void Flush() = 0;
  virtual std::string DebugString() const = 0;

  // Records the start time now (the wall clock), unless one is recorded.
  virtual void Start();
  // Hands a non-OK status with its place and code to OnError; ignores OK.
  virtual void HandOffError(const absl::Status& status, absl::string_view where,
                            int64_t code);
  // UNKNOWN "unknown" when ShouldFail says so, else OK.
  virtual absl::Status Check(absl::string_view what);
  // Takes the object out of `holder` (left empty) and deletes it.
  virtual void Release(std::unique_ptr<TracerAttachment>& holder);
  // See the header comment.
  virtual void Finish();

  void Ref() { ref_count_.fetch_add(1, std::memory_order_relaxed); }
  void Unref();

  // Takes ownership; replaces any earlier callback.
  void SetCompletionCallback(
      std::unique_ptr<TracerCompletionCallback> callback);

  int64_t start_time_nanos() const {
    return start_time_.load(std::memory_order_acquire);
  }
  int64_t end_time_nanos() const {
    return end_time_.load(std::memory_order_acquire);
  }
  uint32_t flags() const { return flags_; }
  void set_flags(uint32_t flags) { flags_ = flags; }

 protected:
  // Hooks of the fixed operations.
  virtual void OnError(const absl::Status& status, absl::string_view where,
                       int64_t code) = 0;
  virtual bool ShouldFail(absl::string_view what) = 0;
  virtual void OnFinish() = 0;

 private:
  std::atomic<int32_t> ref_count_{0};
  std::atomic<int64_t> start_time_{0};  // Unix nanoseconds; 0 while unset
  std::atomic<int64_t> end_time_{0};
  uint32_t flags_ = 0;
  std::atomic<TracerCompletionCallback*> callback_{nullptr};
};

class NoopTracer : public Tracer {
 public:
  std::string Name() const override { return ""; }
  bool IsNoop() const override { return true; }
  void Annotate(absl::string_view) override {}
  void AnnotateTag(absl::string_view, absl::string_view) override {}
  void AnnotateInt(absl::string_view, int64_t) override {}
  void BeginRegion(absl::string_view) override {}
  void EndRegion(absl::string_view) override {}
  void RecordCounter(absl::string_view, int64_t) override {}
  void RecordLatency(absl::string_view, absl::Duration) override {}
  Tracer* StartChild(absl::string_view) override { return nullptr; }
  ostrel::tracing::TraceEventListener* Listener() const override {
    return nullptr;
  }
  void SetListener(ostrel::tracing::TraceEventListener*) override {}
  bool IsSampled() const override { return false; }
  void SetSampled(bool) override {}
  uint64_t TraceId() const override { return 0; }
  uint64_t SpanId() const override { return 0; }
  uint64_t ParentSpanId() const override { return 0; }
  void Flush() override {}
  std::string DebugString() const override { return ""; }

 protected:
  void OnError(const absl::Status&, absl::string_view, int64_t) override {}
  bool ShouldFail(absl::string_view) override { return false; }
  void OnFinish() override {}
};

}  // namespace base

#endif  // BASE_TRACER_H_
