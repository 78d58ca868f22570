// util::StatusBuilder: a status that gathers more text, where it arose, and
// how it is to be logged on its way out.
//
//   absl::Status Load(...) {
//     absl::Status status = Read(...);
//     if (!status.ok()) {
//       return util::StatusBuilder(status) << "while loading " << name;
//     }
//     ...
//   }
//
//   util::StatusBuilder(status).LogError() << "Error when exporting.";
//   // ... converted and dropped: one ERROR line at this file and line.
//
// Converting the builder back into a status joins the streamed text to the
// status's message (annotate: "old; text", append: "oldtext", prepend:
// "textold"), keeps the code, the error space and every payload, and logs
// the status according to the chosen mode, attributed to the builder's source
// location. A builder made from an OK status holds nothing, costs nothing and
// converts back to OK without logging; every operation tests for that first.
//
// The error builders (util::InvalidArgumentErrorBuilder() << "text", ...)
// make an error status with the streamed text as its message.
//
// This abseil release's status type keeps no source-location trace, so the
// builder's location shows in its log line only.
#ifndef UTIL_STATUS_STATUS_BUILDER_H_
#define UTIL_STATUS_STATUS_BUILDER_H_

#include <memory>
#include <ostream>
#include <string>
#include <type_traits>
#include <utility>

#include "absl/base/attributes.h"
#include "absl/base/log_severity.h"
#include "absl/status/status.h"
#include "absl/status/statusor.h"
#include "absl/strings/string_view.h"
#include "absl/time/time.h"
#include "base/logging/log.h"
#include "util/status/source_location.h"

namespace util {

// Where streamed text goes in the converted status's message.
enum class MessageJoinStyle {
  kAnnotate = 0,  // old message + "; " + text (text alone for an empty one)
  kAppend = 1,    // old message + text
  kPrepend = 2,   // text + old message
};

class ABSL_MUST_USE_RESULT StatusBuilder {
 public:
  explicit StatusBuilder(const absl::Status& status,
                         SourceLocation location = SourceLocation::current());
  explicit StatusBuilder(absl::Status&& status,
                         SourceLocation location = SourceLocation::current());
  // A status with `code` and an empty message.
  explicit StatusBuilder(absl::StatusCode code,
                         SourceLocation location = SourceLocation::current());

  StatusBuilder(const StatusBuilder& other);
  StatusBuilder& operator=(const StatusBuilder& other);
  StatusBuilder(StatusBuilder&& other) noexcept;
  StatusBuilder& operator=(StatusBuilder&& other) noexcept;
  ~StatusBuilder();

  // Join style of the streamed text (annotate by default). A style outside
  // the enumeration acts as append.
  StatusBuilder& SetJoinStyle(MessageJoinStyle style) &;
  StatusBuilder&& SetJoinStyle(MessageJoinStyle style) &&;
  StatusBuilder& SetPrepend() & {
    return SetJoinStyle(MessageJoinStyle::kPrepend);
  }
  StatusBuilder&& SetPrepend() && {
    return std::move(SetJoinStyle(MessageJoinStyle::kPrepend));
  }
  StatusBuilder& SetAppend() & {
    return SetJoinStyle(MessageJoinStyle::kAppend);
  }
  StatusBuilder&& SetAppend() && {
    return std::move(SetJoinStyle(MessageJoinStyle::kAppend));
  }

  // Log modes, applied when the builder is converted.
  // No logging (the default).
  StatusBuilder& SetNoLogging() &;
  StatusBuilder&& SetNoLogging() && { return std::move(SetNoLogging()); }
  // Every conversion logs at `severity`. A severity below INFO logs at INFO,
  // one above FATAL at ERROR; FATAL ends the process after logging.
  StatusBuilder& Log(absl::LogSeverity severity) &;
  StatusBuilder&& Log(absl::LogSeverity severity) && {
    return std::move(Log(severity));
  }
  StatusBuilder& LogError() & { return Log(absl::LogSeverity::kError); }
  StatusBuilder&& LogError() && { return std::move(LogError()); }
  StatusBuilder& LogWarning() & { return Log(absl::LogSeverity::kWarning); }
  StatusBuilder&& LogWarning() && { return std::move(LogWarning()); }
  StatusBuilder& LogInfo() & { return Log(absl::LogSeverity::kInfo); }
  StatusBuilder&& LogInfo() && { return std::move(LogInfo()); }
  // Logs at INFO when the verbosity of the builder's file is at least
  // `verbose_level`. This build has no verbosity settings, so every file has
  // verbosity 0: levels of 0 and below log, higher ones do not.
  StatusBuilder& VLog(int verbose_level) &;
  StatusBuilder&& VLog(int verbose_level) && {
    return std::move(VLog(verbose_level));
  }
  // Logs the 1st, (n+1)-th, (2n+1)-th ... conversion at the builder's source
  // location. An n of 0 counts as 1.
  StatusBuilder& LogEveryN(absl::LogSeverity severity, int n) &;
  StatusBuilder&& LogEveryN(absl::LogSeverity severity, int n) && {
    return std::move(LogEveryN(severity, n));
  }
  // Logs at most once per `period` at the builder's source location.
  StatusBuilder& LogEvery(absl::LogSeverity severity, absl::Duration period) &;
  StatusBuilder&& LogEvery(absl::LogSeverity severity,
                           absl::Duration period) && {
    return std::move(LogEvery(severity, period));
  }

