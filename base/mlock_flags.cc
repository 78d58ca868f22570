/*
 * Defines one string flag, empty by default, that selects memory locking.
 */
#include <string>

#include "absl/flags/flag.h"
#include "base/base_flags.h"

ABSL_FLAG(std::string, mlock_style, "",
          "How to lock memory: none, startup, all, or one of the executable "
          "variants. Empty means none.");
