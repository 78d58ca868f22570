// The upload transport: hands record batches to the logging backend.
//
// A `LoftmarkTransport` turns each exported batch into one log event of the
// upload stream named by its `LogContext` (log source and client
// information) and posts the stored events to the backend with a bearer
// token. The recorder owns one for its primary queue and one per account,
// all built from equal contexts; it tells an upload transport from the debug
// transport by a dynamic type test, and only an upload transport is given an
// access token or retried after an UNAUTHENTICATED refusal.
//
// What the recorder relies on:
//   - Export and ForceExport may run on two threads at once, and SetAuthToken
//     while an export runs; the token is guarded (a request carries the old
//     or the new token, whole).
//   - UNAUTHENTICATED means the backend refused the token; the refused event
//     stays stored and goes out with the next upload.
//   - ForceExport lifts the upload back-off, then exports.
//
// The upload client itself (log store, logger, uploader, HTTP adapter) is not
// part of this build yet: Create reports UNIMPLEMENTED, so recorders fall
// back to the debug transport. Subclasses stand in for the upload path in
// tests.
#ifndef METRICSRECORDER_LOFTMARK_TRANSPORT_H_
#define METRICSRECORDER_LOFTMARK_TRANSPORT_H_

#include <memory>
#include <string>

#include "absl/base/thread_annotations.h"
#include "absl/status/status.h"
#include "absl/status/statusor.h"
#include "absl/strings/string_view.h"
#include "absl/synchronization/mutex.h"
#include "metricsrecorder/transport_interface.h"
#include "ravelin/cplusplus/proto/log_context.pb.h"

namespace orrery {
namespace games {
namespace metricsrecorder {

class LoftmarkTransport : public TransportInterface {
 public:
  // The transport of `context`'s upload stream, posting to `endpoint_url`
  // (an HTTPS URL whose path and query are "/log?fastpath=true").
  static absl::StatusOr<std::unique_ptr<LoftmarkTransport>> Create(
      const orrery_ravelin::cplusplus::proto::LogContext& context,
      absl::string_view endpoint_url);

  ~LoftmarkTransport() override = default;

  // Stores one log event holding the batch bytes and the options' tokens,
  // ids and test codes, then uploads unless the back-off holds it.
  absl::Status Export(absl::string_view serialized_batch,
                      ExportOptions options) override = 0;

  // Lifts the back-off (ResetBackoff), then Export with a copy of the
  // options.
  absl::Status ForceExport(absl::string_view serialized_batch,
                           ExportOptions options) override;

  // Replaces the access token of every later upload; empty sends none.
  virtual void SetAuthToken(absl::string_view token);

 protected:
  LoftmarkTransport() = default;

  // The token a request built now carries.
  std::string AuthToken() const;

  // Opens the upload gate for ForceExport. Nothing to open by default.
  virtual void ResetBackoff() {}

 private:
  mutable absl::Mutex mutex_;
  std::string auth_token_ ABSL_GUARDED_BY(mutex_);
};

}  // namespace metricsrecorder
}  // namespace games
}  // namespace orrery

#endif  // METRICSRECORDER_LOFTMARK_TRANSPORT_H_
