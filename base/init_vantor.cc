// Start-up: the flags of the start-up routine, its two older-style flags, and
// the two initializers of type "module" that guard against requiring flag
// parsing by hand. The start-up routine itself is not part of this library;
// nothing here runs beyond registration.

#include <cstdint>
#include <string>

#include "absl/flags/flag.h"
#include "base/base_flags.h"
#include "base/commandlineflags.h"
#include "base/logging/log.h"
#include "base/vantorinit.h"

ABSL_FLAG(bool, syslog_on_start, true,
          "Write a message to the system log when the process starts.");
ABSL_FLAG(std::string, data_version, "", "Data version of the server.");
ABSL_FLAG(bool, silent_init, false, "Log nothing during initialisation.");

namespace base {
namespace {

// Older-style flags: what to do about calls made before start-up finished.
int32_t bad_calls_action = 3;
int32_t bad_calls_action_default = 3;
int32_t grandfathered_bad_calls_action = -1;
int32_t grandfathered_bad_calls_action_default = -1;

[[maybe_unused]] const bool v1_flags_registered = [] {
  RegisterCommandLineV1Flag(
      "temp_bad_calls_before_init_vantor_returns_action", "int32",
      "What to do on a call made before InitVantor returns: 0 ignore, 1 log "
      "at INFO, 2 log at ERROR, 3 FATAL.",
      __FILE__, &bad_calls_action, &bad_calls_action_default);
  RegisterCommandLineV1Flag(
      "temp_grandfathered_bad_calls_before_init_vantor_returns_action", "int32",
      "What to do on a known, tolerated call made before InitVantor returns: "
      "0 ignore, 1 log at INFO, 2 log at ERROR, 3 FATAL; -1 as for any other "
      "call.",
      __FILE__, &grandfathered_bad_calls_action,
      &grandfathered_bad_calls_action_default);
  return true;
}();

// Set by the start-up routine around flag parsing; it is never run here.
bool doing_command_line_flags_parsing = false;
bool after_command_line_flags_parsing = false;

// The guards are never called in normal operation; they live apart from the
// rest of the code.
#define BASE_INIT_GUARD_SECTION \
  __attribute__((noinline, cold, section(".text.module_init_guards")))

BASE_INIT_GUARD_SECTION void RequireFlagsParsing() {
  CHECK(doing_command_line_flags_parsing)
      << "Can't call REQUIRE_MODULE_INITIALIZED(command_line_flags_parsing): "
         "InitVantor does it for you.";
}

BASE_INIT_GUARD_SECTION void RequireFlagsParsed() {
  CHECK(after_command_line_flags_parsing)
      << "Can't call REQUIRE_MODULE_INITIALIZED(command_line_flags_parsed): "
         "InitVantor does it for you.";
}

ModuleInitializer flags_parsing_initializer;
ModuleInitializer flags_parsed_initializer;

[[maybe_unused]] const bool initializers_registered = [] {
  RegisterModuleInitializer(&flags_parsing_initializer, "module",
                            "command_line_flags_parsing", &RequireFlagsParsing);
  RegisterModuleInitializer(&flags_parsed_initializer, "module",
                            "command_line_flags_parsed", &RequireFlagsParsed);
  return true;
}();

}  // namespace
}  // namespace base
