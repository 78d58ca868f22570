// The upload transport: hands record batches to the logging backend.
//
// A `LoftmarkTransport` turns each exported batch into one log event of the
// upload stream named by its `LogContext` (log source and client
// information), writes it into that stream's process-wide log store and has
// its uploader send the oldest stored events to the backend with the bearer
// token of that moment. The exporting thread waits for the answer.
//
// The recorder owns one transport for its primary queue and one per account,
// all built from equal contexts, so they share one store: whichever uploads
// next sends the events of all of them, with its own token and cookie. It
// tells an upload transport from the debug transport by a dynamic type test;
// only an upload transport is given an access token or retried after an
// UNAUTHENTICATED refusal.
//
// What the recorder relies on:
//   - Export and ForceExport may run on two threads at once, and SetAuthToken
//     while an export runs; the token is copied under a lock, so a request
//     carries the old or the new token, whole.
//   - Every failure reads "Failed to send request to Loftmark: " followed by
//     the cause, with the cause's code: UNAUTHENTICATED means the backend
//     refused the token, FAILED_PRECONDITION that the backend's wait-until
//     time still lies ahead. The new event stays stored after any failure
//     (except a malformed-request answer, which drops what was sent) and
//     goes out with the next upload of any transport of the stream.
//   - ForceExport opens the upload gate first, then exports.
#ifndef METRICSRECORDER_LOFTMARK_TRANSPORT_H_
#define METRICSRECORDER_LOFTMARK_TRANSPORT_H_

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "absl/base/thread_annotations.h"
#include "absl/container/flat_hash_set.h"
#include "absl/functional/any_invocable.h"
#include "absl/status/status.h"
#include "absl/status/statusor.h"
#include "absl/strings/string_view.h"
#include "absl/synchronization/mutex.h"
#include "metricsrecorder/transport_interface.h"
#include "ravelin/cplusplus/loftmark_logger.h"
#include "ravelin/cplusplus/portable_loftmark_uploader.h"
#include "ravelin/cplusplus/proto/log_context.pb.h"
#include "ravelin/cplusplus/store/log_store.h"

namespace orrery {
namespace games {
namespace metricsrecorder {

class LoftmarkTransport : public TransportInterface {
 public:
  using TokenProvider = orrery_ravelin::PortableLoftmarkUploader::TokenProvider;
  // Makes the transport's uploader around the token provider it is given.
  using UploaderFactory = absl::AnyInvocable<
      std::unique_ptr<orrery_ravelin::PortableLoftmarkUploader>(TokenProvider)>;

  // The largest number of events one request carries.
  static constexpr int32_t kMaxBatchSize = 1000;

  // The transport of `context`'s upload stream, posting to `endpoint_url`
  // (an HTTPS URL whose path and query are "/log?fastpath=true"). It starts
  // HTTP machinery of its own (a network manager and its workers).
  static absl::StatusOr<std::unique_ptr<LoftmarkTransport>> Create(
      const orrery_ravelin::cplusplus::proto::LogContext& context,
      absl::string_view endpoint_url);

  // `store` is not owned and outlives the transport (stores live for the
  // process). `make_uploader` is called once, here.
  LoftmarkTransport(orrery_ravelin::LogStore* store,
                    std::unique_ptr<orrery_ravelin::LoftmarkLogger> logger,
                    UploaderFactory make_uploader);
  ~LoftmarkTransport() override;

  LoftmarkTransport(const LoftmarkTransport&) = delete;
  LoftmarkTransport& operator=(const LoftmarkTransport&) = delete;

  // Stores one log event holding the batch bytes and the options' tokens,
  // ids and test codes (an engaged cookie goes to the uploader for this and
  // every later request), then uploads unless the gate holds it.
  absl::Status Export(absl::string_view serialized_batch,
                      ExportOptions options) override;

  // Opens the upload gate, then Export with a copy of the options.
  absl::Status ForceExport(absl::string_view serialized_batch,
                           ExportOptions options) override;

  // Replaces the access token of every later upload; empty sends none.
  virtual void SetAuthToken(absl::string_view token);

  // Uploaders posting to `endpoint_url` through an HTTP client (and network
  // manager) of their own, on the process-wide real-time clock.
  static UploaderFactory MakeLoftmarkUploader(absl::string_view endpoint_url);

  // The test codes as a list, in the set's iteration order.
  static std::vector<int64_t> CollectTestCodes(
      const absl::flat_hash_set<int64_t>& test_codes);

 protected:
  // For subclasses that replace the whole upload path (test stand-ins):
  // no store, logger or uploader. Such a subclass overrides Export; the
  // Export of this class then refuses with FAILED_PRECONDITION.
  LoftmarkTransport() = default;

  // The token a request built now carries.
  std::string AuthToken() const;

 private:
  orrery_ravelin::LogStore* log_store_ = nullptr;
  std::unique_ptr<orrery_ravelin::LoftmarkLogger> logger_;
  std::unique_ptr<orrery_ravelin::PortableLoftmarkUploader> uploader_;
  std::string auth_token_ ABSL_GUARDED_BY(mutex_);
  mutable absl::Mutex mutex_;
};

}  // namespace metricsrecorder
}  // namespace games
}  // namespace orrery

#endif  // METRICSRECORDER_LOFTMARK_TRANSPORT_H_
