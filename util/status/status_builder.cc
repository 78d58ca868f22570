/*
 * Collects text and logging choices for a failed status and applies them when the builder is
 * converted. All of that lives in a heap-allocated Rep, which is absent for an OK status, so the
 * setters test for null first. Streamed text gathers in the Rep's message, and ConvertRep joins it
 * to the status, decides whether this conversion logs, writes the line and returns the status. The
 * decision may depend on process-wide tables keyed by source location, which are shared by all
 * builders made at that place.
 */
#include "util/status/status_builder.h"

#include <cstdint>
#include <cstdlib>
#include <string>
#include <utility>

#include "absl/container/flat_hash_map.h"
#include "absl/strings/internal/ostringstream.h"
#include "absl/strings/str_cat.h"
#include "absl/synchronization/mutex.h"
#include "base/examine_stack.h"
#include "util/status/error_space.h"

namespace util {
namespace {

// A builder has one mode at a time: each mode setter overwrites the last, so Log followed by
// SetNoLogging logs nothing.
enum LogMode : int {
  kNoLog = 0,
  kLog = 1,
  kVLog = 2,
  kLogEveryN = 3,
  kLogEveryPeriod = 4,
};

// Verbosity of a source file as the verbose mode sees it. This build has no
// verbosity settings, so every file starts, and stays, at 0.
struct VerboseSite {
  int level = 0;
};

using SiteKey = std::pair<const char*, uint32_t>;

// Per-site state of the logging modes. A site is one place in the code, so
// file names compare by pointer, not by text. Each table is created once,
// guarded by its own lock, grows by one entry per site and is never freed.
struct VerboseSites {
  absl::Mutex mu;
  // The map holds pointers because a flat_hash_map moves its elements when it grows, while the
  // records must stay put.
  absl::flat_hash_map<const char*, VerboseSite*> sites ABSL_GUARDED_BY(mu);
};
struct EveryNCounters {
  absl::Mutex mu;
  // Counts conversions so far, logged or not; two builders written on one line of a file share an
  // entry.
  absl::flat_hash_map<SiteKey, uint32_t> counts ABSL_GUARDED_BY(mu);
};
struct EveryPeriodTimes {
  absl::Mutex mu;
  // The earliest time at which the site may log again.
  absl::flat_hash_map<SiteKey, absl::Time> next ABSL_GUARDED_BY(mu);
};

// A static local is initialized once even when threads race, and on first use, so builders
// converted during static initialization find the table ready.
VerboseSites& GetVerboseSites() {
  static VerboseSites* sites = new VerboseSites;
  return *sites;
}
EveryNCounters& GetEveryNCounters() {
  static EveryNCounters* counters = new EveryNCounters;
  return *counters;
}
EveryPeriodTimes& GetEveryPeriodTimes() {
  static EveryPeriodTimes* times = new EveryPeriodTimes;
  return *times;
}

// The record's address is stable, so it is read after the lock is released.
const VerboseSite* FindVerboseSite(const char* file) {
  VerboseSites& table = GetVerboseSites();
  absl::MutexLock lock(&table.mu);
  // operator[] inserts a null pointer for a file not seen before. The reference is into the map
  // and may dangle after another insertion, so it is used only under the lock.
  VerboseSite*& site = table.sites[file];
  if (site == nullptr) site = new VerboseSite;
  return site;
}

absl::Status JoinMessageToStatus(absl::Status status, absl::string_view text,
                                 MessageJoinStyle style) {
  // Without streamed text every style leaves the status as it was, with no stray separator.
  if (text.empty()) return status;
  switch (style) {
    case MessageJoinStyle::kAnnotate:
      return AnnotateStatusMessage(status, text);
    case MessageJoinStyle::kPrepend:
      return ReplaceStatusMessage(status, absl::StrCat(text, status.message()));
    case MessageJoinStyle::kAppend:
    default:
      return ReplaceStatusMessage(status, absl::StrCat(status.message(), text));
  }
}

}  // namespace

// Everything about a failed builder except its location, which the builder itself keeps so that it
// outlives a consumed Rep.
struct StatusBuilder::Rep {
  explicit Rep(absl::Status&& s) : status(std::move(s)) {}
  // Written by hand because the stream cannot be copied: it points at its own Rep's message. A
  // field added to Rep must be added here too, or copies silently get its default.
  Rep(const Rep& other)
      : status(other.status),
        log_mode(other.log_mode),
        severity(other.severity),
        verbose_level(other.verbose_level),
        n(other.n),
        period(other.period),
        message(other.message),
        sink(other.sink),
        join_style(other.join_style),
        log_stack_trace(other.log_stack_trace),
        log_to_default_sinks(other.log_to_default_sinks) {
    // The copy streams onto its own message.
    if (other.stream != nullptr) {
      // The new stream has default formatting, so a manipulator such as std::hex set on the
      // original does not carry over.
      stream =
          std::make_unique<absl::strings_internal::OStringStream>(&message);
    }
  }
  Rep& operator=(const Rep&) = delete;

