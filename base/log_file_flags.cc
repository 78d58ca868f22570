/*
 * Derives the defaults of the logging flags from the environment and keeps the stderr threshold in
 * step with logtostderr and alsologtostderr. Both flags' callbacks end in UpdateStderrThreshold(),
 * each passing its own flag first.
 */
#include "base/log_file_flags.h"

#include <optional>
#include <string>
#include <utility>

#include "absl/base/call_once.h"
#include "absl/flags/flag.h"
#include "absl/flags/marshalling.h"
#include "base/logging/log.h"
#include "platform/env.h"

namespace base_logging {
namespace {

struct StderrDefaults {
  bool logtostderr = true;
  bool alsologtostderr = true;
};

// Text that is not a boolean, such as "maybe", counts like an unset variable: the fallback is used
// and the parse error is dropped.
bool ParseEnvBool(const char* name, bool fallback) {
  const std::optional<std::string> value =
      platform::GetEnvironmentVariable(name);
  if (!value.has_value()) return fallback;
  bool parsed;
  std::string error;
  if (!absl::ParseFlag(*value, &parsed, &error)) return fallback;
  return parsed;
}

// Both variables are read together on the first call and kept, so later changes to the environment
// have no effect on these defaults.
const StderrDefaults& Defaults() {
  static absl::once_flag once;
  static StderrDefaults defaults;
  absl::call_once(once, [] {
    defaults.logtostderr = ParseEnvBool("VANTOR_LOGTOSTDERR", true);
    defaults.alsologtostderr = ParseEnvBool("VANTOR_ALSOLOGTOSTDERR", true);
  });
  return defaults;
}

}  // namespace

std::string LogDirFromEnvironment() {
  for (const char* name : {"VANTOR_LOG_DIR", "TEST_TMPDIR"}) {
    std::optional<std::string> value = platform::GetEnvironmentVariable(name);
    // A variable that is set but empty is passed over, so TEST_TMPDIR can still supply the
    // directory.
    if (value.has_value() && !value->empty()) return *std::move(value);
  }
  return "";
}

bool LogToStderrDefault() { return Defaults().logtostderr; }
bool AlsoLogToStderrDefault() { return Defaults().alsologtostderr; }

// Turning a flag on lowers the threshold to INFO. Turning one off does nothing while the other is
// on; with both off, a threshold below FATAL becomes ERROR, while FATAL or higher stays as it is.
void UpdateStderrThreshold(bool flag, bool other_flag) {
  if (flag) {
    SetStderrThreshold(absl::LogSeverityAtLeast::kInfo);
  } else if (!other_flag &&
             StderrThreshold() < absl::LogSeverityAtLeast::kFatal) {
    SetStderrThreshold(absl::LogSeverityAtLeast::kError);
  }
}

}  // namespace base_logging

// Each callback reads the other flag's current value. Flags are constant-
// initialised, so that read is sound even while static initialisation runs
// the first callback before the second flag has registered.
ABSL_FLAG(std::string, log_dir, base_logging::LogDirFromEnvironment(),
          "If specified, log files are written into this directory instead of "
          "the default temporary directory.");
ABSL_FLAG(std::string, log_link, "",
          "Put additional links to the log files in this directory.");
ABSL_FLAG(bool, logtostderr, base_logging::LogToStderrDefault(),
          "Log messages go to stderr instead of log files.")
    .OnUpdate([] {
      base_logging::UpdateStderrThreshold(absl::GetFlag(FLAGS_logtostderr),
                                          absl::GetFlag(FLAGS_alsologtostderr));
    });
ABSL_FLAG(bool, alsologtostderr, base_logging::AlsoLogToStderrDefault(),
          "Log messages go to stderr in addition to log files.")
    .OnUpdate([] {
      // The arguments are swapped compared with the callback above, because the flag that changed
      // must come first.
      base_logging::UpdateStderrThreshold(absl::GetFlag(FLAGS_alsologtostderr),
                                          absl::GetFlag(FLAGS_logtostderr));
    });
ABSL_FLAG(int, logbuflevel, 0,
          "Buffer log messages logged at this level or lower (-1 means don't "
          "buffer; 0 means buffer INFO only).");
ABSL_FLAG(bool, threaded_logging, true, "Log from a separate thread.");
