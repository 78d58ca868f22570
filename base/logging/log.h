// Logging.
//
// The abseil release this library builds against has no logging library, so
// this folder holds the small one the code is written for: LOG(severity)
// streams, CHECK macros, a standard-error threshold and log sinks.
//
//   LOG(INFO) << "Recorder created for log source " << log_source;
//   CHECK(queue != nullptr) << "no queue";
//   CHECK_EQ(a, b);
//
// A line looks like
//   E1226 14:03:07.123456    4711 recorder.cc:120] Failed to add instant event: 42
// (the standard prefix of log_prefix.h: severity letter, local month and day,
// time with microseconds, thread id, the source file's base name and line).
// Every message goes to the registered sinks and to the debugger output; it
// also goes to standard error when its severity is at or above the
// standard-error threshold (ERROR until the logging flags set it at load). A
// FATAL message always reaches standard error; then everything is flushed and
// the process aborts.
//
// Sinks are called one message at a time, under one lock, so a sink needs no
// lock of its own against other senders. A sink must not add or remove sinks
// from Send or Flush. A message logged from inside a sink's Send or Flush
// (by the sink or by code it calls) does not reach the sinks again, which
// would not end; it goes to standard error whatever the threshold.
#ifndef BASE_LOGGING_LOG_H_
#define BASE_LOGGING_LOG_H_

#include <cstdint>
#include <memory>
#include <ostream>
#include <sstream>
#include <string>

#include "absl/base/attributes.h"
#include "absl/base/log_severity.h"
#include "absl/base/optimization.h"
#include "absl/status/status.h"
#include "absl/strings/string_view.h"
#include "absl/time/time.h"
#include "base/logging/log_prefix.h"

namespace base_logging {

// One message as sinks see it.
struct LogEntry {
  absl::LogSeverity severity;
  absl::string_view file;  // base name
  int line;
  absl::Time time;
  uint32_t thread_id;
  absl::string_view text;              // the message alone
  absl::string_view text_with_prefix;  // prefix, message and a line feed
};

class LogSink {
 public:
  virtual ~LogSink() = default;
  virtual void Send(const LogEntry& entry) = 0;
  virtual void Flush() {}
};

// Sinks are not owned; a sink must be removed before it is destroyed. Once
// RemoveLogSink returns, the sink is not called any more.
void AddLogSink(LogSink* sink);
void RemoveLogSink(LogSink* sink);

// Sends one message, formatted as LOG formats it, to `sink` alone (for code
// that logs to a destination of its own). Nothing else sees it, and FATAL
// does not end the process here.
void SendToSink(LogSink* sink, const char* file, int line,
                absl::LogSeverity severity, absl::string_view text);

// Messages at or above the threshold also go to standard error.
void SetStderrThreshold(absl::LogSeverityAtLeast threshold);
absl::LogSeverityAtLeast StderrThreshold();

// Flushes standard error and every sink.
void FlushLogSinks();

class LogMessage {
 public:
  LogMessage(const char* file, int line, absl::LogSeverity severity);
  LogMessage(const LogMessage&) = delete;
  LogMessage& operator=(const LogMessage&) = delete;
  ~LogMessage();

  std::ostream& stream() { return stream_; }

 protected:
  // Sends the message; for FATAL also flushes and aborts.
  void Flush();

 private:
  const char* file_;
  int line_;
  absl::LogSeverity severity_;
  std::ostringstream stream_;
  bool flushed_ = false;
};

class LogMessageFatal : public LogMessage {
 public:
  LogMessageFatal(const char* file, int line);
  // Result text of a failed CHECK_xx comparison.
  LogMessageFatal(const char* file, int line, const std::string& failure);
  [[noreturn]] ~LogMessageFatal();
};

// Swallows a stream expression so that a disabled LOG_IF costs nothing.
struct Voidify {
  void operator&(std::ostream&) {}
};

// Builds "Check failed: a == b (1 vs. 2) " for the CHECK_xx macros, only when
// the comparison fails.
template <typename A, typename B>
std::unique_ptr<std::string> MakeCheckOpString(const A& a, const B& b,
                                               const char* text) {
  std::ostringstream os;
  os << "Check failed: " << text << " (" << a << " vs. " << b << ") ";
  return std::make_unique<std::string>(os.str());
}

#define BASE_LOGGING_DEFINE_CHECK_OP(name, op)                           \
  template <typename A, typename B>                                      \
  inline std::unique_ptr<std::string> name##Impl(const A& a, const B& b, \
                                                 const char* text) {     \
    if (ABSL_PREDICT_TRUE(a op b)) return nullptr;                       \
    return MakeCheckOpString(a, b, text);                                \
  }
