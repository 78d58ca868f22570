#include "base/raw_logging_hooks.h"

#include <atomic>
#include <cstdlib>

#include "absl/base/call_once.h"
#include "absl/base/internal/raw_logging.h"
#include "base/examine_stack.h"
#include "base/logging/log.h"
#include "base/logging/log_prefix.h"
#include "platform/signal_safe.h"

namespace base {
namespace {

// Local time's offset from UTC, sampled at load: the prefix hook may not ask
// the time library (see the header).
std::atomic<int64_t> utc_offset_seconds{0};

[[maybe_unused]] const bool hooks_installed = [] {
  utc_offset_seconds.store(platform::LocalUtcOffsetSeconds(
      platform::SignalSafeWallTimeNanos() / 1000000000));
  absl::raw_logging_internal::RegisterInternalLogFunction(&RawLogToLogBridge);
  static absl::once_flag once;
  absl::call_once(once, [] {
    absl::raw_logging_internal::RegisterLogFilterAndPrefixHook(
        &RawLogPrefixHook);
    absl::raw_logging_internal::RegisterAbortHook(&AbortHook);
  });
  return true;
}();

}  // namespace

void RawLogToLogBridge(absl::LogSeverity severity, const char* file, int line,
                       const std::string& message) {
  severity = base_logging::NormalizeSeverity(static_cast<int>(severity));
  if (severity == absl::LogSeverity::kFatal) {
    base_logging::LogMessageFatal(file, line).stream() << message;
  }
  base_logging::LogMessage(file, line, severity).stream() << message;
}

size_t FormatRawLogPrefix(absl::LogSeverity severity, int64_t unix_nanos,
                          int64_t utc_offset, uint32_t thread_id,
                          const char* file, int line, char* buf, size_t size) {
  return base_logging::FormatPrefixTo(severity, unix_nanos, utc_offset,
                                      thread_id, file == nullptr ? "" : file,
                                      line, "RAW: ", buf, size);
}

bool RawLogPrefixHook(absl::LogSeverity severity, const char* file, int line,
                      char** buf, int* buf_size) {
  // abseil's minimum log level is INFO, and its logging (which would add the
  // standard-error threshold here) is never initialised in this library.
  if (static_cast<int>(severity) < static_cast<int>(absl::LogSeverity::kInfo)) {
    return false;
  }
  if (buf == nullptr || *buf == nullptr || buf_size == nullptr ||
      *buf_size <= 0) {
    return true;
  }
  const size_t written =
      FormatRawLogPrefix(severity, platform::SignalSafeWallTimeNanos(),
                         utc_offset_seconds.load(std::memory_order_relaxed),
                         platform::SignalSafeThreadId(), file, line, *buf,
                         static_cast<size_t>(*buf_size));
  *buf += written;
  *buf_size -= static_cast<int>(written);
  return true;
}

void AbortHook(const char*, int, const char*, const char*, const char*) {
  // The fatal line itself is already on standard error; the stack follows,
  // without this hook's own frame. (There is no abseil logging library here
  // whose failure handler would print a second stack on the abort signal.)
  DumpCurrentStackTrace(1, &WriteStackTraceToStderr, nullptr);
  abort();
}

}  // namespace base
