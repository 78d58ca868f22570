/*
 * Keeps a tracer's lifetime and time stamps in atomics and decides in Unref what losing the last
 * reference means. Finish and Unref call each other: the nonzero end time stored by Finish makes
 * the nested Unref delete the tracer instead of finishing it again. The completion callback is
 * owned through a raw atomic pointer, and each exchange hands that ownership to one caller.
 */
#include "base/tracer.h"

#include <utility>

#include "absl/flags/flag.h"
#include "base/logging/log.h"

ABSL_FLAG(bool, tracer_debug_refcounts, false,
          "Let each tracer keep track of its outstanding references (only in "
          "builds with reference tracking).");

namespace base {
namespace {

int64_t NowNanos() { return absl::ToUnixNanos(absl::Now()); }

}  // namespace

Tracer::~Tracer() {
  CHECK_EQ(0, ref_count_.load(std::memory_order_relaxed))
      << "Deleting a Tracer with a non-zero refcount";
  delete callback_.exchange(nullptr, std::memory_order_acq_rel);
}

void Tracer::Start() {
  int64_t unset = 0;
  start_time_.compare_exchange_strong(unset, NowNanos(),
                                      std::memory_order_acq_rel);
}

void Tracer::HandOffError(const absl::Status& status, absl::string_view where,
                          int64_t code) {
  if (status.ok()) return;
  OnError(status, where, code);
}

absl::Status Tracer::Check(absl::string_view what) {
  if (ShouldFail(what)) return absl::UnknownError("unknown");
  return absl::OkStatus();
}

void Tracer::Release(std::unique_ptr<TracerAttachment>& holder) {
  std::unique_ptr<TracerAttachment> taken = std::move(holder);
  holder.reset();
}

void Tracer::Finish() {
  // Holds the tracer through OnFinish. With no other reference the count goes 0, 1, 0 and the
  // Unref below deletes; with one it goes 1, 2, 1 and the tracer survives.
  Ref();
  const int64_t now = NowNanos();
  int64_t unset = 0;
  start_time_.compare_exchange_strong(unset, now, std::memory_order_acq_rel);
  end_time_.store(now, std::memory_order_release);
  OnFinish();
  Unref();
}

void Tracer::SetCompletionCallback(
    std::unique_ptr<TracerCompletionCallback> callback) {
  delete callback_.exchange(callback.release(), std::memory_order_acq_rel);
}

void Tracer::Unref() {
  // fetch_sub returns the old count, so 1 means this call dropped the last reference.
  if (ref_count_.fetch_sub(1, std::memory_order_acq_rel) != 1) return;
  if (end_time_.load(std::memory_order_acquire) != 0) {
    delete this;
    return;
  }
  std::unique_ptr<TracerCompletionCallback> callback(
      callback_.exchange(nullptr, std::memory_order_acq_rel));
  bool taken_over = false;
  if (callback != nullptr) {
    ostrel::tracing::TraceEventListener* const active =
        ostrel::tracing::CurrentThreadListener();
    if (active != nullptr) {
      ostrel::tracing::SetCurrentThreadListener(
          ostrel::tracing::NoopTracerImpl::Get());
    }
    // A callback that returns true may already have caused the tracer's deletion, so only locals
    // are used afterwards.
    taken_over = callback->Run(this);
    if (active != nullptr) ostrel::tracing::SetCurrentThreadListener(active);
  }
  if (!taken_over) Finish();  // deletes this: the end time is now set
}

}  // namespace base
