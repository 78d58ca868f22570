/*
 * Turns an address into the UTF-16 path of its module through dladdr, realpath and a strict
 * conversion, each step with its own error code; `path` stays empty unless all succeed.
 */
#include "platform/module.h"

#include <dlfcn.h>
#include <errno.h>
#include <limits.h>
#include <stdlib.h>

#include <optional>

#include "platform/error_text.h"
#include "platform/utf16.h"

namespace platform {

uint32_t GetModuleFileNameOf(const void* address, uint32_t max_units,
                             std::u16string* path) {
  path->clear();
  Dl_info info{};
  if (address == nullptr || dladdr(address, &info) == 0 ||
      info.dli_fname == nullptr || info.dli_fname[0] == '\0') {
    return kModuleNotFound;
  }
  char resolved[PATH_MAX];
  if (realpath(info.dli_fname, resolved) == nullptr) {
    return errno == ENOENT ? kErrorFileNotFound
                           : kErrnoErrorBase | static_cast<uint32_t>(errno);
  }
  std::optional<std::u16string> wide = Utf8ToUtf16Strict(resolved);
  if (!wide.has_value()) return kErrorInvalidName;
  // The + 1 counts the NUL: 9 units need max_units of at least 10.
  if (wide->size() + 1 > max_units) return kModuleInsufficientBuffer;
  *path = std::move(*wide);
  return 0;
}

}  // namespace platform
