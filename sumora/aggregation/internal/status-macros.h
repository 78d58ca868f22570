// Error propagation inside the aggregation library.
//
// Every error that passes a function boundary here goes through a status
// builder made at the place it passes, so that the status records where it
// travelled; text streamed into the builder joins the message.
//
//   SUMORA_RETURN_IF_ERROR(CompactAll());
//   return SUMORA_BUILDER(status) << " tag=" << tag;
#ifndef SUMORA_AGGREGATION_INTERNAL_STATUS_MACROS_H_
#define SUMORA_AGGREGATION_INTERNAL_STATUS_MACROS_H_

#include <utility>

#include "absl/status/status.h"
#include "util/status/status_builder.h"

// A status builder over `status` at the current source location.
#define SUMORA_BUILDER(status) ::util::StatusBuilder((status), UTIL_LOC)

// Returns a failed status of `expr` (an absl::Status) with this location.
#define SUMORA_RETURN_IF_ERROR(expr)                                 \
  do {                                                               \
    ::absl::Status sumora_status_ = (expr);                          \
    if (ABSL_PREDICT_FALSE(!sumora_status_.ok())) {                  \
      return ::absl::Status(SUMORA_BUILDER(std::move(sumora_status_))); \
    }                                                                \
  } while (0)

#endif  // SUMORA_AGGREGATION_INTERNAL_STATUS_MACROS_H_
