// Logging of the network layer, its stack dumps and its small helpers.
//
// The network layer logs through its own facility, apart from the rest of
// the system's logging. A message is built as text behind a "[file:line] "
// prefix (the call site's repository path, "./tessel/..."), then handed to the
// process-wide log entry writer under one log mutex; the default writer puts
// the severity's name, a blank, the text and a line feed on standard error.
// A FATAL message also writes a symbolized dump of the calling thread's stack
// and then raises a breakpoint (SIGTRAP here); if that returns, because the
// signal is ignored or a debugger continues, the process aborts: it never runs
// on past a failed check. DFATAL is printed under its own name and otherwise
// is an ordinary message.
//
//   TESSEL_LOG(ERROR) << "Request " << id << " failed";
//   TESSEL_CHECK(handle != 0) << "Couldn't open a session.";
//   worker_ = TESSEL_CHECK_NOTNULL(worker);
//
// The default writer is deleted last of the layer's singletons at process
// exit; a message logged after that goes straight to standard error in the
// same format.
//
// Also here: the thread-local-storage slot operations of the placement
// bookkeeping (allocator.h), with their error texts on standard error, and
// the escaping of control characters used when text values are rendered.
#ifndef TESSEL_BASE_LOGGING_H_
#define TESSEL_BASE_LOGGING_H_

#include <cstdint>
#include <sstream>
#include <string>
#include <vector>

#include "platform/tls.h"

namespace tessel {
namespace port {

// The abstract log sink. Write is called with the log mutex held, so entries
// never interleave and a writer needs no lock of its own.
class LogEntryWriter {
 public:
  virtual ~LogEntryWriter() = default;
  virtual void Write(int severity, const std::string& message) = 0;
};

}  // namespace port

namespace base {

// Severities (32-bit integers; any other value prints as "<Unknown severity>").
enum : int32_t {
  TESSEL_INFO = 0,
  TESSEL_WARNING = 1,
  TESSEL_ERROR = 2,
  TESSEL_FATAL = 3,
  TESSEL_DFATAL = 4,
};

// "INFO", "WARNING", "ERROR", "FATAL", "DFATAL" or "<Unknown severity>".
const char* LogSeverityName(int severity);

// Installs `writer` (not owned; null goes back to the default writer) and
// returns the one installed before. Messages go to the installed writer when
// one is set, else to the default writer.
port::LogEntryWriter* SetLogEntryWriter(port::LogEntryWriter* writer);

// The default writer, made on first use and registered for deletion at exit;
// null once it has been deleted there.
port::LogEntryWriter* GetDefaultLogEntryWriter();

// One message: built without a lock on the logging thread, written when it
// ends.
class TesselLogMessage {
 public:
  TesselLogMessage(const char* file, int line, int severity);
  TesselLogMessage(const TesselLogMessage&) = delete;
  TesselLogMessage& operator=(const TesselLogMessage&) = delete;
  // Writes the message; for FATAL then dumps the stack and raises a
  // breakpoint, and aborts if the breakpoint returns.
  ~TesselLogMessage();

  std::ostream& stream() { return stream_; }

  // Writes the message, dumps the stack with the message's severity and
  // aborts the process.
  [[noreturn]] void EndFatal();

 private:
  void Write();

  int severity_;
  std::ostringstream stream_;
};

// The code addresses of one thread's stack (at most 62, innermost first, the
// capturing routine's own frame at the front) and, filled on first need, a
// symbol name, displacement and module name per address.
class StackTrace {
 public:
  static constexpr int kMaxFrames = 62;

  StackTrace() = default;
  // A trace of the given addresses (the first one standing for the capture
  // routine), for formatting a list that was captured elsewhere.
  explicit StackTrace(std::vector<void*> addresses)
      : addresses_(std::move(addresses)) {}

  // Captures the calling thread's stack.
  static StackTrace Capture();

  const std::vector<void*>& addresses() const { return addresses_; }
  // One line per frame but the first, numbered from 0:
  // "#NN pc " + 16 hex digits + " " + module + " " + "(name+displacement)" when
  // the symbol is known, each ending with a line feed.
  std::string ToString();

 private:
  void Symbolize();