BASE_LOGGING_DEFINE_CHECK_OP(Check_EQ, ==)
BASE_LOGGING_DEFINE_CHECK_OP(Check_NE, !=)
BASE_LOGGING_DEFINE_CHECK_OP(Check_LE, <=)
BASE_LOGGING_DEFINE_CHECK_OP(Check_LT, <)
BASE_LOGGING_DEFINE_CHECK_OP(Check_GE, >=)
BASE_LOGGING_DEFINE_CHECK_OP(Check_GT, >)
#undef BASE_LOGGING_DEFINE_CHECK_OP

// "Check failed: expr is OK (status) " when the status is not OK.
std::unique_ptr<std::string> CheckOkImpl(const absl::Status& status,
                                         const char* text);

}  // namespace base_logging

#define BASE_LOGGING_INFO \
  ::base_logging::LogMessage(__FILE__, __LINE__, ::absl::LogSeverity::kInfo)
#define BASE_LOGGING_WARNING \
  ::base_logging::LogMessage(__FILE__, __LINE__, ::absl::LogSeverity::kWarning)
#define BASE_LOGGING_ERROR \
  ::base_logging::LogMessage(__FILE__, __LINE__, ::absl::LogSeverity::kError)
#define BASE_LOGGING_FATAL ::base_logging::LogMessageFatal(__FILE__, __LINE__)

#define LOG(severity) BASE_LOGGING_##severity.stream()
#define LOG_IF(severity, condition) \
  !(condition) ? (void)0 : ::base_logging::Voidify() & LOG(severity)

#define CHECK(condition)                                       \
  while (ABSL_PREDICT_FALSE(!(condition)))                     \
  ::base_logging::LogMessageFatal(__FILE__, __LINE__).stream() \
      << "Check failed: " #condition " "

#define BASE_LOGGING_CHECK_OP(name, op, a, b)                         \
  while (std::unique_ptr<std::string> base_logging_check_failure =    \
             ::base_logging::name##Impl((a), (b), #a " " #op " " #b)) \
  ::base_logging::LogMessageFatal(__FILE__, __LINE__,                 \
                                  *base_logging_check_failure)        \
      .stream()

#define CHECK_EQ(a, b) BASE_LOGGING_CHECK_OP(Check_EQ, ==, a, b)
#define CHECK_NE(a, b) BASE_LOGGING_CHECK_OP(Check_NE, !=, a, b)
#define CHECK_LE(a, b) BASE_LOGGING_CHECK_OP(Check_LE, <=, a, b)
#define CHECK_LT(a, b) BASE_LOGGING_CHECK_OP(Check_LT, <, a, b)
#define CHECK_GE(a, b) BASE_LOGGING_CHECK_OP(Check_GE, >=, a, b)
#define CHECK_GT(a, b) BASE_LOGGING_CHECK_OP(Check_GT, >, a, b)

#define CHECK_OK(expr)                                             \
  while (std::unique_ptr<std::string> base_logging_check_failure = \
             ::base_logging::CheckOkImpl((expr), #expr))           \
  ::base_logging::LogMessageFatal(__FILE__, __LINE__,              \
                                  *base_logging_check_failure)     \
      .stream()

#ifndef NDEBUG
#define DCHECK(condition) CHECK(condition)
#define DCHECK_EQ(a, b) CHECK_EQ(a, b)
#define DCHECK_NE(a, b) CHECK_NE(a, b)
#define DCHECK_LE(a, b) CHECK_LE(a, b)
#define DCHECK_LT(a, b) CHECK_LT(a, b)
#define DCHECK_GE(a, b) CHECK_GE(a, b)
#define DCHECK_GT(a, b) CHECK_GT(a, b)
#else
#define DCHECK(condition) \
  while (false) CHECK(condition)
#define DCHECK_EQ(a, b) \
  while (false) CHECK_EQ(a, b)
#define DCHECK_NE(a, b) \
  while (false) CHECK_NE(a, b)
#define DCHECK_LE(a, b) \
  while (false) CHECK_LE(a, b)
#define DCHECK_LT(a, b) \
  while (false) CHECK_LT(a, b)
#define DCHECK_GE(a, b) \
  while (false) CHECK_GE(a, b)
#define DCHECK_GT(a, b) \
  while (false) CHECK_GT(a, b)
#endif

#endif  // BASE_LOGGING_LOG_H_
