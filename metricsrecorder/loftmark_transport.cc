/*
 * Stores a serialized batch as a log event, then has the stream's stored events sent to the
 * backend. One store pointer joins the two halves: the logger writes new events into it, and each
 * export passes it to the uploader, which sends from it. The uploader gets the access token
 * through a callback into this object, so the token can change between requests without rebuilding
 * anything. That callback also ties the lifetimes together: the uploader must not outlive the
 * transport's token and mutex.
 */
#include "metricsrecorder/loftmark_transport.h"

#include <optional>
#include <utility>

#include "absl/synchronization/mutex.h"
#include "ravelin/cplusplus/store/in_memory_log_store.h"
#include "ravelin/cplusplus/tessel_http_client.h"
#include "util/status/status_builder.h"

namespace orrery {
namespace games {
namespace metricsrecorder {
namespace {

using orrery_ravelin::LogEventBuilder;

// Every failure leaves with this in front of its message and its own code.
absl::Status Wrap(absl::Status status, util::SourceLocation location =
                                           util::SourceLocation::current()) {
  // The default argument is evaluated at the call, so the status records the return in Export that
  // failed, not this line.
  return util::StatusBuilder(std::move(status), location).SetPrepend()
         << "Failed to send request to Loftmark: ";
}

}  // namespace

absl::StatusOr<std::unique_ptr<LoftmarkTransport>> LoftmarkTransport::Create(
    const orrery_ravelin::cplusplus::proto::LogContext& context,
    absl::string_view endpoint_url) {
  orrery_ravelin::LogStoreConfig config;
  config.log_context = context;
  config.max_batch_size = kMaxBatchSize;
  absl::StatusOr<orrery_ravelin::LogStore*> store =
      orrery_ravelin::GetLogStore(config);
  // Creation errors keep the store's own message; the prefix from Wrap belongs to exports.
  if (!store.ok()) return util::StatusBuilder(store.status());
  return std::make_unique<LoftmarkTransport>(
      *store, std::make_unique<orrery_ravelin::LoftmarkLogger>(*store),
      MakeLoftmarkUploader(endpoint_url));
}

LoftmarkTransport::UploaderFactory LoftmarkTransport::MakeLoftmarkUploader(
    absl::string_view endpoint_url) {
  // The closure owns a copy of the URL, since the view's characters may be gone by the time the
  // factory runs.
  return [url = std::string(endpoint_url)](TokenProvider tokens) {
    return std::make_unique<orrery_ravelin::PortableLoftmarkUploader>(
        std::make_unique<orrery_ravelin::TesselHttpClient>(), std::move(tokens),
        url, absl::Clock::RealTimeInstance());
  };
}

LoftmarkTransport::LoftmarkTransport(
    orrery_ravelin::LogStore* store,
    std::unique_ptr<orrery_ravelin::LoftmarkLogger> logger,
    UploaderFactory make_uploader)
    : log_store_(store), logger_(std::move(logger)) {
  // Bound to this transport: each request reads the token of its moment.
  uploader_ = make_uploader([this] { return AuthToken(); });
}

LoftmarkTransport::~LoftmarkTransport() {
  // The uploader's requests read the token through this transport; it goes
  // (cancelling them) before anything they could read.
  uploader_.reset();
}

absl::Status LoftmarkTransport::Export(absl::string_view serialized_batch,
                                       ExportOptions options) {
  if (logger_ == nullptr || uploader_ == nullptr || log_store_ == nullptr) {
    return Wrap(absl::FailedPreconditionError(
        "The transport has no log store, logger or uploader"));
  }
  std::unique_ptr<LogEventBuilder> event = logger_->NewEvent();
  event->SetBatchPayload(serialized_batch);
  // Empty options are left off the event, so an event without experiment tokens or ids has no
  // experiment_ids at all.
  if (!options.experiment_tokens.empty()) {
    event->SetExperimentTokens(options.experiment_tokens);
  }
  if (!options.extra_experiment_ids.empty()) {
    event->SetExperimentIds(options.extra_experiment_ids);
  }
  if (!options.test_codes.empty()) {
    event->SetTestCodes(CollectTestCodes(options.test_codes));
  }
  // Set before the upload so that this request already carries it. Without a value the uploader
  // keeps its earlier cookie.
  if (options.quibbet_cookie.has_value()) {
    uploader_->SetQuibbetCookie(*options.quibbet_cookie);
  }
  // The write comes before the gate check, so an export that is held or fails later leaves its
  // event stored for the next upload.
  absl::Status status = logger_->Log(std::move(event));
  if (!status.ok()) return Wrap(std::move(status));
  status = uploader_->CheckUploadAllowed();
  if (!status.ok()) return Wrap(std::move(status));
  status = uploader_->Upload(log_store_);
  if (!status.ok()) return Wrap(std::move(status));
  return absl::OkStatus();
}

absl::Status LoftmarkTransport::ForceExport(absl::string_view serialized_batch,
                                            ExportOptions options) {
  // Export checks the gate, so it has to be opened first. A transport without an uploader passes
  // through here and gets its refusal from Export.
  if (uploader_ != nullptr) uploader_->ResetNextRequestTime();
  ExportOptions copy = options;
  return Export(serialized_batch, std::move(copy));
}

void LoftmarkTransport::SetAuthToken(absl::string_view token) {
  absl::MutexLock lock(&mutex_);
  auth_token_.assign(token.data(), token.size());
}

std::string LoftmarkTransport::AuthToken() const {
  absl::MutexLock lock(&mutex_);
  return auth_token_;
}

std::vector<int64_t> LoftmarkTransport::CollectTestCodes(
    const absl::flat_hash_set<int64_t>& test_codes) {
  return std::vector<int64_t>(test_codes.begin(), test_codes.end());
}

}  // namespace metricsrecorder
}  // namespace games
}  // namespace orrery
