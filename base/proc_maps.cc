/*
 * Defines one string flag for a process file system path prefix.
 */
#include <string>

#include "absl/flags/flag.h"
#include "base/base_flags.h"

ABSL_FLAG(std::string, procfs_prefix, "",
          "Prefix put before the path of every file opened under the process "
          "file system.");
