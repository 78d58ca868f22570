// Flags for abseil's hash-table sampler; each pushes its value into the
// sampler when it registers.

#include <cstdint>

#include "absl/container/internal/hashtablez_sampler.h"
#include "absl/flags/flag.h"
#include "base/base_flags.h"

// The callback runs again after each later change, so a flag set at run time reaches the sampler
// too. It gets no argument and therefore reads the new value back from the flag.
ABSL_FLAG(bool, hashtablez_sample_enabled, true,
          "Sample a fraction of hash tables for statistics.")
    .OnUpdate([] {
      absl::container_internal::SetHashtablezEnabled(
          absl::GetFlag(FLAGS_hashtablez_sample_enabled));
    });
ABSL_FLAG(int32_t, hashtablez_sample_parameter, 1024,
          "Sample 1 in this many hash tables.")
    .OnUpdate([] {
      absl::container_internal::SetHashtablezSampleParameter(
          absl::GetFlag(FLAGS_hashtablez_sample_parameter));
    });
// The default is 2 to the 20th; the callback passes the number on unchanged.
ABSL_FLAG(int32_t, hashtablez_max_samples, 1048576,
          "Soft limit of hash-table samples kept.")
    .OnUpdate([] {
      absl::container_internal::SetHashtablezMaxSamples(
          absl::GetFlag(FLAGS_hashtablez_max_samples));
    });
