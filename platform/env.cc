/*
 * Returns a copy of the variable's value, and treats a null name like an unset variable.
 */
#include "platform/env.h"

#include <stdlib.h>

namespace platform {

std::optional<std::string> GetEnvironmentVariable(const char* name) {
  if (name == nullptr) return std::nullopt;
  const char* value = secure_getenv(name);
  if (value == nullptr) return std::nullopt;
  return std::string(value);
}

}  // namespace platform
