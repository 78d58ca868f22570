// A place in the source: file name and line.
//
// The abseil release in use has no source-location type, so the status
// library carries its own. `SourceLocation::current()` as a default argument
// captures the caller's place:
//
//   absl::Status Decode(...) {
//     ...
//     return util::StatusBuilder(status) << "while decoding";  // this line
//   }
//
// and UTIL_LOC names the place where it is written, for explicit arguments.
#ifndef UTIL_STATUS_SOURCE_LOCATION_H_
#define UTIL_STATUS_SOURCE_LOCATION_H_

#include <cstdint>

namespace util {

class SourceLocation {
 public:
  // `file_name` must have static lifetime (a string literal such as __FILE__).
  constexpr SourceLocation(uint32_t line, const char* file_name)
      : line_(line), file_name_(file_name) {}

  // The place of the call that evaluates the default arguments.
  static constexpr SourceLocation current(
      uint32_t line = __builtin_LINE(),
      const char* file_name = __builtin_FILE()) {
    return SourceLocation(line, file_name);
  }

  constexpr uint32_t line() const { return line_; }
  constexpr const char* file_name() const { return file_name_; }

 private:
  uint32_t line_;
  const char* file_name_;
};

}  // namespace util

#define UTIL_LOC (::util::SourceLocation(__LINE__, __FILE__))

#endif  // UTIL_STATUS_SOURCE_LOCATION_H_
