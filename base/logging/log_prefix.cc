/*
 * Builds the log-line prefix with integer arithmetic in a caller's buffer. FormatPrefixTo shifts
 * the UTC time by the given offset, splits it into days and seconds of the day, converts the days
 * to a month and day, and passes each field to a bounded writer that drops what does not fit.
 * FormatPrefix wraps it for ordinary lines: it looks up the offset and returns a string.
 */
#include "base/logging/log_prefix.h"

#include "platform/signal_safe.h"

namespace base_logging {
namespace {

// The whole prefix with a long file name still fits.
constexpr size_t kPrefixBuffer = 512;

// A bounded writer over the caller's buffer; never writes past size - 1 and
// keeps the text NUL-terminated.
class BoundedWriter {
 public:
  BoundedWriter(char* buf, size_t size) : buf_(buf), size_(size) {
    if (size_ > 0) buf_[0] = '\0';
  }
  void Char(char c) {
    // Keeps one byte for the NUL: with size 4, three characters are stored and the rest are
    // dropped. With size 0 nothing is written.
    if (len_ + 1 < size_) {
      buf_[len_++] = c;
      buf_[len_] = '\0';
    }
  }
  void Text(absl::string_view s) {
    for (char c : s) Char(c);
  }
  // Decimal, right-aligned in `width` with `fill`.
  void Number(uint64_t value, int width, char fill) {
    // A 64-bit value has at most 20 digits. They are produced last digit first and written out in
    // reverse; the do-while makes zero print as "0".
    char digits[24];
    int n = 0;
    do {
      digits[n++] = static_cast<char>('0' + value % 10);
      value /= 10;
    } while (value != 0);
    // `width` is a minimum, so longer numbers are not cut.
    for (int i = n; i < width; ++i) Char(fill);
    while (n > 0) Char(digits[--n]);
  }
  size_t length() const { return len_; }

 private:
  char* buf_;
  size_t size_;
  size_t len_ = 0;
};

// Division rounding toward negative infinity.
int64_t FloorDiv(int64_t a, int64_t b) {
  // C++ division truncates toward zero, so -1 / 86400 is 0; the correction makes it -1, which
  // keeps the second of the day at 86399 instead of negative.
  return a / b - ((a % b != 0) && ((a < 0) != (b < 0)));
}

// Civil month and day of a count of days since 1970-01-01 (proleptic
// Gregorian calendar).
void CivilFromDays(int64_t days, int* month, int* day) {
  days += 719468;  // days from 0000-03-01
  // The calendar repeats every 400 years, which is 146097 days.
  const int64_t era = FloorDiv(days, 146097);
  const int64_t doe = days - era * 146097;  // [0, 146096]
  const int64_t yoe =
      (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;    // [0, 399]
  // Years start in March here, so a leap day comes last and does not shift the other months. For
  // 1970-01-01, doe is 135080, yoe 369, doy 306 and mp 10, giving day 1 of month 1.
  const int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);  // [0, 365]
  const int64_t mp = (5 * doy + 2) / 153;                       // March = 0
  *day = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
  *month = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
}

}  // namespace

absl::string_view Basename(absl::string_view path) {
  const size_t pos = path.find_last_of("/\\");
  return pos == absl::string_view::npos ? path : path.substr(pos + 1);
}

// The result is between 0 and 3, which FormatPrefixTo relies on when it indexes its four letters.
absl::LogSeverity NormalizeSeverity(int severity) {
  if (severity < 1) return absl::LogSeverity::kInfo;
  if (severity > 3) return absl::LogSeverity::kError;
  return static_cast<absl::LogSeverity>(severity);
}

size_t FormatPrefixTo(absl::LogSeverity severity, int64_t unix_nanos,
                      int64_t utc_offset_seconds, uint32_t thread_id,
                      absl::string_view file, int line,
                      absl::string_view suffix, char* buf, size_t size) {
  static const char kLetters[] = "IWEF";
  const int64_t unix_seconds = FloorDiv(unix_nanos, 1000000000);
  const int64_t micros = (unix_nanos - unix_seconds * 1000000000) / 1000;
  // The offset is added before the days are split off, so the date moves too: 23:30 UTC at +3600
  // becomes 00:30 on the next day.
  const int64_t local_seconds = unix_seconds + utc_offset_seconds;
  const int64_t days = FloorDiv(local_seconds, 86400);
  const int64_t second_of_day = local_seconds - days * 86400;
  int month, day;
  CivilFromDays(days, &month, &day);

  BoundedWriter out(buf, size);
  out.Char(kLetters[static_cast<int>(
      NormalizeSeverity(static_cast<int>(severity)))]);
  out.Number(static_cast<uint64_t>(month), 2, '0');
  out.Number(static_cast<uint64_t>(day), 2, '0');
  out.Char(' ');
  out.Number(static_cast<uint64_t>(second_of_day / 3600), 2, '0');
  out.Char(':');
  out.Number(static_cast<uint64_t>(second_of_day / 60 % 60), 2, '0');
  out.Char(':');
  out.Number(static_cast<uint64_t>(second_of_day % 60), 2, '0');
  out.Char('.');
  out.Number(static_cast<uint64_t>(micros), 6, '0');
  out.Char(' ');
  out.Number(thread_id, 7, ' ');
  out.Char(' ');
  out.Text(Basename(file));
  out.Char(':');
  if (line < 0) out.Char('-');
  // Widened before negation, because negating the smallest int would overflow.
  out.Number(line < 0 ? static_cast<uint64_t>(-static_cast<int64_t>(line))
                      : static_cast<uint64_t>(line),
             0, ' ');
  out.Text("] ");
  out.Text(suffix);
  return out.length();
}

std::string FormatPrefix(absl::LogSeverity severity, absl::Time time,
                         uint32_t thread_id, absl::string_view file, int line) {
  const int64_t unix_nanos = absl::ToUnixNanos(time);
  char buf[kPrefixBuffer];
  // The offset is the one in force at `time`, not now, so a daylight-saving change in between does
  // not shift the line.
  const size_t n =
      FormatPrefixTo(severity, unix_nanos,
                     platform::LocalUtcOffsetSeconds(absl::ToUnixSeconds(time)),
                     thread_id, file, line, "", buf, sizeof buf);
  return std::string(buf, n);
}

}  // namespace base_logging
