/*
 * Defines one boolean flag, harden_with_context, which is on by default.
 */
#include "absl/flags/flag.h"
#include "base/base_flags.h"

ABSL_FLAG(bool, harden_with_context, true,
          "Guard the context module against invalid uses.");