  absl::Status status;
  int log_mode = kNoLog;
  // Kept as an int so that a value outside the enumeration survives until ConvertRep normalizes
  // it.
  int severity = static_cast<int>(absl::LogSeverity::kInfo);
  int verbose_level = 0;
  uint32_t n = 1;
  absl::Duration period = absl::ZeroDuration();
  std::string message;
  // Declared after message, so it is destroyed before the string it writes to.
  std::unique_ptr<absl::strings_internal::OStringStream> stream;
  base_logging::LogSink* sink = nullptr;
  MessageJoinStyle join_style = MessageJoinStyle::kAnnotate;
  bool log_stack_trace = false;
  bool log_to_default_sinks = true;
};

std::unique_ptr<StatusBuilder::Rep> StatusBuilder::InitRep(
    absl::Status&& status) {
  // The one place that decides between an empty and a filled builder. A builder made from
  // StatusCode::kOk also ends up empty.
  if (status.ok()) return nullptr;
  return std::make_unique<Rep>(std::move(status));
}

StatusBuilder::StatusBuilder(const absl::Status& status,
                             SourceLocation location)
    : location_(location), rep_(InitRep(absl::Status(status))) {}

StatusBuilder::StatusBuilder(absl::Status&& status, SourceLocation location)
    : location_(location), rep_(InitRep(std::move(status))) {}

StatusBuilder::StatusBuilder(absl::StatusCode code, SourceLocation location)
    : location_(location), rep_(InitRep(absl::Status(code, ""))) {}

StatusBuilder::StatusBuilder(const StatusBuilder& other)
    : location_(other.location_),
      rep_(other.rep_ == nullptr ? nullptr
                                 : std::make_unique<Rep>(*other.rep_)) {}

StatusBuilder& StatusBuilder::operator=(const StatusBuilder& other) {
  if (this == &other) return *this;
  location_ = other.location_;
  // The copy is complete before the old Rep is released. Being deep, it lets both builders stream
  // and convert independently.
  rep_ = other.rep_ == nullptr ? nullptr : std::make_unique<Rep>(*other.rep_);
  return *this;
}

// Moving hands over the Rep without changing its address, so its stream still points at the right
// message. The source is left null and reads as OK. These members are defined here because
// unique_ptr needs the complete Rep to delete it.
StatusBuilder::StatusBuilder(StatusBuilder&& other) noexcept = default;
StatusBuilder& StatusBuilder::operator=(StatusBuilder&& other) noexcept =
    default;
// Destroying a builder that was not converted logs nothing.
StatusBuilder::~StatusBuilder() = default;

// Requires a non-null rep_, which operator<< checks. The stream appends, so text already placed in
// the message stays in front.
std::ostream& StatusBuilder::stream() {
  if (rep_->stream == nullptr) {
    rep_->stream =
        std::make_unique<absl::strings_internal::OStringStream>(&rep_->message);
  }
  return *rep_->stream;
}

// Once a stream exists, text must pass through it so that manipulators apply. In << "a" << 5 <<
// "b", "a" is appended directly, 5 creates the stream, and "b" gets false here and is streamed.
bool StatusBuilder::AppendWithoutStream(absl::string_view text) {
  if (rep_->stream != nullptr) return false;
  rep_->message.append(text.data(), text.size());
  return true;
}

StatusBuilder& StatusBuilder::SetJoinStyle(MessageJoinStyle style) & {
  if (rep_ != nullptr) rep_->join_style = style;
  return *this;
}
StatusBuilder&& StatusBuilder::SetJoinStyle(MessageJoinStyle style) && {
  // Inside this overload *this is an lvalue, so the call picks the & version and does not recurse.
  return std::move(SetJoinStyle(style));
}

StatusBuilder& StatusBuilder::SetNoLogging() & {
  if (rep_ != nullptr) rep_->log_mode = kNoLog;
  return *this;
}

StatusBuilder& StatusBuilder::Log(absl::LogSeverity severity) & {
  if (rep_ == nullptr) return *this;
  rep_->log_mode = kLog;
  rep_->severity = static_cast<int>(severity);
  return *this;
}

StatusBuilder& StatusBuilder::VLog(int verbose_level) & {
  if (rep_ == nullptr) return *this;
  rep_->log_mode = kVLog;
  rep_->verbose_level = verbose_level;
  return *this;
}

// A negative n becomes 1; cast directly, -1 would turn into 4294967295 and all but silence the
// site.
StatusBuilder& StatusBuilder::LogEveryN(absl::LogSeverity severity, int n) & {
  if (rep_ == nullptr) return *this;
  rep_->log_mode = kLogEveryN;
  rep_->severity = static_cast<int>(severity);
  // "Every 0th time" has no meaning; it logs every time, like every 1st.
  rep_->n = n < 1 ? 1u : static_cast<uint32_t>(n);
  return *this;
}

StatusBuilder& StatusBuilder::LogEvery(absl::LogSeverity severity,
                                       absl::Duration period) & {
  if (rep_ == nullptr) return *this;
  rep_->log_mode = kLogEveryPeriod;
  rep_->severity = static_cast<int>(severity);
  rep_->period = period;
  return *this;
}

// The trace is taken at conversion, not here, and only if the line is actually logged.
StatusBuilder& StatusBuilder::EmitStackTrace() & {
  if (rep_ != nullptr) rep_->log_stack_trace = true;
  return *this;
}

// Only one sink is held, so a later call replaces it. This also turns the default destinations
// back on after OnlyOutputToSink.
StatusBuilder& StatusBuilder::AlsoOutputToSink(base_logging::LogSink* sink) & {
  if (rep_ == nullptr) return *this;
  rep_->sink = sink;
  rep_->log_to_default_sinks = true;
  return *this;
}

StatusBuilder& StatusBuilder::OnlyOutputToSink(base_logging::LogSink* sink) & {
  if (rep_ == nullptr) return *this;
  rep_->sink = sink;
  rep_->log_to_default_sinks = false;
  return *this;
}

StatusBuilder& StatusBuilder::SetLogToDefaultSinks(
    bool log_to_default_sinks) & {
  if (rep_ != nullptr) rep_->log_to_default_sinks = log_to_default_sinks;
  return *this;
}

absl::StatusCode StatusBuilder::code() const {
  return rep_ == nullptr ? absl::StatusCode::kOk : rep_->status.code();
}

absl::Status StatusBuilder::CopyToStatus() const {
  if (rep_ == nullptr) return absl::OkStatus();
  // ConvertRep consumes its argument, so it gets a copy. Each call still counts as a conversion in
  // the per-site tables.
  return ConvertRep(std::make_unique<Rep>(*rep_));
}

absl::Status StatusBuilder::CreateStatusAndConditionallyLog() && {
  if (rep_ == nullptr) return absl::OkStatus();
  // Leaves rep_ null, so a second conversion yields OK and logs nothing.
  return ConvertRep(std::move(rep_));
}

void StatusBuilder::LogAndDiscard() && {
  std::move(*this).CreateStatusAndConditionallyLog().IgnoreError();
}

absl::Status StatusBuilder::ConvertRep(std::unique_ptr<Rep> rep) const {
  // Removes the stream before the message it points to is read for joining.
  rep->stream.reset();
  absl::Status status = JoinMessageToStatus(std::move(rep->status),
                                            rep->message, rep->join_style);

  const char* const file = location_.file_name();
  const uint32_t line = location_.line();
  bool should_log = false;
  int severity = rep->severity;
  switch (rep->log_mode) {
    case kLog:
      should_log = true;
      break;
    case kVLog:
      should_log = FindVerboseSite(file)->level >= rep->verbose_level;
      severity = static_cast<int>(absl::LogSeverity::kInfo);
      break;
    // With n = 3 the counts 0, 1, 2, 3 log at 0 and 3, the 1st and 4th conversions. The unsigned
    // count wraps to 0 on overflow.
    case kLogEveryN: {
      const uint32_t n = rep->n == 0 ? 1 : rep->n;
      EveryNCounters& table = GetEveryNCounters();
      // Released when the case block ends, before any output, so a sink that converts builders
      // itself does not wait on this lock.
      absl::MutexLock lock(&table.mu);
      uint32_t& count = table.counts[SiteKey(file, line)];
      should_log = count % n == 0;
      ++count;
      break;
    }
    case kLogEveryPeriod: {
      const absl::Time now = absl::Now();
      EveryPeriodTimes& table = GetEveryPeriodTimes();
      absl::MutexLock lock(&table.mu);
      // A new site starts at the epoch, which lies in the past, so its first conversion logs.
      auto it =
          table.next.try_emplace(SiteKey(file, line), absl::UnixEpoch()).first;
      if (now >= it->second) {
        // The period runs from the logged conversion, and suppressed ones do not extend it. With
        // 10 s, a line at 100 blocks one at 105; a line at 112 then blocks until 122.
        it->second = now + rep->period;
        should_log = true;
      }
      break;
    }
    default:
      break;
  }
  // With no destination at all the text is not even built, and a FATAL severity does not end the
  // process.
  if (should_log && (rep->sink != nullptr || rep->log_to_default_sinks)) {
    const absl::LogSeverity log_severity =
        base_logging::NormalizeSeverity(severity);
    std::string text =
        status.ToString(absl::StatusToStringMode::kWithEverything);
    if (rep->log_stack_trace) {
      std::string trace;
      base::CurrentStackTraceText(&trace);
      absl::StrAppend(&text, "\n", trace);
    }
    const int log_line = static_cast<int>(line);
    // The sink comes first because a FATAL LogMessage below does not return, and the sink would
    // miss the line.
    if (rep->sink != nullptr) {
      base_logging::SendToSink(rep->sink, file, log_line, log_severity, text);
    }
    if (rep->log_to_default_sinks) {
      // A FATAL line ends the process here, after it is written.
      base_logging::LogMessage(file, log_line, log_severity).stream() << text;
    } else if (log_severity == absl::LogSeverity::kFatal) {
      // The sink is non-null here, since the default destinations are off and the outer test
      // passed. No LogMessage ends the process on this path, so it is done by hand, flushing first
      // because abort runs no destructors.
      rep->sink->Flush();
      base_logging::FlushLogSinks();
      abort();
    }
  }
  return status;
}

// The location is passed through because the header's default argument captures the caller's
// place; taking it here would name this file.
#define UTIL_STATUS_ERROR_BUILDER(Name, code)                 \
  StatusBuilder Name##ErrorBuilder(SourceLocation location) { \
    return StatusBuilder(absl::StatusCode::code, location);   \
  }
