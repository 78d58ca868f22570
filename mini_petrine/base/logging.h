// The crash kit's logging: one line per message, with checks that end the
// process.
//
// How to log:
//
//   LOG(ERROR) << "CreateFile " << path;     // plain line
//   PLOG(ERROR) << "LockFileEx";             // ": <system text> (<code>)"
//                                            // of the thread's last Windows
//                                            // error appended
//   CHECK(handle.is_valid()) << "more";      // "Check failed: <cond>. more"
//   CHECK_EQ(x, y);                          // "Check failed: x == y (5 vs. 7). "
//   PCHECK(CloseFile(h)) << "CloseHandle";   // check text + system error
//   NOTREACHED();                            // "NOTREACHED hit. "
//
// Every line starts with the prefix
//   [pid:tid:YYYYMMDD,HHMMSS.mmm:SEVERITY file:line]
// (local time, the file's name without its directories) and ends with a line
// feed. Severities are VERBOSE<n> (negative values), INFO, WARNING, ERROR,
// ERROR_REPORT and FATAL; a FATAL message or failed check writes its line and
// then ends the process with a breakpoint trap.
//
// Where lines go: SetLogDestination(bits), process-wide. kLogToStderr (4)
// writes each line to standard error with one fputs and a flush;
// kLogToDebugger (2) sends it to the debugger output (platform/debug_output.h).
// The initial value kLogToNothing (1) writes nothing at all, so a library that
// is loaded but never registered stays silent; the crash handler object sets
// kLogToStderr when it registers. A FATAL message ends the process whatever
// the destination.
//
// Messages take no lock of this library: concurrent lines reach standard
// error whole because each is one fputs.
#ifndef MINI_PETRINE_BASE_LOGGING_H_
#define MINI_PETRINE_BASE_LOGGING_H_

#include <cstdint>
#include <sstream>
#include <string>
#include <type_traits>
#include <utility>

namespace logging {

using LogSeverity = int;
inline constexpr LogSeverity LOG_VERBOSE = -1;
inline constexpr LogSeverity LOG_INFO = 0;
inline constexpr LogSeverity LOG_WARNING = 1;
inline constexpr LogSeverity LOG_ERROR = 2;
inline constexpr LogSeverity LOG_ERROR_REPORT = 3;
inline constexpr LogSeverity LOG_FATAL = 4;

// Destination bits.
inline constexpr uint32_t kLogToNothing = 1;
inline constexpr uint32_t kLogToDebugger = 2;
inline constexpr uint32_t kLogToStderr = 4;

// Stores the destination bits for every later message; always true.
bool SetLogDestination(uint32_t destination);
uint32_t GetLogDestination();

// The name a severity is written with: "VERBOSE" + -n for a negative n,
// "UNKNOWN" above FATAL.
std::string SeverityName(LogSeverity severity);

// The condition text of a failed comparison check: "x == y (5 vs. 7)".
std::string CheckComparisonText(int32_t left, int32_t right,
                                const char* expression);
std::string CheckComparisonText(uint64_t left, uint64_t right,
                                const char* expression);

// The text " : <system text> (<code>)" appends for a Windows error number
// (without the leading ": "): "%s (%lu)", or "Error %lu while retrieving error
// %lu" when the system has no text for it.
std::string SystemErrorText(uint32_t code);

// One message: built, streamed into, and written by its destructor.
class LogMessage {
 public:
  // `function` is accepted and not used.
  LogMessage(const char* function, const char* file, int line,
             LogSeverity severity);
  // A FATAL message that starts with "Check failed: " + `result` + ". ".
  LogMessage(const char* function, const char* file, int line,
             const std::string& result);
  LogMessage(const LogMessage&) = delete;
  LogMessage& operator=(const LogMessage&) = delete;
  virtual ~LogMessage();

  std::ostream& stream() { return stream_; }

 protected:
  // Appends the line feed, writes to every destination, and traps for FATAL.
  void Flush();

 private:
  void Init(const char* file, int line);

  std::ostringstream stream_;
  const char* file_;
  int line_;
  LogSeverity severity_;
  bool flushed_ = false;
};

// FATAL: writes, then ends the process.
class LogMessageFatal : public LogMessage {
 public:
  LogMessageFatal(const char* function, const char* file, int line);
  LogMessageFatal(const char* function, const char* file, int line,
                  const std::string& result);
  [[noreturn]] ~LogMessageFatal() override;
};

// Appends ": " and the text of `error` (captured by the caller before the
// message is built) before writing.
class Win32ErrorLogMessage : public LogMessage {
 public:
  Win32ErrorLogMessage(const char* function, const char* file, int line,
                       LogSeverity severity, uint32_t error);
  ~Win32ErrorLogMessage() override;

