/*
 * Keeps a flag's value in an atomic so that UseRegions costs one relaxed load instead of a flag
 * read.
 */
#include "ostrel/tracing/tracing_base.h"

#include <atomic>

#include "absl/flags/flag.h"

namespace ostrel {
namespace tracing {
namespace {

std::atomic<bool> use_regions{false};

}  // namespace

bool UseRegions() { return use_regions.load(std::memory_order_relaxed); }

}  // namespace tracing
}  // namespace ostrel

ABSL_FLAG(bool, holmar_pe_use_regions, false,
          "Use begin-region and end-region trace events.")
    .OnUpdate([] {
      // Relaxed order is enough because the boolean publishes no other data.
      ostrel::tracing::use_regions.store(
          absl::GetFlag(FLAGS_holmar_pe_use_regions),
          std::memory_order_relaxed);
    });
