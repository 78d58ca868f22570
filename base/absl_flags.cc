// Tuning flags for abseil's mutexes and cords.

#include <cstdint>
#include <optional>
#include <string>

#include "absl/flags/flag.h"
#include "absl/flags/marshalling.h"
#include "absl/strings/internal/cordz_functions.h"
#include "absl/synchronization/mutex.h"
#include "base/base_flags.h"
#include "platform/env.h"

namespace base {

int32_t SynchDeadlockDetectionDefault() {
  const std::optional<std::string> value =
      platform::GetEnvironmentVariable("VANTOR_SYNCH_DEADLOCK_DETECTION");
  int32_t parsed;
  std::string error;
  if (!value.has_value() || !absl::ParseFlag(*value, &parsed, &error)) {
    return 2;
  }
  return parsed;
}

namespace {

// abseil as packaged here is built with assertions, which turns its mutex
// deadlock detection on: every lock and unlock then pays for a lock-graph
// update, and a lock-order cycle anywhere in the host ends the host. The
// library turns it off once, at load; synch_deadlock_detection below keeps
// its registration and default but does not switch it back on.
[[maybe_unused]] const bool deadlock_detection_off = [] {
  absl::SetMutexDeadlockDetectionMode(absl::OnDeadlockCycle::kIgnore);
  return true;
}();

}  // namespace
}  // namespace base

ABSL_FLAG(bool, synch_check_invariants, false,
          "Check mutex invariants on every lock and unlock (slow).")
    .OnUpdate([] {
      absl::EnableMutexInvariantDebugging(
          absl::GetFlag(FLAGS_synch_check_invariants));
    });
ABSL_FLAG(int32_t, synch_deadlock_detection,
          base::SynchDeadlockDetectionDefault(),
          "Mutex deadlock detection: 0 none, 1 report, 2 die on a potential "
          "deadlock. Registered for compatibility; this library keeps "
          "detection off.");
ABSL_FLAG(int32_t, cordz_mean_interval, 50000,
          "Sample 1 in this many cords for cord statistics.")
    .OnUpdate([] {
      absl::cord_internal::set_cordz_mean_interval(
          absl::GetFlag(FLAGS_cordz_mean_interval));
    });
ABSL_FLAG(int, copy_sharing_threshold, 512,
          "Cords copy data instead of sharing it below this size in bytes.");
ABSL_FLAG(bool, cord_steals_from_rvalue_strings, false,
          "Cords take over the buffer of a moved-in string.");
ABSL_FLAG(bool, cord_shallow_subcords, false,
          "Make sub-cords of ring-buffer cords shallow.");
ABSL_RETIRED_FLAG(bool, cord_enable_btree, false, "Retired.");
ABSL_RETIRED_FLAG(bool, cord_enable_ring_buffer, false, "Retired.");
