#include "base/logging/log.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "absl/strings/str_cat.h"
#include "absl/synchronization/mutex.h"
#include "base/log_file_flags.h"
#include "platform/debug_output.h"
#include "platform/thread_id.h"

namespace base_logging {
namespace {

// Whatever links the logger also links its flags, whose on-update callbacks
// set the standard-error threshold at load.
// `used` keeps the reference even though nothing reads it.
__attribute__((used)) const void* const kLogFlagsLinked = &FLAGS_logtostderr;

std::atomic<int> stderr_threshold{
    static_cast<int>(absl::LogSeverityAtLeast::kError)};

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

// Non-zero while this thread runs a sink's Send or Flush, that is while it
// holds the sink list's lock: a message logged then must not go to the sinks
// (the lock is not reentrant, and a sink that logs would call itself).
thread_local int inside_sinks = 0;

class InsideSinks {
 public:
  InsideSinks() { ++inside_sinks; }
  ~InsideSinks() { --inside_sinks; }
};

void WriteToStderr(absl::string_view line, bool flush) {
  absl::MutexLock lock(&StderrLock());
  fwrite(line.data(), 1, line.size(), stderr);
  if (flush) fflush(stderr);
}

void FlushStderr() {
  absl::MutexLock lock(&StderrLock());
  fflush(stderr);
}

// One message with its prefix, as sinks see it.
class FormattedMessage {
 public:
  FormattedMessage(const char* file, int line, absl::LogSeverity severity,
                   absl::string_view text)
      : text_(text) {
    const absl::Time now = absl::Now();
    const uint32_t tid = platform::CurrentThreadId();
    line_ = FormatPrefix(severity, now, tid, file, line);
    line_.append(text_.data(), text_.size());
    line_.push_back('\n');
    entry_ = LogEntry{severity, Basename(file), line, now, tid, text_, line_};
  }
  FormattedMessage(const FormattedMessage&) = delete;
  FormattedMessage& operator=(const FormattedMessage&) = delete;

  const LogEntry& entry() const { return entry_; }
  absl::string_view line() const { return line_; }

 private:
  absl::string_view text_;
  std::string line_;
  LogEntry entry_;
};

}  // namespace

void AddLogSink(LogSink* sink) {
  if (sink == nullptr) return;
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

void SendToSink(LogSink* sink, const char* file, int line,
                absl::LogSeverity severity, absl::string_view text) {
  if (sink == nullptr) return;
  const FormattedMessage message(file, line, severity, text);
  sink->Send(message.entry());
}

void SetStderrThreshold(absl::LogSeverityAtLeast threshold) {
  stderr_threshold.store(static_cast<int>(threshold),
                         std::memory_order_relaxed);
}

absl::LogSeverityAtLeast StderrThreshold() {
  return static_cast<absl::LogSeverityAtLeast>(
      stderr_threshold.load(std::memory_order_relaxed));
}

void FlushLogSinks() {
  FlushStderr();
  // From inside a sink the list's lock is this thread's already.
  if (inside_sinks > 0) return;
  SinkList& list = Sinks();
  absl::MutexLock lock(&list.mu);
  InsideSinks inside;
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
  const std::string text = stream_.str();
  const FormattedMessage message(file_, line_, severity_, text);
  const bool fatal = severity_ == absl::LogSeverity::kFatal;
  const bool from_a_sink = inside_sinks > 0;

  if (fatal || from_a_sink ||
      static_cast<int>(severity_) >=
          stderr_threshold.load(std::memory_order_relaxed)) {
    WriteToStderr(message.line(), severity_ >= absl::LogSeverity::kError);
  }
  platform::WriteDebugOutput(message.line());
  if (!from_a_sink) {
    SinkList& list = Sinks();
    absl::MutexLock lock(&list.mu);
    InsideSinks inside;
    for (LogSink* sink : list.sinks) sink->Send(message.entry());
  }
  if (fatal) {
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
