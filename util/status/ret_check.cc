// The return-check flag.
#include "absl/flags/flag.h"
#include "util/status/status_flags.h"

// Defines one boolean command-line flag, which is false unless set.
ABSL_FLAG(bool, ret_check_abort_on_failure, false,
          "Make the return-check macros behave like fatal checks.");
