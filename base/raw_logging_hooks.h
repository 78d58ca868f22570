// The hooks this library fills in abseil's low-level logging.
//
// abseil logs from inside itself in two ways that bypass ordinary logging:
// internal log messages (ABSL_INTERNAL_LOG) and raw log messages
// (ABSL_RAW_LOG, safe in signal handlers and under abseil's own locks). While
// the library loads it installs:
//   - RawLogToLogBridge as the internal log function: internal messages
//     become ordinary log lines, so they reach the sinks and the threshold;
//   - RawLogPrefixHook as the raw-log filter-and-prefix hook: raw lines get
//     the ordinary line prefix followed by "RAW: ";
//   - AbortHook as the abort hook: before a fatal raw message aborts, the
//     current stack goes to standard error.
//
// The prefix hook runs where nothing may allocate, lock or load a time zone:
// abseil calls it from inside its own time-zone loading (with the zone lock
// held) and from signal handlers. It therefore formats local time with the
// UTC offset sampled when the library loaded, reads the thread id and the
// clock straight from the kernel, and writes into the caller's buffer only.
#ifndef BASE_RAW_LOGGING_HOOKS_H_
#define BASE_RAW_LOGGING_HOOKS_H_

#include <cstddef>
#include <cstdint>
#include <string>

#include "absl/base/log_severity.h"

namespace base {

void RawLogToLogBridge(absl::LogSeverity severity, const char* file, int line,
                       const std::string& message);

bool RawLogPrefixHook(absl::LogSeverity severity, const char* file, int line,
                      char** buf, int* buf_size);

[[noreturn]] void AbortHook(const char* file, int line, const char* buf_start,
                            const char* prefix_end, const char* buf_end);

// Writes the raw-log prefix, the standard line prefix followed by "RAW: "
// (e.g. "W1226 14:03:07.123456    4711 file.cc:12] RAW: "), into `buf`
// (NUL-terminated, truncated to `size` - 1 characters); returns the
// characters written. Local time is `unix_nanos` shifted by
// `utc_offset_seconds`. Severities below INFO show as INFO, above FATAL as
// ERROR.
size_t FormatRawLogPrefix(absl::LogSeverity severity, int64_t unix_nanos,
                          int64_t utc_offset_seconds, uint32_t thread_id,
                          const char* file, int line, char* buf, size_t size);

}  // namespace base

#endif  // BASE_RAW_LOGGING_HOOKS_H_