// One line for each canonical error code, 16 in all. A new builder also needs its declaration,
// with the default location, in the header.
UTIL_STATUS_ERROR_BUILDER(Aborted, kAborted)
UTIL_STATUS_ERROR_BUILDER(AlreadyExists, kAlreadyExists)
UTIL_STATUS_ERROR_BUILDER(Cancelled, kCancelled)
UTIL_STATUS_ERROR_BUILDER(DataLoss, kDataLoss)
UTIL_STATUS_ERROR_BUILDER(DeadlineExceeded, kDeadlineExceeded)
UTIL_STATUS_ERROR_BUILDER(FailedPrecondition, kFailedPrecondition)
UTIL_STATUS_ERROR_BUILDER(Internal, kInternal)
UTIL_STATUS_ERROR_BUILDER(InvalidArgument, kInvalidArgument)
UTIL_STATUS_ERROR_BUILDER(NotFound, kNotFound)
UTIL_STATUS_ERROR_BUILDER(OutOfRange, kOutOfRange)
UTIL_STATUS_ERROR_BUILDER(PermissionDenied, kPermissionDenied)
UTIL_STATUS_ERROR_BUILDER(ResourceExhausted, kResourceExhausted)
UTIL_STATUS_ERROR_BUILDER(Unauthenticated, kUnauthenticated)
UTIL_STATUS_ERROR_BUILDER(Unavailable, kUnavailable)
UTIL_STATUS_ERROR_BUILDER(Unimplemented, kUnimplemented)
UTIL_STATUS_ERROR_BUILDER(Unknown, kUnknown)
#undef UTIL_STATUS_ERROR_BUILDER

}  // namespace util
