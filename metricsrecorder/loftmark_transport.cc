#include "absl/synchronization/mutex.h"
#include "metricsrecorder/loftmark_transport.h"

#include <utility>

namespace orrery {
namespace games {
namespace metricsrecorder {

absl::StatusOr<std::unique_ptr<LoftmarkTransport>> LoftmarkTransport::Create(
    const orrery_ravelin::cplusplus::proto::LogContext& context,
    absl::string_view endpoint_url) {
  // Without the upload client there is no log store to write into; callers
  // take this as "cannot be built" and fall back to printing.
  return absl::UnimplementedError(
      "The Loftmark upload client is not available in this build");
}

absl::Status LoftmarkTransport::ForceExport(absl::string_view serialized_batch,
                                            ExportOptions options) {
  ResetBackoff();
  ExportOptions copy = options;
  return Export(serialized_batch, std::move(copy));
}

// The token is replaced on host threads while uploads copy it on exporting
// threads.
void LoftmarkTransport::SetAuthToken(absl::string_view token) {
  absl::MutexLock lock(&mutex_);
  auth_token_.assign(token.data(), token.size());
}

std::string LoftmarkTransport::AuthToken() const {
  absl::MutexLock lock(&mutex_);
  return auth_token_;
}

}  // namespace metricsrecorder
}  // namespace games
}  // namespace orrery
