// The standard log-line prefix, shared by ordinary and raw log lines.
//
//   E1226 14:03:07.123456    4711 recorder.cc:120]
//
// severity letter, local month and day, local time with microseconds, the
// thread id right-aligned in 7 columns, the source file's base name and the
// line. Raw log lines (abseil's low-level path) carry the same prefix
// followed by "RAW: ".
//
// FormatPrefixTo formats into a caller's buffer without allocating, locking
// or asking the time library, so that the raw-log hook can use it where none
// of that is allowed; the caller supplies local time's offset from UTC.
#ifndef BASE_LOGGING_LOG_PREFIX_H_
#define BASE_LOGGING_LOG_PREFIX_H_

#include <cstddef>
#include <cstdint>
#include <string>

#include "absl/base/log_severity.h"
#include "absl/strings/string_view.h"
#include "absl/time/time.h"

namespace base_logging {

// The part of a path after its last "/" or "\".
absl::string_view Basename(absl::string_view path);

// A severity as the log line shows it: below INFO is INFO, above FATAL is
// ERROR.
absl::LogSeverity NormalizeSeverity(int severity);

// Writes the prefix for a message at `unix_nanos` into `buf` of `size` bytes,
// NUL-terminated and truncated to size - 1 characters; returns the characters
// written. Local time is `unix_nanos` shifted by `utc_offset_seconds`.
// `suffix` is appended (e.g. "RAW: ").
size_t FormatPrefixTo(absl::LogSeverity severity, int64_t unix_nanos,
                      int64_t utc_offset_seconds, uint32_t thread_id,
                      absl::string_view file, int line,
                      absl::string_view suffix, char* buf, size_t size);

// The prefix of an ordinary line at `time`, in the local time of that moment.
std::string FormatPrefix(absl::LogSeverity severity, absl::Time time,
                         uint32_t thread_id, absl::string_view file, int line);

}  // namespace base_logging

#endif  // BASE_LOGGING_LOG_PREFIX_H_
