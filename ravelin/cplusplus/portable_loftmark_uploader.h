// Sends the stored events of one upload stream to the logging backend.
//
// One upload reads a batch of the oldest events of a log store, packs copies
// of them into a `LogRequest` (request time, log source, client description,
// device cookie), posts its bytes with the bearer token of that moment
// through an `HttpClient` and waits for the outcome:
//
//   HTTP 200         OK                   events deleted
//   HTTP 400         INVALID_ARGUMENT     events deleted (they would never be
//                                         taken)
//   HTTP 401         UNAUTHENTICATED      events kept
//   HTTP 403         PERMISSION_DENIED    events kept
//   any other HTTP   UNKNOWN              events kept
//   no HTTP answer   the client's status  events kept
//
// Only an answer that really came from the server deletes anything: a failure
// status from the HTTP client, whatever its code, keeps the events.
//
// The gate: every HTTP answer sets a wait-until time, the answer's
// `next_upload_delay_millis` when its body parses as a `LogResponse`, else 60
// seconds; until the clock reaches it no request is made (FAILED_PRECONDITION
// "Not valid for uploading until: <time>"). A failure below HTTP leaves the
// gate as it was; ResetNextRequestTime opens it.
//
// Requests that could never go out are not sent and keep their events, gate
// untouched: a token with a control byte (below 0x20, or 0x7F), which no
// header may carry, and a request too large to serialize. Both are INTERNAL.
//
// Thread safety: uploads may run on several threads at once. The wait-until
// time and the cookie override are read and written under `mutex_`, held
// only for that access, never while waiting or while calling the HTTP client
// or the token provider. The completion runs on whichever thread the client
// completes on and touches only the gate and the one-shot result.
//
// The destructor destroys the HTTP client first, which completes (cancels)
// whatever is still pending before anything else of the uploader goes.
#ifndef RAVELIN_CPLUSPLUS_PORTABLE_LOFTMARK_UPLOADER_H_
#define RAVELIN_CPLUSPLUS_PORTABLE_LOFTMARK_UPLOADER_H_

#include <atomic>
#include <memory>
#include <string>

#include "absl/base/thread_annotations.h"
#include "absl/functional/any_invocable.h"
#include "absl/status/status.h"
#include "absl/strings/string_view.h"
#include "absl/synchronization/mutex.h"
#include "absl/time/clock_interface.h"
#include "absl/time/time.h"
#include "ravelin/cplusplus/http_client.h"
#include "ravelin/cplusplus/proto/log_context.pb.h"
#include "ravelin/cplusplus/store/log_store.h"
#include "ravelin/proto/ravelin_client.pb.h"

namespace orrery_ravelin {

class PortableLoftmarkUploader {
 public:
  // Gives the access token a request is built with; empty means none.
  using TokenProvider = absl::AnyInvocable<std::string()>;

  // `clock` is not owned and must outlive the uploader.
  PortableLoftmarkUploader(std::unique_ptr<HttpClient> http_client,
                           TokenProvider token_provider, absl::string_view url,
                           absl::Clock* clock);
  // On the process-wide real-time clock.
  PortableLoftmarkUploader(std::unique_ptr<HttpClient> http_client,
                           TokenProvider token_provider, absl::string_view url);
  virtual ~PortableLoftmarkUploader();

  PortableLoftmarkUploader(const PortableLoftmarkUploader&) = delete;
  PortableLoftmarkUploader& operator=(const PortableLoftmarkUploader&) = delete;

  // One upload of `store`'s oldest batch; OK without a request when the
  // store is empty. Waits at most until `deadline` (InfiniteFuture: no
  // limit): DEADLINE_EXCEEDED then, nothing deleted, and the request runs on.
  virtual absl::Status UploadWithDeadline(LogStore* store, absl::Time deadline);
  virtual absl::Status Upload(LogStore* store);
  // The cookie every later request carries; empty brings back the
  // context's own.
  virtual void SetQuibbetCookie(std::string cookie);
  // Silences the two failure log lines.
  virtual void SetQuiet(bool quiet);

  // OK when the gate is open, FAILED_PRECONDITION with the wait-until time
  // (RFC 3339, local offset) when it is closed.
  absl::Status CheckUploadAllowed();
  // Opens the gate whatever the backend asked for.
  void ResetNextRequestTime();

 private:
  struct PendingResult;

  std::shared_ptr<PendingResult> SendToLoftmarkAsync(
      const cplusplus::proto::LogContext& context, const LogEventSet& set);
  // The request's events are the set's own, lent to it rather than copied:
  // the caller takes them back (`ReturnLentEvents`) before the request is
  // destroyed, and the set outlives the request.
  void BuildLogRequest(const cplusplus::proto::LogContext& context,
                       const LogEventSet& set, LogRequest* request);
  absl::Status HandleResponse(const HttpClient::HttpResponse& response);
  void OnHttpResponse(const std::shared_ptr<PendingResult>& pending,
                      absl::StatusOr<HttpClient::HttpResponse> result);

  TokenProvider token_provider_;
  const std::string url_;
  std::unique_ptr<HttpClient> http_client_;
  absl::Clock* const clock_;
  absl::Mutex mutex_;
  absl::Time next_request_time_ ABSL_GUARDED_BY(mutex_) = absl::UnixEpoch();
  std::string quibbet_cookie_override_ ABSL_GUARDED_BY(mutex_);
  // The last wait-until time CheckUploadAllowed refused with, as it wrote
  // it, and the zone it wrote it in: a closed gate refuses every export with
  // the same text, which is formatted once.
  absl::Time refused_until_ ABSL_GUARDED_BY(mutex_) = absl::InfinitePast();
  absl::TimeZone refused_zone_ ABSL_GUARDED_BY(mutex_);
  std::string refused_until_text_ ABSL_GUARDED_BY(mutex_);
  std::atomic<bool> quiet_{false};
};

}  // namespace orrery_ravelin

#endif  // RAVELIN_CPLUSPLUS_PORTABLE_LOFTMARK_UPLOADER_H_
