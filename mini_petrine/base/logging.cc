/*
 * Builds each log line in memory and writes it when the message object is destroyed. The
 * constructor puts in the prefix through Init, the caller streams its text, and the destructor
 * calls Flush, which reads the process-wide destination bits and writes to the chosen places. A
 * derived destructor that adds text must do so and call Flush itself before the base destructor
 * runs; flushed_ then keeps the line from being written twice.
 */
#include "mini_petrine/base/logging.h"

#include <stdio.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

#include <atomic>

#include "mini_petrine/base/string_printf.h"
#include "platform/debug_output.h"
#include "platform/error_text.h"
#include "platform/thread_id.h"

namespace logging {
namespace {

// Relaxed order is enough because no other data is published through these bits. They are read in
// Flush, so a change made while a line is being built still applies to it.
std::atomic<uint32_t> g_destination{kLogToNothing};

// Returns a pointer into `file`, not a copy: "a/b\c.cc" gives "c.cc", and a name without
// separators comes back whole.
const char* BaseName(const char* file) {
  const char* last = file;
  for (const char* p = file; *p != '\0'; ++p) {
    if (*p == '/' || *p == '\\') last = p + 1;
  }
  return last;
}

}  // namespace

bool SetLogDestination(uint32_t destination) {
  g_destination.store(destination, std::memory_order_relaxed);
  return true;
}

uint32_t GetLogDestination() {
  return g_destination.load(std::memory_order_relaxed);
}

std::string SeverityName(LogSeverity severity) {
  static const char* const kNames[] = {"INFO", "WARNING", "ERROR",
                                       "ERROR_REPORT", "FATAL"};
  if (severity < 0) {
    // Widened to 64 bits before the sign change, because negating the smallest int would overflow.
    return "VERBOSE" + std::to_string(-static_cast<int64_t>(severity));
  }
  if (severity <= LOG_FATAL) return kNames[severity];
  return "UNKNOWN";
}

std::string CheckComparisonText(int32_t left, int32_t right,
                                const char* expression) {
  return base::StringPrintf("%s (%d vs. %d)", expression, left, right);
}

std::string CheckComparisonText(uint64_t left, uint64_t right,
                                const char* expression) {
  return base::StringPrintf("%s (%llu vs. %llu)", expression,
                            static_cast<unsigned long long>(left),
                            static_cast<unsigned long long>(right));
}

std::string SystemErrorText(uint32_t code) {
  std::string text;
  if (!platform::FormatSystemError(code, &text)) {
    // Read at once, since this is the error of the failed lookup and later calls could replace it.
    const uint32_t new_error = platform::GetLastError();
    return base::StringPrintf("Error %lu while retrieving error %lu",
                              static_cast<unsigned long>(new_error),
                              static_cast<unsigned long>(code));
  }
  if (!text.empty() && text.back() == ' ') text.pop_back();
  return base::StringPrintf("%s (%lu)", text.c_str(),
                            static_cast<unsigned long>(code));
}

uint32_t LastSystemError() { return platform::GetLastError(); }

void BreakDebugger() {
  // A breakpoint, reported as one by the crash hooks; should something resume
  // past it, the trap instruction still ends the process.
#if defined(__x86_64__) || defined(__i386__)
  __asm__ volatile("int3");
#endif
  __builtin_trap();
}

LogMessage::LogMessage(const char* function, const char* file, int line,
                       LogSeverity severity)
    : file_(file), line_(line), severity_(severity) {
  // Init prints severity_, so it must run after the initializer list has set it.
  Init(file, line);
}

LogMessage::LogMessage(const char* function, const char* file, int line,
                       const std::string& result)
    : file_(file), line_(line), severity_(LOG_FATAL) {
  Init(file, line);
  stream_ << "Check failed: " << result << ". ";
}

void LogMessage::Init(const char* file, int line) {
  timespec now;
  clock_gettime(CLOCK_REALTIME, &now);
  const time_t seconds = now.tv_sec;
  struct tm local;
  // Fills a struct of this call's own, so threads logging at once do not share a result buffer.
  localtime_r(&seconds, &local);
  // tm_year counts from 1900 and tm_mon from 0, hence the offsets; 57000000 ns prints as 057. A
  // null `file` gives an empty name.
  stream_ << base::StringPrintf(
      "[%d:%u:%04d%02d%02d,%02d%02d%02d.%03d:%s %s:%d] ",
      static_cast<int>(getpid()), platform::CurrentThreadId(),
      local.tm_year + 1900, local.tm_mon + 1, local.tm_mday, local.tm_hour,
      local.tm_min, local.tm_sec, static_cast<int>(now.tv_nsec / 1000000),
      SeverityName(severity_).c_str(), BaseName(file != nullptr ? file : ""),
      line);
}

LogMessage::~LogMessage() { Flush(); }

void LogMessage::Flush() {
  if (flushed_) return;
  flushed_ = true;
  stream_ << '\n';
  const std::string text = stream_.str();
  const uint32_t destination = GetLogDestination();
  if (destination & kLogToStderr) {
    fputs(text.c_str(), stderr);
    // The trap below does not flush stdio buffers, so the line has to leave the process here.
    fflush(stderr);
  }
  if (destination & kLogToDebugger) {
    platform::WriteDebugOutput(text);
  }
  if (severity_ == LOG_FATAL) BreakDebugger();
}

LogMessageFatal::LogMessageFatal(const char* function, const char* file,
                                 int line)
    : LogMessage(function, file, line, LOG_FATAL) {}

LogMessageFatal::LogMessageFatal(const char* function, const char* file,
                                 int line, const std::string& result)
    : LogMessage(function, file, line, result) {}

// Both constructors set LOG_FATAL, so Flush normally traps first; the call after it keeps the
// [[noreturn]] promise on every path.
LogMessageFatal::~LogMessageFatal() {
  Flush();
  BreakDebugger();
}

Win32ErrorLogMessage::Win32ErrorLogMessage(const char* function,
                                           const char* file, int line,
                                           LogSeverity severity, uint32_t error)
    : LogMessage(function, file, line, severity), error_(error) {}

// The text is looked up only now, but from the number saved at construction, so calls made while
// streaming cannot change it.
void Win32ErrorLogMessage::AppendError() {
  stream() << ": " << SystemErrorText(error_);
}

Win32ErrorLogMessage::~Win32ErrorLogMessage() {
  AppendError();
  Flush();
}

Win32ErrorLogMessageFatal::Win32ErrorLogMessageFatal(const char* function,
                                                     const char* file, int line,
                                                     uint32_t error)
    : Win32ErrorLogMessage(function, file, line, LOG_FATAL, error) {}

// Appends for itself because the base destructor, which would do the same, is not reached after
// the trap.
Win32ErrorLogMessageFatal::~Win32ErrorLogMessageFatal() {
  AppendError();
  Flush();
  BreakDebugger();
}

}  // namespace logging
