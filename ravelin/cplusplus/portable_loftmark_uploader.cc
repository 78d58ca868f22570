#include "ravelin/cplusplus/portable_loftmark_uploader.h"

#include <cstdint>
#include <limits>
#include <optional>
#include <utility>

#include "absl/strings/str_cat.h"
#include "absl/time/clock.h"
#include "base/logging/log.h"
#include "util/status/status_builder.h"

namespace orrery_ravelin {
namespace {

using cplusplus::proto::LogContext;

constexpr absl::Duration kDefaultWait = absl::Seconds(60);

// A byte no header value may carry: libcurl, and HTTP itself, would take
// CR and LF as the end of the header.
bool HasControlByte(absl::string_view text) {
  for (unsigned char c : text) {
    if (c < 0x20 || c == 0x7F) return true;
  }
  return false;
}

// Takes the events a request was lent back out of it, so the request never
// frees them; declared after the request, it runs first on every path.
class ReturnLentEvents {
 public:
  explicit ReturnLentEvents(LogRequest* request) : request_(request) {}
  ~ReturnLentEvents() {
    auto* events = request_->mutable_log_event();
    while (!events->empty()) events->UnsafeArenaReleaseLast();
  }
  ReturnLentEvents(const ReturnLentEvents&) = delete;
  ReturnLentEvents& operator=(const ReturnLentEvents&) = delete;

 private:
  LogRequest* const request_;
};

}  // namespace

// The outcome of one request, filled once by the completion and waited on
// by the upload. Shared, so whichever of the two finishes last frees it.
struct PortableLoftmarkUploader::PendingResult {
  absl::Mutex mu;
  std::optional<absl::Status> status ABSL_GUARDED_BY(mu);
  // Whether the status stands for an answer of the server; only such a
  // status may delete events.
  bool answered ABSL_GUARDED_BY(mu) = false;

