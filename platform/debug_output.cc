#include "platform/debug_output.h"

#include <utility>

#include "absl/synchronization/mutex.h"

namespace platform {
namespace {

struct HookSlot {
  absl::Mutex mu;
  std::function<void(absl::string_view)> hook ABSL_GUARDED_BY(mu);
};

HookSlot& Slot() {
  static HookSlot* slot = new HookSlot;
  return *slot;
}

}  // namespace

void WriteDebugOutput(absl::string_view text) {
  HookSlot& slot = Slot();
  absl::MutexLock lock(&slot.mu);
  if (slot.hook) slot.hook(text);
}

void SetDebugOutputHookForTesting(std::function<void(absl::string_view)> hook) {
  HookSlot& slot = Slot();
  absl::MutexLock lock(&slot.mu);
  slot.hook = std::move(hook);
}

}  // namespace platform
