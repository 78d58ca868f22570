// The file of a loaded module (GetModuleHandleExW with an address inside
// it, then GetModuleFileNameW).
//
// Linux engine: dladdr finds the shared object (or the program) that holds
// the address; its file name is made absolute with realpath, as Windows
// always reports a full path. Results are Windows error numbers: 0 success,
// 126 (ERROR_MOD_NOT_FOUND) when no loaded module holds the address, 2 when
// its file no longer exists, 122 (ERROR_INSUFFICIENT_BUFFER) when the name
// needs more than `max_units` UTF-16 units with its NUL.
#ifndef PLATFORM_MODULE_H_
#define PLATFORM_MODULE_H_

#include <cstdint>
#include <string>

namespace platform {

inline constexpr uint32_t kModuleNotFound = 126;
inline constexpr uint32_t kModuleInsufficientBuffer = 122;

uint32_t GetModuleFileNameOf(const void* address, uint32_t max_units,
                             std::u16string* path);

}  // namespace platform

#endif  // PLATFORM_MODULE_H_
