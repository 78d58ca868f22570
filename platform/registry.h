// Registry reads.
//
// The product reads a handful of machine-wide settings from the Windows
// registry. Here the registry is a directory tree whose root is the
// environment variable ORRERY_REGISTRY_ROOT (default /etc/orrery/registry):
//
//   <root>/HKEY_LOCAL_MACHINE/SOFTWARE/Vantor/Orrery Games/LogSource
//
// A key is a directory (its path components are the key path split at '\'),
// a value is a small text file named after the value, holding one of
//
//   dword:00000671            REG_DWORD (4), exactly 8 hex digits
//   qword:0000000000000671    REG_QWORD (11), exactly 16 hex digits
//   sz:any text               REG_SZ (1), the rest of the file
//
// optionally followed by one line break ("\n" or "\r\n"), which editors and
// `echo` add and which is not part of the value.
//
// Results keep the Windows error numbers that callers print and compare:
// 0 success, 2 key or value not found, 5 unreadable, 234 value larger than
// the caller's buffer, 87 a bad argument combination, 1015 a value file that
// is not in the format above. Value types keep their Windows numbers too.
//
// The tree holds a single view of the registry, the 64-bit one; there is no
// redirected 32-bit view, so a caller that asks for the 64-bit view reads
// this tree as it is.
//
// Key paths and value names come from callers and never select a file outside
// the tree: a key path component or value name that is empty, "." or "..",
// contains '/' or a NUL byte is answered with "not found" (2). Lookups are
// case-sensitive.
//
// Nothing is cached: every open reads the environment and the tree afresh.
// All functions are safe to call from several threads at once.
#ifndef PLATFORM_REGISTRY_H_
#define PLATFORM_REGISTRY_H_

#include <cstdint>
#include <string>

#include "absl/strings/string_view.h"

namespace platform {

// Error numbers (Windows' ERROR_* values).
inline constexpr uint32_t kRegistrySuccess = 0;
inline constexpr uint32_t kRegistryNotFound = 2;      // ERROR_FILE_NOT_FOUND
inline constexpr uint32_t kRegistryAccessDenied = 5;  // ERROR_ACCESS_DENIED
inline constexpr uint32_t kRegistryInvalidParameter =
    87;                                             // ERROR_INVALID_PARAMETER
inline constexpr uint32_t kRegistryMoreData = 234;  // ERROR_MORE_DATA
inline constexpr uint32_t kRegistryCorrupt = 1015;  // ERROR_REGISTRY_CORRUPT

// Value types (Windows' REG_* values) that the tree can hold.
inline constexpr uint32_t kRegSz = 1;
inline constexpr uint32_t kRegDword = 4;
inline constexpr uint32_t kRegQword = 11;

enum class RegistryHive {
  kLocalMachine,  // HKEY_LOCAL_MACHINE
};

// The root of the tree in effect now: ORRERY_REGISTRY_ROOT when it is set and
// not empty (ignored in set-uid/set-gid processes), else the default.
std::string RegistryRoot();

// An open registry key. Movable, not copyable; closes itself.
class RegistryKey {
 public:
  RegistryKey() = default;
  RegistryKey(RegistryKey&& other) noexcept;
  RegistryKey& operator=(RegistryKey&& other) noexcept;
  RegistryKey(const RegistryKey&) = delete;
  RegistryKey& operator=(const RegistryKey&) = delete;
  ~RegistryKey();

  // Opens `key_path` ('\'-separated, e.g. "SOFTWARE\Vantor\Orrery Games";
  // empty opens the hive itself) under `hive`. Returns 0 and fills `*key`, or
  // 2 when the key does not exist (or the path is refused, see above), 5 when
  // it cannot be read. `*key` is left closed on failure.
  static uint32_t Open(RegistryHive hive, absl::string_view key_path,
                       RegistryKey* key);

  bool is_open() const { return fd_ >= 0; }

  // Reads the value `value_name` of this key, with the semantics of the
  // Windows value query:
  //  - `type` (may be null) receives the value's type whenever the value
  //    exists, also when the answer is 234.
  //  - `data` null: only the size is asked for; `*size` (if `size` is not
  //    null) receives the value's size in bytes and the answer is 0.
  //  - `data` not null: `size` must not be null (else 87); `*size` is the
  //    buffer's capacity on entry. When the value fits it is copied, `*size`
  //    becomes its size and the answer is 0; otherwise the answer is 234,
  //    `*size` becomes the size needed and `data` is left untouched.
  // Value data: REG_DWORD 4 bytes and REG_QWORD 8 bytes in the machine's
  // (little-endian) order; REG_SZ the text's UTF-8 bytes followed by a NUL,
  // which the size counts, as the narrow-character registry calls deliver.
  // Errors: 2 no such value (or a subkey of that name, or a refused name),
  // 5 unreadable (no permission, not a regular file, an I/O error), 1015 the
  // file is not a well-formed value, 87 as above or when the key is not open.
  uint32_t QueryValue(absl::string_view value_name, uint32_t* type, void* data,
                      uint32_t* size) const;

  // Closes the key; does nothing when it is not open.
  void Close();

 private:
  explicit RegistryKey(int fd) : fd_(fd) {}
  int fd_ = -1;  // the key's directory
};

}  // namespace platform

#endif  // PLATFORM_REGISTRY_H_
