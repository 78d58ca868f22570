#include "platform/debug_output.h"

#include <atomic>
#include <mutex>
#include <utility>

namespace platform {
namespace {

// A standard mutex rather than abseil's: ThreadSanitizer sees its ordering,
// and a hook installed by one test thread is read by every logging thread.
struct HookSlot {
  std::mutex mu;
  std::function<void(absl::string_view)> hook;  // guarded by mu
  // Lets every write skip the lock while no hook is installed (always, outside
  // tests).
  std::atomic<bool> installed{false};
};

HookSlot& Slot() {
  static HookSlot* slot = new HookSlot;
  return *slot;
}

}  // namespace

void WriteDebugOutput(absl::string_view text) {
  HookSlot& slot = Slot();
  if (!slot.installed.load(std::memory_order_acquire)) return;
  std::lock_guard<std::mutex> lock(slot.mu);
  if (slot.hook) slot.hook(text);
}

void SetDebugOutputHookForTesting(std::function<void(absl::string_view)> hook) {
  HookSlot& slot = Slot();
  std::lock_guard<std::mutex> lock(slot.mu);
  slot.hook = std::move(hook);
  slot.installed.store(static_cast<bool>(slot.hook), std::memory_order_release);
}

}  // namespace platform
