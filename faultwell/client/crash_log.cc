/*
 * Builds one log line on the stack and hands it to standard error in a single call. CrashLog
 * checks the log destination, turns the clock reading into a local date and time by plain
 * arithmetic, and appends each part to a LineBuffer, which cuts off what does not fit. The only
 * state kept between calls is the time zone offset, which PrepareCrashLog has to store beforehand;
 * until then the times are UTC.
 */
#include "faultwell/client/crash_log.h"

#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <cstring>

#include "mini_petrine/base/logging.h"
#include "platform/signal_safe.h"

namespace faultwell {
namespace {

std::atomic<int64_t> g_utc_offset_seconds{0};

// Appends to a fixed buffer, dropping what does not fit.
struct LineBuffer {
  // Both appenders stop at 511 characters, so CrashLog can add the newline without a check even
  // when the message was cut off.
  char data[512];
  size_t size = 0;
  void Append(const char* text) {
    while (*text != '\0' && size < sizeof(data) - 1) data[size++] = *text++;
  }
  // Digits are produced lowest first and copied backwards: 7 with width 3 is held as "700" and
  // written as 007. Zero still gives one digit, and the 20 digits of the largest value fit in the
  // array.
  void AppendNumber(uint64_t value, int width) {
    char digits[24];
    int n = 0;
    do {
      digits[n++] = static_cast<char>('0' + value % 10);
      value /= 10;
    } while (value != 0);
    while (n < width) digits[n++] = '0';
    while (n > 0 && size < sizeof(data) - 1) data[size++] = digits[--n];
  }
};

// Days since 1970-01-01 to a civil date (proleptic Gregorian).
void CivilFromDays(int64_t days, int64_t* year, unsigned* month,
                   unsigned* day) {
  // Counts from 0000-03-01, which puts a leap day at the end of its year, in eras of 400 years.
  // Day 0 gives era 4, doe 135080, yoe 369, doy 306 and mp 10, hence 1970-01-01.
  days += 719468;
  const int64_t era = (days >= 0 ? days : days - 146096) / 146097;
  const unsigned doe = static_cast<unsigned>(days - era * 146097);
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const unsigned mp = (5 * doy + 2) / 153;
  *day = doy - (153 * mp + 2) / 5 + 1;
  *month = mp < 10 ? mp + 3 : mp - 9;
  *year = static_cast<int64_t>(yoe) + era * 400 + (*month <= 2 ? 1 : 0);
}

const char* BaseName(const char* file) {
  const char* base = file;
  for (const char* p = file; *p != '\0'; ++p) {
    if (*p == '/' || *p == '\\') base = p + 1;
  }
  return base;
}

const char* SeverityText(int severity) {
  switch (severity) {
    case logging::LOG_INFO:
      return "INFO";
    case logging::LOG_WARNING:
      return "WARNING";
    case logging::LOG_ERROR:
      return "ERROR";
    case logging::LOG_ERROR_REPORT:
      return "ERROR_REPORT";
    case logging::LOG_FATAL:
      return "FATAL";
    default:
      return "VERBOSE";
  }
}

}  // namespace

void PrepareCrashLog() {
  const int64_t now = platform::SignalSafeWallTimeNanos() / 1000000000;
  g_utc_offset_seconds.store(platform::LocalUtcOffsetSeconds(now),
                             std::memory_order_relaxed);
}

void CrashLog(int severity, const char* file, int line, const char* message) {
  if ((logging::GetLogDestination() & logging::kLogToStderr) == 0) return;
  const int64_t nanos = platform::SignalSafeWallTimeNanos();
  const int64_t local =
      nanos / 1000000000 + g_utc_offset_seconds.load(std::memory_order_relaxed);
  int64_t days = local / 86400;
  int64_t seconds_of_day = local % 86400;
  // Division truncates towards zero, so a time before 1970 needs a borrow: local -1 gives day 0
  // and second -1, corrected to day -1 and second 86399.
  if (seconds_of_day < 0) {
    seconds_of_day += 86400;
    --days;
  }
  int64_t year;
  unsigned month, day;
  CivilFromDays(days, &year, &month, &day);

  LineBuffer b;
  b.Append("[");
  b.AppendNumber(static_cast<uint64_t>(getpid()), 0);
  b.Append(":");
  b.AppendNumber(platform::SignalSafeThreadId(), 0);
  b.Append(":");
  b.AppendNumber(static_cast<uint64_t>(year), 4);
  b.AppendNumber(month, 2);
  b.AppendNumber(day, 2);
  b.Append(",");
  b.AppendNumber(static_cast<uint64_t>(seconds_of_day / 3600), 2);
  b.AppendNumber(static_cast<uint64_t>(seconds_of_day / 60 % 60), 2);
  b.AppendNumber(static_cast<uint64_t>(seconds_of_day % 60), 2);
  b.Append(".");
  b.AppendNumber(static_cast<uint64_t>(nanos / 1000000 % 1000), 3);
  b.Append(":");
  b.Append(SeverityText(severity));
  b.Append(" ");
  b.Append(BaseName(file));
  b.Append(":");
  b.AppendNumber(static_cast<uint64_t>(line), 0);
  b.Append("] ");
  b.Append(message);
  b.data[b.size++] = '\n';
  platform::SignalSafeWriteToStderr(b.data, b.size);
}

}  // namespace faultwell
