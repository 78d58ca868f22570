#include "base/raw_logging_hooks.h"

#include <atomic>
#include <cstdlib>

#include "absl/base/call_once.h"
#include "absl/base/internal/raw_logging.h"
#include "base/examine_stack.h"
#include "base/logging/log.h"
#include "platform/signal_safe.h"

namespace base {
namespace {

// Local time's offset from UTC, sampled at load: the prefix hook may not ask
// the time library (see the header).
std::atomic<int64_t> utc_offset_seconds{0};

// A bounded writer over the caller's buffer; never writes past size - 1 and
// keeps the text NUL-terminated.
class BoundedWriter {
 public:
  BoundedWriter(char* buf, size_t size) : buf_(buf), size_(size) {
    if (size_ > 0) buf_[0] = '\0';
  }
  void Char(char c) {
    if (len_ + 1 < size_) {
      buf_[len_++] = c;
      buf_[len_] = '\0';
    }
  }
  void Text(const char* s) {
    while (*s != '\0') Char(*s++);
  }
  // Decimal, right-aligned in `width` with `fill`.
  void Number(uint64_t value, int width, char fill) {
    char digits[24];
    int n = 0;
    do {
      digits[n++] = static_cast<char>('0' + value % 10);
      value /= 10;
    } while (value != 0);
    for (int i = n; i < width; ++i) Char(fill);
    while (n > 0) Char(digits[--n]);
  }
  size_t length() const { return len_; }

 private:
  char* buf_;
  size_t size_;
  size_t len_ = 0;
};

// Civil date of a count of days since 1970-01-01 (proleptic Gregorian).
void CivilFromDays(int64_t days, int* month, int* day) {
  days += 719468;
  const int64_t era = (days >= 0 ? days : days - 146096) / 146097;
  const int64_t doe = days - era * 146097;
  const int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const int64_t mp = (5 * doy + 2) / 153;
  *day = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
  *month = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
}

const char* Basename(const char* path) {
  const char* base = path;
  for (const char* p = path; *p != '\0'; ++p) {
    if (*p == '/' || *p == '\\') base = p + 1;
  }
  return base;
}

[[maybe_unused]] const bool hooks_installed = [] {
  utc_offset_seconds.store(platform::LocalUtcOffsetSeconds(
      platform::SignalSafeWallTimeNanos() / 1000000000));
  absl::raw_logging_internal::RegisterInternalLogFunction(&RawLogToLogBridge);
  static absl::once_flag once;
  absl::call_once(once, [] {
    absl::raw_logging_internal::RegisterLogFilterAndPrefixHook(&RawLogPrefixHook);
    absl::raw_logging_internal::RegisterAbortHook(&AbortHook);
  });
  return true;
}();

}  // namespace

absl::LogSeverity ClampRawSeverity(absl::LogSeverity severity) {
  const int value = static_cast<int>(severity);
  if (value < 1) return absl::LogSeverity::kInfo;
  if (value > 3) return absl::LogSeverity::kError;
  return severity;
}

void RawLogToLogBridge(absl::LogSeverity severity, const char* file, int line,
                       const std::string& message) {
  severity = ClampRawSeverity(severity);
  if (severity == absl::LogSeverity::kFatal) {
    base_logging::LogMessageFatal(file, line).stream() << message;
  }
  base_logging::LogMessage(file, line, severity).stream() << message;
}

size_t FormatRawLogPrefix(absl::LogSeverity severity, int64_t unix_nanos,
                          int64_t utc_offset, uint32_t thread_id,
                          const char* file, int line, char* buf, size_t size) {
  static const char kLetters[] = "IWEF";
  const int64_t local_seconds =
      (unix_nanos >= 0 ? unix_nanos / 1000000000
                       : (unix_nanos - 999999999) / 1000000000) +
      utc_offset;
  const int64_t micros = (unix_nanos - (local_seconds - utc_offset) * 1000000000) / 1000;
  int64_t days = local_seconds >= 0 ? local_seconds / 86400
                                    : (local_seconds - 86399) / 86400;
  const int64_t second_of_day = local_seconds - days * 86400;
  int month, day;
  CivilFromDays(days, &month, &day);

  BoundedWriter out(buf, size);
  out.Char(kLetters[static_cast<int>(ClampRawSeverity(severity))]);
  out.Number(month, 2, '0');
  out.Number(day, 2, '0');
  out.Char(' ');
  out.Number(second_of_day / 3600, 2, '0');
  out.Char(':');
  out.Number(second_of_day / 60 % 60, 2, '0');
  out.Char(':');
  out.Number(second_of_day % 60, 2, '0');
  out.Char('.');
  out.Number(micros, 6, '0');
  out.Char(' ');
  out.Number(thread_id, 7, ' ');
  out.Char(' ');
  out.Text(Basename(file == nullptr ? "" : file));
  out.Char(':');
  if (line < 0) {
    out.Char('-');
    out.Number(static_cast<uint64_t>(-static_cast<int64_t>(line)), 0, ' ');
  } else {
    out.Number(static_cast<uint64_t>(line), 0, ' ');
  }
  out.Text("] RAW: ");
  return out.length();
}

bool RawLogPrefixHook(absl::LogSeverity severity, const char* file, int line,
                      char** buf, int* buf_size) {
  // abseil's minimum log level is INFO, and its logging (which would add the
  // standard-error threshold here) is never initialised in this library.
  if (static_cast<int>(severity) < static_cast<int>(absl::LogSeverity::kInfo)) {
    return false;
  }
  if (buf == nullptr || *buf == nullptr || buf_size == nullptr || *buf_size <= 0) {
    return true;
  }
  const size_t written = FormatRawLogPrefix(
      severity, platform::SignalSafeWallTimeNanos(),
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
