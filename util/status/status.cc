// The status library's own flag.
#include "absl/flags/flag.h"
#include "util/status/status_flags.h"

ABSL_FLAG(bool, util_status_save_stack_trace, false,
          "Record a stack trace where an error status is created and show it "
          "in the status's text.");