  // Adds the current stack trace to the logged line.
  StatusBuilder& EmitStackTrace() &;
  StatusBuilder&& EmitStackTrace() && { return std::move(EmitStackTrace()); }

  // Sends the logged line to `sink` (not owned; must outlive the conversion)
  // as well as to the usual destinations, or to `sink` only.
  StatusBuilder& AlsoOutputToSink(base_logging::LogSink* sink) &;
  StatusBuilder&& AlsoOutputToSink(base_logging::LogSink* sink) && {
    return std::move(AlsoOutputToSink(sink));
  }
  StatusBuilder& OnlyOutputToSink(base_logging::LogSink* sink) &;
  StatusBuilder&& OnlyOutputToSink(base_logging::LogSink* sink) && {
    return std::move(OnlyOutputToSink(sink));
  }
  // Without a sink, false suppresses the log line of any mode.
  StatusBuilder& SetLogToDefaultSinks(bool log_to_default_sinks) &;
  StatusBuilder&& SetLogToDefaultSinks(bool log_to_default_sinks) && {
    return std::move(SetLogToDefaultSinks(log_to_default_sinks));
  }

  // Streams `value` onto the text to be joined. Nothing for an OK builder.
  template <typename T>
  StatusBuilder& operator<<(const T& value) & {
    if (rep_ == nullptr) return *this;
    // Text goes straight onto the message while no stream exists yet (and so
    // no manipulator can apply to it): most builders stream only text, and
    // a stream costs more to make than their whole message.
    if constexpr (std::is_same_v<T, std::string> ||
                  std::is_same_v<T, absl::string_view> ||
                  (std::is_array_v<T> &&
                   std::is_same_v<std::remove_cv_t<std::remove_extent_t<T>>,
                                  char>)) {
      if (AppendWithoutStream(value)) return *this;
    }
    stream() << value;
    return *this;
  }
  template <typename T>
  StatusBuilder&& operator<<(const T& value) && {
    return std::move(*this << value);
  }

  bool ok() const { return rep_ == nullptr; }
  absl::StatusCode code() const;
  SourceLocation source_location() const { return location_; }

  // Converts a copy; the builder keeps its state and can be converted again
  // (each conversion logs as the mode says).
  absl::Status CopyToStatus() const;
  // Converts the builder, which is left holding nothing (OK).
  absl::Status CreateStatusAndConditionallyLog() &&;
  // Converts, so that the mode's logging happens, and drops the status.
  void LogAndDiscard() &&;

  operator absl::Status() const& { return CopyToStatus(); }  // NOLINT
  operator absl::Status() && {                               // NOLINT
    return std::move(*this).CreateStatusAndConditionallyLog();
  }
  // Only for failed builders: a StatusOr made from an OK status is refused by
  // absl::StatusOr itself (fatally in this abseil build).
  template <typename T>
  operator absl::StatusOr<T>() const& {  // NOLINT
    return absl::StatusOr<T>(CopyToStatus());
  }
  template <typename T>
  operator absl::StatusOr<T>() && {  // NOLINT
    return absl::StatusOr<T>(
        std::move(*this).CreateStatusAndConditionallyLog());
  }

 private:
  struct Rep;

  static std::unique_ptr<Rep> InitRep(absl::Status&& status);
  // The stream over the rep's message, created on first use.
  std::ostream& stream();
  // Appends `text` to the message when no stream exists; false otherwise.
  bool AppendWithoutStream(absl::string_view text);
  // Joins, logs and returns the status of `rep`, which is consumed.
  absl::Status ConvertRep(std::unique_ptr<Rep> rep) const;

  SourceLocation location_;
  std::unique_ptr<Rep> rep_;  // null exactly when the status is OK
};

// Error builders: a status with the given code, whose message is the text
// streamed into the builder.
StatusBuilder AbortedErrorBuilder(
    SourceLocation location = SourceLocation::current());
StatusBuilder AlreadyExistsErrorBuilder(
    SourceLocation location = SourceLocation::current());
StatusBuilder CancelledErrorBuilder(
    SourceLocation location = SourceLocation::current());
StatusBuilder DataLossErrorBuilder(
    SourceLocation location = SourceLocation::current());
StatusBuilder DeadlineExceededErrorBuilder(
    SourceLocation location = SourceLocation::current());
StatusBuilder FailedPreconditionErrorBuilder(
    SourceLocation location = SourceLocation::current());
StatusBuilder InternalErrorBuilder(
    SourceLocation location = SourceLocation::current());
StatusBuilder InvalidArgumentErrorBuilder(
    SourceLocation location = SourceLocation::current());
StatusBuilder NotFoundErrorBuilder(
    SourceLocation location = SourceLocation::current());
StatusBuilder OutOfRangeErrorBuilder(
    SourceLocation location = SourceLocation::current());
StatusBuilder PermissionDeniedErrorBuilder(
    SourceLocation location = SourceLocation::current());
StatusBuilder ResourceExhaustedErrorBuilder(
    SourceLocation location = SourceLocation::current());
StatusBuilder UnauthenticatedErrorBuilder(
    SourceLocation location = SourceLocation::current());
StatusBuilder UnavailableErrorBuilder(
    SourceLocation location = SourceLocation::current());
StatusBuilder UnimplementedErrorBuilder(
    SourceLocation location = SourceLocation::current());
StatusBuilder UnknownErrorBuilder(
    SourceLocation location = SourceLocation::current());

}  // namespace util

#endif  // UTIL_STATUS_STATUS_BUILDER_H_
