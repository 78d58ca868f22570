#include "tessel/base/logging.h"

#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include <atomic>
#include <cinttypes>

#include "absl/synchronization/mutex.h"
#include "platform/stack.h"
#include "platform/tls.h"
#include "tessel/base/static_deleter.h"

namespace tessel {
namespace base {
namespace {

// Never destroyed: messages may come after every static object is gone.
absl::Mutex& LogMutex() {
  static absl::Mutex* const mutex = new absl::Mutex;
  return *mutex;
}

std::atomic<port::LogEntryWriter*> installed_writer{nullptr};
std::atomic<port::LogEntryWriter*> default_writer{nullptr};
// Set when the default writer is deleted at exit: later messages go straight
// to standard error instead of making a new writer.
std::atomic<bool> default_writer_gone{false};

void WriteAll(const std::string& text) {
  const char* p = text.data();
  size_t left = text.size();
  while (left > 0) {
    const ssize_t n = write(STDERR_FILENO, p, left);
    if (n < 0) {
      if (errno == EINTR) continue;
      return;
    }
    p += n;
    left -= static_cast<size_t>(n);
  }
}

// The default writer's format, in one write so that lines from writers of
// other processes sharing the stream do not split it either.
void WriteEntryToStandardError(int severity, const std::string& message) {
  std::string entry = LogSeverityName(severity);
  entry += ' ';
  entry += message;
  entry += '\n';
  WriteAll(entry);
}

class CerrLogEntryWriter : public port::LogEntryWriter {
 public:
  // For the installed default writer, taking the log mutex waits out a
  // Write in progress; once it is held no one else can reach this writer.
  ~CerrLogEntryWriter() override {
    if (!is_default_) return;
    absl::MutexLock lock(&LogMutex());
    default_writer_gone.store(true, std::memory_order_release);
    port::LogEntryWriter* self = this;
    default_writer.compare_exchange_strong(self, nullptr,
                                           std::memory_order_acq_rel);
  }
  void Write(int severity, const std::string& message) override {
    WriteEntryToStandardError(severity, message);
  }

