// Early-return helpers over util::StatusBuilder.
//
//   RETURN_IF_ERROR(Validate(options)) << "while creating the sketch";
//   ASSIGN_OR_RETURN(KLLSketch sketch, KLLSketch::Create(options));
//
// RETURN_IF_ERROR returns a failed status from the enclosing function, with
// any streamed text joined to its message (annotate style) and the source
// location of the macro; an OK status does nothing. ASSIGN_OR_RETURN moves
// the value of an OK StatusOr into the declared or existing variable, and
// returns a failed one's status the same way.
#ifndef UTIL_STATUS_STATUS_MACROS_H_
#define UTIL_STATUS_STATUS_MACROS_H_

#include <utility>

#include "absl/base/optimization.h"
#include "absl/status/status.h"
#include "absl/status/statusor.h"
#include "util/status/status_builder.h"

namespace util {
namespace status_macros_internal {

// Gives `if (... ) else return builder` a builder to stream into while
// keeping the macro a single statement.
class StatusAdaptorForMacros {
 public:
  StatusAdaptorForMacros(const absl::Status& status, SourceLocation location)
      : builder_(status, location) {}
  StatusAdaptorForMacros(absl::Status&& status, SourceLocation location)
      : builder_(std::move(status), location) {}
  StatusAdaptorForMacros(const StatusAdaptorForMacros&) = delete;
  StatusAdaptorForMacros& operator=(const StatusAdaptorForMacros&) = delete;

  explicit operator bool() const { return ABSL_PREDICT_TRUE(builder_.ok()); }
  StatusBuilder&& Consume() { return std::move(builder_); }

 private:
  StatusBuilder builder_;
};

}  // namespace status_macros_internal
}  // namespace util

#define RETURN_IF_ERROR(expr)                                \
  if (::util::status_macros_internal::StatusAdaptorForMacros \
          util_status_macro_adaptor = {(expr), UTIL_LOC}) {  \
  } else /* NOLINT */                                        \
    return util_status_macro_adaptor.Consume()

#define UTIL_STATUS_MACROS_CONCAT_INNER(x, y) x##y
#define UTIL_STATUS_MACROS_CONCAT(x, y) UTIL_STATUS_MACROS_CONCAT_INNER(x, y)

#define ASSIGN_OR_RETURN(lhs, rexpr)        \
  UTIL_STATUS_MACROS_ASSIGN_OR_RETURN_IMPL( \
      UTIL_STATUS_MACROS_CONCAT(util_statusor_, __LINE__), lhs, rexpr)

#define UTIL_STATUS_MACROS_ASSIGN_OR_RETURN_IMPL(statusor, lhs, rexpr)    \
  auto statusor = (rexpr);                                                \
  if (ABSL_PREDICT_FALSE(!statusor.ok())) {                               \
    return ::util::StatusBuilder(std::move(statusor).status(), UTIL_LOC); \
  }                                                                       \
  lhs = std::move(statusor).value()

#endif  // UTIL_STATUS_STATUS_MACROS_H_
