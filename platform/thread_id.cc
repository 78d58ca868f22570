#include "platform/thread_id.h"

#include "platform/signal_safe.h"

namespace platform {

uint32_t CurrentThreadId() {
  // The kernel's id, asked once per thread.
  thread_local const uint32_t id = SignalSafeThreadId();
  return id;
}

}  // namespace platform