  bool is_default_ = false;
};

// Writes one entry through the writer in use; the log mutex is held.
void WriteLocked(int severity, const std::string& message) {
  port::LogEntryWriter* writer =
      installed_writer.load(std::memory_order_acquire);
  if (writer == nullptr &&
      !default_writer_gone.load(std::memory_order_acquire)) {
    writer = GetDefaultLogEntryWriter();
  }
  if (writer != nullptr) {
    writer->Write(severity, message);
  } else {
    WriteEntryToStandardError(severity, message);
  }
}

void WriteEntry(int severity, const std::string& message) {
  absl::MutexLock lock(&LogMutex());
  WriteLocked(severity, message);
}

}  // namespace

const char* LogSeverityName(int severity) {
  switch (severity) {
    case TESSEL_INFO:
      return "INFO";
    case TESSEL_WARNING:
      return "WARNING";
    case TESSEL_ERROR:
      return "ERROR";
    case TESSEL_FATAL:
      return "FATAL";
    case TESSEL_DFATAL:
      return "DFATAL";
    default:
      return "<Unknown severity>";
  }
}

port::LogEntryWriter* SetLogEntryWriter(port::LogEntryWriter* writer) {
  absl::MutexLock lock(&LogMutex());
  return installed_writer.exchange(writer, std::memory_order_acq_rel);
}

port::LogEntryWriter* GetDefaultLogEntryWriter() {
  port::LogEntryWriter* current =
      default_writer.load(std::memory_order_acquire);
  if (current != nullptr || default_writer_gone.load(std::memory_order_acquire))
    return current;
  // The singleton procedure, with the writer clearing its own pointer when
  // it is deleted (under the log mutex, see above).
  auto* fresh = new CerrLogEntryWriter;
  port::LogEntryWriter* expected = nullptr;
  if (!default_writer.compare_exchange_strong(expected, fresh,
                                              std::memory_order_acq_rel,
                                              std::memory_order_acquire)) {
    delete fresh;
    return expected;
  }
  fresh->is_default_ = true;
  // The registry is always made after this writer, and enters it as its
  // first entry when it is installed; make sure it exists.
  StaticDeleterDeleter::GetInstance();
  return fresh;
}

TesselLogMessage::TesselLogMessage(const char* file, int line, int severity)
    : severity_(severity) {
  stream_ << "[" << (file != nullptr ? file : "") << ":" << line << "] ";
}

void TesselLogMessage::Write() { WriteEntry(severity_, stream_.str()); }

TesselLogMessage::~TesselLogMessage() {
  Write();
  if (severity_ == TESSEL_FATAL) {
    DumpStackTrace(TESSEL_FATAL);
    raise(SIGTRAP);
    // The breakpoint returned (ignored, or continued by a debugger): a failed
    // check must not run on.
    abort();
  }
}

void TesselLogMessage::EndFatal() {
  Write();
  DumpStackTrace(severity_);
  abort();
}

__attribute__((noinline)) StackTrace StackTrace::Capture() {
  void* pcs[kMaxFrames];
  // The first address lies in this routine itself, as the walk of the
  // original starts at its own context; formatting leaves it out.
  const int count = platform::CaptureStack(pcs, kMaxFrames, 0);
  StackTrace trace(std::vector<void*>(pcs, pcs + (count > 0 ? count : 0)));
  asm volatile("" ::: "memory");  // no tail call: keeps this frame on the stack
  return trace;
}

void StackTrace::Symbolize() {
  if (symbolized_) return;
  symbolized_ = true;
  names_.assign(addresses_.size(), std::string());
  displacements_.assign(addresses_.size(), 0);
  modules_.assign(addresses_.size(), std::string());
  char name[2000];
  for (size_t i = 0; i < addresses_.size(); ++i) {
    uint64_t displacement = 0;
    if (platform::SymbolizeAddressWithDisplacement(
            addresses_[i], name, sizeof name, &displacement)) {
      names_[i] = name;
      displacements_[i] = displacement;
    }
  }
}

std::string StackTrace::ToString() {
  Symbolize();
  std::string text;
  char line[64];
  for (size_t i = 1; i < addresses_.size(); ++i) {
    snprintf(line, sizeof line, "#%02zu pc %016" PRIxPTR " ", i - 1,
             reinterpret_cast<uintptr_t>(addresses_[i]));
    text += line;
    text += modules_[i];
    text += ' ';
    if (!names_[i].empty()) {
      text += '(';
      text += names_[i];
      text += '+';
      text += std::to_string(displacements_[i]);
      text += ')';
    }
    text += '\n';
  }
  return text;
}

void DumpStackTrace(int severity, StackTrace& trace) {
  absl::MutexLock lock(&LogMutex());
  WriteLocked(severity, "Dumping stack:\n" + trace.ToString() + "\n");
}

__attribute__((noinline)) void DumpStackTrace(int severity) {
  StackTrace trace = StackTrace::Capture();
  DumpStackTrace(severity, trace);
}

std::string CheckFailureMessage(const char* kind, const char* expression) {
  std::string text = kind != nullptr ? kind : "";
  text += " failed: expression='";
  text += expression != nullptr ? expression : "";
  text += "' ";
  return text;
}

namespace logging_internal {

void CheckNotNullFailed(const char* expression) {
  TesselLogMessage message("./tessel/base/logging", 573, TESSEL_FATAL);
  message.stream() << CheckFailureMessage("CHECK_NOTNULL", expression);
  message.EndFatal();
}

}  // namespace logging_internal

namespace {

void ReportTlsError(const char* what) {
  WriteAll(std::string("***TESSEL error: ") + what +
           std::to_string(platform::TlsLastError()) + "\n");
}

}  // namespace

int32_t CreateTlsKey(platform::TlsDetachCallback on_detach) {
  const platform::TlsIndex key = platform::TlsAlloc(on_detach);
  if (key == platform::kTlsOutOfIndexes) {
    ReportTlsError("Unable to create thread-local storage key: ");
    return -1;
  }
  return key;
}

bool SetTlsValue(int32_t key, void* value) {
  if (key == -1) return false;
  if (!platform::TlsSetValue(key, value)) {
    ReportTlsError("Unable to set thread-local storage pointer: ");
    return false;
  }
  return true;
}

void* GetTlsValue(int32_t key) {
  if (key == -1) return nullptr;
  return platform::TlsGetValue(key);
}

bool DeleteTlsKey(int32_t key) {
  if (key == -1) return false;
  if (!platform::TlsFree(key)) {
    ReportTlsError("Unable to delete thread-local storage key: ");
    return false;
  }
  return true;
}

std::string EscapeControlChars(const std::string& text) {
  std::string out;
  out.reserve(text.size());
  for (const char c : text) {
    char escaped = 0;
    switch (c) {
      case '\a':
        escaped = 'a';
        break;
      case '\b':
        escaped = 'b';
        break;
      case '\t':
        escaped = 't';
        break;
      case '\n':
        escaped = 'n';
        break;
      case '\v':
        escaped = 'v';
        break;
      case '\f':
        escaped = 'f';
        break;
      case '\r':
        escaped = 'r';
        break;
      case '"':
        escaped = '"';
        break;
      case '\'':
        escaped = '\'';
        break;
      case '\\':
        escaped = '\\';
        break;
      default:
        break;
    }
    if (escaped != 0) {
      out += '\\';
      out += escaped;
    } else {
      out += c;
    }
  }
  return out;
}

}  // namespace base
}  // namespace tessel