  std::vector<void*> addresses_;
  bool symbolized_ = false;
  std::vector<std::string> names_;
  std::vector<uint64_t> displacements_;
  std::vector<std::string> modules_;
};

// Writes the calling thread's symbolized stack as one entry:
// "Dumping stack:\n", the frame lines and "\n".
void DumpStackTrace(int severity);
// The same for a trace already captured.
void DumpStackTrace(int severity, StackTrace& trace);

// kind + " failed: expression='" + expression + "' ".
std::string CheckFailureMessage(const char* kind, const char* expression);

namespace logging_internal {
[[noreturn]] void CheckNotNullFailed(const char* expression);
}  // namespace logging_internal

// Passes a non-null value through; a null one is a fatal check failure
// reported from "./tessel/base/logging" line 573, which always aborts.
template <typename T>
T* CheckNotNull(const char* expression, T* value) {
  if (value == nullptr) logging_internal::CheckNotNullFailed(expression);
  return value;
}

// Thread-local-storage slots (the Windows Tls* calls, through platform/tls).
// Failures are reported on standard error directly ("***TESSEL error: ..."
// with the thread's last error number), without the log mutex, and returned
// as -1, false or null; a key of -1 is refused without calling the system.
// `on_detach`, when set, runs on a thread that ends with a value in the key
// and on the exiting thread at process exit (platform/tls.h).
int32_t CreateTlsKey(platform::TlsDetachCallback on_detach = nullptr);
bool SetTlsValue(int32_t key, void* value);
void* GetTlsValue(int32_t key);
bool DeleteTlsKey(int32_t key);

// Copy of `text` with alert, backspace, tab, line feed, vertical tab, form
// feed, carriage return, both quotation marks and the backslash written as
// backslash escapes; every other byte (NUL and bytes of 128 and above too) is
// copied unchanged.
std::string EscapeControlChars(const std::string& text);

}  // namespace base
}  // namespace tessel

namespace tessel {
namespace base {
namespace logging_internal {

// The call site's path from the repository root, made at compile time from
// whatever path the build hands the compiler (absolute, or relative to the
// build directory when a compiler cache rewrites it): "." and the text from
// the last "/tessel/" on, "./" before a path that starts with "tessel/"; any
// other path is kept as it is.
template <size_t N>
struct RepositoryPathText {
  char text[N + 2] = {};  // room for a "./" in front of the whole path
};

template <size_t N>
constexpr RepositoryPathText<N> MakeRepositoryPath(const char (&file)[N]) {
  constexpr char kFolder[] = "/tessel/";
  constexpr size_t kFolderLength = sizeof(kFolder) - 1;
  size_t from = N;  // no folder found
  for (size_t i = 0; i + kFolderLength < N; ++i) {
    size_t k = 0;
    while (k < kFolderLength && file[i + k] == kFolder[k]) ++k;
    if (k == kFolderLength) from = i;
  }
  RepositoryPathText<N> path;
  size_t out = 0;
  if (from != N) {
    path.text[out++] = '.';
  } else {
    from = 0;
    // Already relative to the root: "tessel/..." becomes "./tessel/...".
    size_t k = 0;
    while (k + 1 < kFolderLength && k + 1 < N && file[k] == kFolder[k + 1]) ++k;
    if (k + 1 == kFolderLength) {
      path.text[out++] = '.';
      path.text[out++] = '/';
    }
  }
  for (size_t i = from; i < N && file[i] != '\0'; ++i)
    path.text[out++] = file[i];
  return path;
}

}  // namespace logging_internal
}  // namespace base
}  // namespace tessel

#define TESSEL_INTERNAL_FILE                                            \
  ([]() -> const char* {                                                \
    static constexpr auto kPath =                                       \
        ::tessel::base::logging_internal::MakeRepositoryPath(__FILE__); \
    return kPath.text;                                                  \
  }())

#define TESSEL_LOG(severity)                                          \
  ::tessel::base::TesselLogMessage(TESSEL_INTERNAL_FILE, __LINE__,    \
                                   ::tessel::base::TESSEL_##severity) \
      .stream()

#define TESSEL_INTERNAL_QUOTE(text) #text

// A failed condition writes a FATAL message: CheckFailureMessage("CHECK",
// the condition's text in double quotation marks), then whatever is streamed.
#define TESSEL_CHECK(condition)                               \
  if (condition) {                                            \
  } else /* NOLINT */                                         \
    TESSEL_LOG(FATAL) << ::tessel::base::CheckFailureMessage( \
        "CHECK", TESSEL_INTERNAL_QUOTE(#condition))

#define TESSEL_CHECK_NOTNULL(value) \
  ::tessel::base::CheckNotNull("'" #value "' Must be non NULL", (value))

#endif  // TESSEL_BASE_LOGGING_H_
