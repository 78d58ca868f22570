// Flags of the logging library.
//
// Nothing in this system parses a command line, so these flags keep their
// defaults, some of which come from the environment:
//   log_dir          VANTOR_LOG_DIR, else TEST_TMPDIR, else empty
//   logtostderr      VANTOR_LOGTOSTDERR as a flag boolean, true when unset
//   alsologtostderr  VANTOR_ALSOLOGTOSTDERR as a flag boolean, true when unset
// The on-update callbacks of logtostderr and alsologtostderr run once at load
// and set the standard-error threshold: with the variables unset every message
// also goes to standard error.
#ifndef BASE_LOG_FILE_FLAGS_H_
#define BASE_LOG_FILE_FLAGS_H_

#include <string>

#include "absl/flags/declare.h"

ABSL_DECLARE_FLAG(std::string, log_dir);
ABSL_DECLARE_FLAG(std::string, log_link);
ABSL_DECLARE_FLAG(bool, logtostderr);
ABSL_DECLARE_FLAG(bool, alsologtostderr);
ABSL_DECLARE_FLAG(int, logbuflevel);
ABSL_DECLARE_FLAG(bool, threaded_logging);

namespace base_logging {

// Default of log_dir from the environment, read on every call.
std::string LogDirFromEnvironment();

// Environment defaults of logtostderr and alsologtostderr, computed once.
bool LogToStderrDefault();
bool AlsoLogToStderrDefault();

// The on-update rule of logtostderr and alsologtostderr, for the flag that
// changed and the other one: INFO when the flag is true; unchanged when only
// the other flag is true; ERROR when both are false, unless the threshold is
// FATAL already.
void UpdateStderrThreshold(bool flag, bool other_flag);

}  // namespace base_logging

#endif  // BASE_LOG_FILE_FLAGS_H_
