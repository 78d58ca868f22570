#include "base/logging/log.h"

#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "absl/strings/str_cat.h"
#include "absl/strings/str_format.h"
#include "absl/synchronization/mutex.h"
#include "base/log_file_flags.h"
#include "platform/debug_output.h"
#include "platform/thread_id.h"

namespace base_logging {
namespace {

// Whatever links the logger also links its flags, whose on-update callbacks
// set the standard-error threshold at load.
[[maybe_unused]] const void* const kLogFlagsLinked = &FLAGS_logtostderr;

std::atomic<int> stderr_threshold{static_cast<int>(absl::LogSeverityAtLeast::kError)};

struct SinkList {
  absl::Mutex mu;
  std::vector<LogSink*> sinks ABSL_GUARDED_BY(mu);
};

// Never destroyed: messages may be logged from exit handlers and other
// threads while static objects are torn down.
SinkList& Sinks() {
  static SinkList* list = new SinkList;
  return *list;
}

// One lock for standard error so that lines from several threads never mix.
absl::Mutex& StderrLock() {
  static absl::Mutex* mu = new absl::Mutex;
  return *mu;
}

char SeverityLetter(absl::LogSeverity severity) {
  switch (severity) {
    case absl::LogSeverity::kInfo:
      return 'I';
    case absl::LogSeverity::kWarning:
      return 'W';
    case absl::LogSeverity::kError:
      return 'E';
    case absl::LogSeverity::kFatal:
      return 'F';
  }
  return 'U';
}

}  // namespace

absl::string_view Basename(absl::string_view path) {
  size_t pos = path.find_last_of("/\\");
  return pos == absl::string_view::npos ? path : path.substr(pos + 1);
}

std::string FormatPrefix(absl::LogSeverity severity, absl::Time time,
                         uint32_t thread_id, absl::string_view file, int line) {
  timespec ts = absl::ToTimespec(time);
  struct tm tm;
  localtime_r(&ts.tv_sec, &tm);
  return absl::StrFormat("%c%02d%02d %02d:%02d:%02d.%06d %7u %s:%d] ",
                         SeverityLetter(severity), tm.tm_mon + 1, tm.tm_mday,
                         tm.tm_hour, tm.tm_min, tm.tm_sec,
                         static_cast<int>(ts.tv_nsec / 1000), thread_id,
                         Basename(file), line);
}

void AddLogSink(LogSink* sink) {
  SinkList& list = Sinks();
  absl::MutexLock lock(&list.mu);
  list.sinks.push_back(sink);
}

void RemoveLogSink(LogSink* sink) {
  SinkList& list = Sinks();
  absl::MutexLock lock(&list.mu);
  list.sinks.erase(std::remove(list.sinks.begin(), list.sinks.end(), sink),
                   list.sinks.end());
}

void SetStderrThreshold(absl::LogSeverityAtLeast threshold) {
  stderr_threshold.store(static_cast<int>(threshold), std::memory_order_relaxed);
}

absl::LogSeverityAtLeast StderrThreshold() {
  return static_cast<absl::LogSeverityAtLeast>(
      stderr_threshold.load(std::memory_order_relaxed));
}

void FlushLogSinks() {
  {
    absl::MutexLock lock(&StderrLock());
    fflush(stderr);
  }
  SinkList& list = Sinks();
  absl::MutexLock lock(&list.mu);
  for (LogSink* sink : list.sinks) sink->Flush();
}

std::unique_ptr<std::string> CheckOkImpl(const absl::Status& status,
                                         const char* text) {
  if (ABSL_PREDICT_TRUE(status.ok())) return nullptr;
  return std::make_unique<std::string>(absl::StrCat(
      "Check failed: ", text, " is OK (", status.ToString(), ") "));
}

LogMessage::LogMessage(const char* file, int line, absl::LogSeverity severity)
    : file_(file), line_(line), severity_(severity) {}

LogMessage::~LogMessage() { Flush(); }

void LogMessage::Flush() {
  if (flushed_) return;
  flushed_ = true;
  const absl::Time now = absl::Now();
  const uint32_t tid = platform::CurrentThreadId();
  const std::string text = stream_.str();
  std::string line = FormatPrefix(severity_, now, tid, file_, line_);
  line.append(text);
  line.push_back('\n');

  LogEntry entry{severity_, Basename(file_), line_, now, tid, text, line};
  if (static_cast<int>(severity_) >=
      stderr_threshold.load(std::memory_order_relaxed)) {
    absl::MutexLock lock(&StderrLock());
    fwrite(line.data(), 1, line.size(), stderr);
    if (severity_ >= absl::LogSeverity::kError) fflush(stderr);
  }
  platform::WriteDebugOutput(line);
  {
    SinkList& list = Sinks();
    absl::MutexLock lock(&list.mu);
    for (LogSink* sink : list.sinks) sink->Send(entry);
  }
  if (severity_ == absl::LogSeverity::kFatal) {
    // A fatal message always reaches standard error, whatever the threshold.
    if (static_cast<int>(severity_) <
        stderr_threshold.load(std::memory_order_relaxed)) {
      fwrite(line.data(), 1, line.size(), stderr);
    }
    FlushLogSinks();
    abort();
  }
}

LogMessageFatal::LogMessageFatal(const char* file, int line)
    : LogMessage(file, line, absl::LogSeverity::kFatal) {}

LogMessageFatal::LogMessageFatal(const char* file, int line,
                                 const std::string& failure)
    : LogMessage(file, line, absl::LogSeverity::kFatal) {
  stream() << failure;
}

LogMessageFatal::~LogMessageFatal() {
  Flush();
  abort();  // not reached: Flush aborts for FATAL
}

}  // namespace base_logging
