/*
 * Defines one integer flag, a virtual memory limit, unlimited by default.
 */
#include <cstdint>

#include "absl/flags/flag.h"
#include "base/base_flags.h"

ABSL_FLAG(int32_t, virtual_memory_limit_mb, 0,
          "Limit of virtual memory in MB; not positive means unlimited.");
