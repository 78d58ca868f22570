// Process environment, as GetEnvironmentVariable gives it on Windows.
//
// Every read of an environment variable in the tree goes through here, so the
// rule is in one place: values come from secure_getenv, which hides the
// environment from a process that runs with raised privileges (a set-user-id
// host must not let its caller steer log files or data folders).
#ifndef PLATFORM_ENV_H_
#define PLATFORM_ENV_H_

#include <optional>
#include <string>

namespace platform {

// The variable's value, or nullopt when it is not set (an empty value is a
// value). Not for signal handlers: it copies.
std::optional<std::string> GetEnvironmentVariable(const char* name);

}  // namespace platform

#endif  // PLATFORM_ENV_H_
