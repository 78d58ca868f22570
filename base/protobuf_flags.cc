// Sampling flags for protobuf arenas. The protobuf runtime in use has no
// arena sampler, so they only carry their defaults.

#include <cstdint>

#include "absl/flags/flag.h"
#include "base/base_flags.h"

ABSL_FLAG(bool, pbarenaz_sample_enabled, true,
          "Sample a fraction of protobuf arenas for statistics.");
ABSL_FLAG(int32_t, pbarenaz_sample_parameter, 1024,
          "Sample 1 in this many protobuf arenas.");
ABSL_FLAG(int32_t, pbarenaz_max_samples, 1048576,
          "Soft limit of protobuf arena samples kept.");