  void Set(absl::Status s, bool from_server) {
    absl::MutexLock lock(&mu);
    if (status.has_value()) return;  // completions run once; stay safe anyway
    status = std::move(s);
    answered = from_server;
  }
  bool Ready() const ABSL_EXCLUSIVE_LOCKS_REQUIRED(mu) {
    return status.has_value();
  }
};

PortableLoftmarkUploader::PortableLoftmarkUploader(
    std::unique_ptr<HttpClient> http_client, TokenProvider token_provider,
    absl::string_view url, absl::Clock* clock)
    : token_provider_(std::move(token_provider)),
      url_(url),
      http_client_(std::move(http_client)),
      clock_(clock) {}

PortableLoftmarkUploader::PortableLoftmarkUploader(
    std::unique_ptr<HttpClient> http_client, TokenProvider token_provider,
    absl::string_view url)
    : PortableLoftmarkUploader(std::move(http_client),
                               std::move(token_provider), url,
                               absl::Clock::RealTimeInstance()) {}

PortableLoftmarkUploader::~PortableLoftmarkUploader() {
  // Pending completions use the gate, its lock and the clock: the client
  // goes first and returns only once none of them can run any more.
  http_client_.reset();
}

absl::Status PortableLoftmarkUploader::Upload(LogStore* store) {
  return UploadWithDeadline(store, absl::InfiniteFuture());
}

absl::Status PortableLoftmarkUploader::UploadWithDeadline(LogStore* store,
                                                          absl::Time deadline) {
  if (store == nullptr) {
    return util::InvalidArgumentErrorBuilder() << "Log store is null";
  }
  absl::StatusOr<std::unique_ptr<LogEventSet>> read = store->ReadBatch();
  if (!read.ok()) return read.status();
  std::unique_ptr<LogEventSet> set = *std::move(read);
  if (set == nullptr) return absl::OkStatus();

  std::shared_ptr<PendingResult> pending =
      SendToLoftmarkAsync(store->GetLogContext(), *set);
  absl::Status status;
  bool answered;
  {
    absl::MutexLock lock(&pending->mu);
    const absl::Condition ready(pending.get(), &PendingResult::Ready);
    if (deadline == absl::InfiniteFuture()) {
      pending->mu.Await(ready);
    } else if (!clock_->AwaitWithDeadline(&pending->mu, ready, deadline)) {
      return util::DeadlineExceededErrorBuilder()
             << "Timed out waiting for Loftmark upload to complete.";
    }
    // Moved out, not copied, so no status rep is shared with the completion
    // thread, which may drop the result at any time (the rep's reference
    // count lives in abseil, where ThreadSanitizer cannot see its ordering).
    status = std::move(*pending->status);
    answered = pending->answered;
  }
  if (!quiet_.load(std::memory_order_relaxed) && !status.ok()) {
    LOG(ERROR) << "Failed to send to loftmark: " << status.ToString();
  }
  if (answered && (status.ok() || absl::IsInvalidArgument(status))) {
    store->Delete(std::move(set));
  }
  return status;
}

void PortableLoftmarkUploader::SetQuibbetCookie(std::string cookie) {
  absl::MutexLock lock(&mutex_);
  quibbet_cookie_override_ = std::move(cookie);
}

void PortableLoftmarkUploader::SetQuiet(bool quiet) {
  quiet_.store(quiet, std::memory_order_relaxed);
}

absl::Status PortableLoftmarkUploader::CheckUploadAllowed() {
  const absl::Time now = clock_->TimeNow();
  absl::Time next;
  {
    absl::MutexLock lock(&mutex_);
    next = next_request_time_;
  }
  if (now >= next) return absl::OkStatus();
  const absl::TimeZone zone = absl::LocalTimeZone();
  std::string until;
  {
    absl::MutexLock lock(&mutex_);
    if (next == refused_until_ && zone == refused_zone_) {
      until = refused_until_text_;
    }
  }
  if (until.empty()) {
    // Formatted outside the lock; whichever refusal stores last wins, and
    // each stores a text that is right for its own pair.
    until = absl::FormatTime("%Y-%m-%d%ET%H:%M:%E*S%Ez", next, zone);
    absl::MutexLock lock(&mutex_);
    refused_until_ = next;
    refused_zone_ = zone;
    refused_until_text_ = until;
  }
  return util::FailedPreconditionErrorBuilder()
         << "Not valid for uploading until: " << until;
}

void PortableLoftmarkUploader::ResetNextRequestTime() {
  absl::MutexLock lock(&mutex_);
  next_request_time_ = absl::InfinitePast();
}

std::shared_ptr<PortableLoftmarkUploader::PendingResult>
PortableLoftmarkUploader::SendToLoftmarkAsync(const LogContext& context,
                                              const LogEventSet& set) {
  auto pending = std::make_shared<PendingResult>();
  absl::Status allowed = CheckUploadAllowed();
  if (!allowed.ok()) {
    pending->Set(std::move(allowed), false);
    return pending;
  }

  LogRequest request;
  const ReturnLentEvents give_back(&request);
  BuildLogRequest(context, set, &request);

  HeaderMap headers;
  const std::string token = token_provider_();
  if (!token.empty()) {
    if (HasControlByte(token)) {
      // The token's bytes are a secret: the status names none of them.
      pending->Set(util::InternalErrorBuilder()
                       << "The access token holds a control byte and cannot "
                          "be sent in a header; no request was made",
                   false);
      return pending;
    }
    headers.emplace("Authorization", absl::StrCat("Bearer ", token));
  }

  std::string body;
  if (request.ByteSizeLong() >
          static_cast<size_t>(std::numeric_limits<int32_t>::max()) ||
      !request.SerializeToString(&body)) {
    // Sending anything else would have a 200 delete events never sent.
    pending->Set(util::InternalErrorBuilder()
                     << "LogRequest of " << set.log_events().size()
                     << " events could not be serialized; no request was made",
                 false);
    return pending;
  }

  // The uploader never cancels a request; destroying the client does.
  http_client_->SendPostHttpRequestAsync(
      url_, std::move(body), std::move(headers),
      [this, pending](absl::StatusOr<HttpClient::HttpResponse> result) {
        OnHttpResponse(pending, std::move(result));
      });
  return pending;
}

void PortableLoftmarkUploader::BuildLogRequest(const LogContext& context,
                                               const LogEventSet& set,
                                               LogRequest* request) {
  request->set_request_time_ms(absl::ToUnixMillis(clock_->TimeNow()));
  request->set_log_source(context.log_source());
  {
    absl::MutexLock lock(&mutex_);
    request->set_quibbet_cookie(quibbet_cookie_override_.empty()
                                    ? context.quibbet_cookie()
                                    : quibbet_cookie_override_);
  }
  request->mutable_client_info()->MergeFrom(context.client_info());
  // A batch holds up to a megabyte of payloads: the events are lent, not
  // copied. The request only reads them (serializing writes no more than
  // their cached sizes), and it is a stack object, never on an arena.
  auto* events = request->mutable_log_event();
  events->Reserve(static_cast<int>(set.log_events().size()));
  for (const LogEvent& event : set.log_events()) {
    events->UnsafeArenaAddAllocated(const_cast<LogEvent*>(&event));
  }
  for (const std::string& serialized : set.serialized_log_events()) {
    request->add_serialized_log_events(serialized);
  }
}

absl::Status PortableLoftmarkUploader::HandleResponse(
    const HttpClient::HttpResponse& response) {
  absl::Duration wait = kDefaultWait;
  if (!response.body.empty()) {
    LogResponse parsed;
    if (parsed.ParseFromString(response.body)) {
      // Duration and time arithmetic saturate: a huge delay closes the gate
      // for good (until a reset), it never wraps around into the past.
      wait = absl::Milliseconds(parsed.next_upload_delay_millis());
    }
  }
  {
    const absl::Time next = clock_->TimeNow() + wait;
    absl::MutexLock lock(&mutex_);
    next_request_time_ = next;
  }
  if (!quiet_.load(std::memory_order_relaxed) && response.code != 200) {
    LOG(ERROR) << "Failed sending LogRequest to loftmark backend: "
               << response.DebugString();
  }
  switch (response.code) {
    case 200:
      return absl::OkStatus();
    case 400:
      return util::InvalidArgumentErrorBuilder() << "Request was malformed";
    case 401:
      return util::UnauthenticatedErrorBuilder() << "Oauth token is invalid";
    case 403:
      return util::PermissionDeniedErrorBuilder()
             << "Error sending LogRequest to loftmark backend: Forbidden";
    default:
      return util::UnknownErrorBuilder()
             << "Error sending LogRequest to loftmark backend, error code: "
             << response.code;
  }
}

void PortableLoftmarkUploader::OnHttpResponse(
    const std::shared_ptr<PendingResult>& pending,
    absl::StatusOr<HttpClient::HttpResponse> result) {
  if (!result.ok()) {
    // Moved, so the waiting thread gets the status rep to itself.
    pending->Set(std::move(result).status(), false);
    return;
  }
  pending->Set(HandleResponse(*result), true);
}

}  // namespace orrery_ravelin
