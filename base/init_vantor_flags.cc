// Start-up flags for a process that starts as root and drops privileges.
// Nothing in this library switches users, changes root or priority: the
// flags only carry their defaults.

#include <cstdint>
#include <string>

#include "absl/flags/flag.h"
#include "base/base_flags.h"

ABSL_FLAG(std::string, uid, "",
          "When started as root, switch to this user (name or number).");
ABSL_FLAG(std::string, gid, "=uid",
          "When started as root, switch to this group; \"=uid\" means the "
          "group of --uid.");
ABSL_FLAG(int32_t, nice_priority_level, 0,
          "Scheduling priority (nice level) to run at.");
ABSL_FLAG(std::string, chroot, "",
          "When started as root, change the root directory to this one.");
