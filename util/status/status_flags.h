// Flags of the status library.
//
//   util_status_save_stack_trace  false  record a stack trace where an error
//                                        status is created
//   ret_check_abort_on_failure    false  make the return-check macros fatal
//
// Nothing in this system sets them. The status type of the abseil release in
// use has no stack-trace switch and this library has no return-check macros,
// so both only keep the configuration surface.
#ifndef UTIL_STATUS_STATUS_FLAGS_H_
#define UTIL_STATUS_STATUS_FLAGS_H_

#include "absl/flags/declare.h"

ABSL_DECLARE_FLAG(bool, util_status_save_stack_trace);
ABSL_DECLARE_FLAG(bool, ret_check_abort_on_failure);

#endif  // UTIL_STATUS_STATUS_FLAGS_H_