 protected:
  void AppendError();

 private:
  uint32_t error_;
};

class Win32ErrorLogMessageFatal : public Win32ErrorLogMessage {
 public:
  Win32ErrorLogMessageFatal(const char* function, const char* file, int line,
                            uint32_t error);
  [[noreturn]] ~Win32ErrorLogMessageFatal() override;
};

// Ends the process with a breakpoint trap.
[[noreturn]] void BreakDebugger();

// Lets `cond ? (void)0 : Voidify() & stream` type-check.
struct LogMessageVoidify {
  void operator&(std::ostream&) {}
};

// The thread's last Windows error, read before a message is built.
uint32_t LastSystemError();

}  // namespace logging

#define LOG(severity)                                 \
  ::logging::LogMessage(__func__, __FILE__, __LINE__, \
                        ::logging::LOG_##severity)    \
      .stream()

#define VLOG(level) \
  ::logging::LogMessage(__func__, __FILE__, __LINE__, -(level)).stream()

#define PLOG(severity)                                          \
  ::logging::Win32ErrorLogMessage(__func__, __FILE__, __LINE__, \
                                  ::logging::LOG_##severity,    \
                                  ::logging::LastSystemError()) \
      .stream()

#define LOG_IF(severity, condition) \
  !(condition) ? (void)0 : ::logging::LogMessageVoidify() & LOG(severity)

#define CHECK(condition)                                                     \
  (condition) ? (void)0                                                      \
              : ::logging::LogMessageVoidify() &                             \
                    ::logging::LogMessageFatal(__func__, __FILE__, __LINE__, \
                                               #condition)                   \
                        .stream()

#define PCHECK(condition)                                                      \
  (condition)                                                                  \
      ? (void)0                                                                \
      : ::logging::LogMessageVoidify() &                                       \
            ::logging::Win32ErrorLogMessageFatal(__func__, __FILE__, __LINE__, \
                                                 ::logging::LastSystemError()) \
                    .stream()                                                  \
                << "Check failed: " #condition ". "

// Comparison checks evaluate each operand once; the operands are compared as
// given and printed through CheckComparisonText (64-bit unsigned when either
// side is wider than 32 bits or unsigned 32-bit).
#define MINI_PETRINE_CHECK_OP(a, op, b)                                  \
  switch (0)                                                             \
  case 0:                                                                \
  default:                                                               \
    if (auto mp_check_values_ = ::logging::internal::MakePair((a), (b)); \
        mp_check_values_.first op mp_check_values_.second)               \
      ;                                                                  \
    else                                                                 \
      ::logging::LogMessageFatal(                                        \
          __func__, __FILE__, __LINE__,                                  \
          ::logging::internal::ComparisonText(mp_check_values_.first,    \
                                              mp_check_values_.second,   \
                                              #a " " #op " " #b))        \
          .stream()

#define CHECK_EQ(a, b) MINI_PETRINE_CHECK_OP(a, ==, b)
#define CHECK_NE(a, b) MINI_PETRINE_CHECK_OP(a, !=, b)
#define CHECK_LE(a, b) MINI_PETRINE_CHECK_OP(a, <=, b)
#define CHECK_LT(a, b) MINI_PETRINE_CHECK_OP(a, <, b)
#define CHECK_GE(a, b) MINI_PETRINE_CHECK_OP(a, >=, b)
#define CHECK_GT(a, b) MINI_PETRINE_CHECK_OP(a, >, b)

#define NOTREACHED()                                                \
  ::logging::LogMessageFatal(__func__, __FILE__, __LINE__).stream() \
      << "NOTREACHED hit. "

namespace logging {
namespace internal {

template <typename A, typename B>
std::pair<A, B> MakePair(const A& a, const B& b) {
  return std::pair<A, B>(a, b);
}

template <typename A, typename B>
std::string ComparisonText(const A& a, const B& b, const char* expression) {
  if constexpr (sizeof(A) <= 4 && sizeof(B) <= 4 &&
                !(std::is_unsigned<A>::value && sizeof(A) == 4) &&
                !(std::is_unsigned<B>::value && sizeof(B) == 4)) {
    return CheckComparisonText(static_cast<int32_t>(a), static_cast<int32_t>(b),
                               expression);
  } else {
    return CheckComparisonText(static_cast<uint64_t>(a),
                               static_cast<uint64_t>(b), expression);
  }
}

}  // namespace internal
}  // namespace logging

#endif  // MINI_PETRINE_BASE_LOGGING_H_
