/*
 * Holds the one-node case of Remove, the shared no-op instance and one listener pointer per
 * thread; setting that pointer hands back the old one so a caller can restore it.
 */
#include "ostrel/tracing/trace_event_listener.h"

namespace ostrel {
namespace tracing {
namespace {

thread_local TraceEventListener* current_listener = nullptr;

}  // namespace

TraceEventListener* TraceEventListener::Remove(TraceEventListener* target,
                                               bool* found) {
  if (target == this) {
    *found = true;
    return nullptr;
  }
  *found = false;
  return this;
}

NoopTracerImpl* NoopTracerImpl::Get() {
  // The static is initialised once, even when threads race here.
  static NoopTracerImpl* const instance = new NoopTracerImpl;
  return instance;
}

TraceEventListener* CurrentThreadListener() { return current_listener; }

TraceEventListener* SetCurrentThreadListener(TraceEventListener* listener) {
  TraceEventListener* previous = current_listener;
  current_listener = listener;
  return previous;
}

}  // namespace tracing
}  // namespace ostrel
