// The tracing module's switch for region events.
//
// holmar_pe_use_regions: use begin-region and end-region trace events. Its
// hook copies the value into a process-wide boolean at registration and on
// every change; UseRegions reads that boolean.
#ifndef OSTREL_TRACING_TRACING_BASE_H_
#define OSTREL_TRACING_TRACING_BASE_H_

#include "absl/flags/declare.h"

ABSL_DECLARE_FLAG(bool, holmar_pe_use_regions);

namespace ostrel {
namespace tracing {

bool UseRegions();

}  // namespace tracing
}  // namespace ostrel

#endif  // OSTREL_TRACING_TRACING_BASE_H_
