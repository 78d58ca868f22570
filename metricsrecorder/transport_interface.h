// How a recorder hands a finished batch on.
//
// The recorder never talks to a network itself: every export gives one
// serialized record batch, with the request options of that moment, to a
// `TransportInterface`. The upload transport posts it to the logging backend;
// the debug transport (debug_transport.h) prints it on standard output.
//
// Both operations may be called from several threads at once (the export
// worker and host threads exporting on their own), so implementations guard
// whatever state they keep. The status code of the result is passed on by
// the recorder unchanged; only UNAUTHENTICATED from a forced export of the
// upload transport makes it retry (with the access token cleared).
#ifndef METRICSRECORDER_TRANSPORT_INTERFACE_H_
#define METRICSRECORDER_TRANSPORT_INTERFACE_H_

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "absl/container/flat_hash_set.h"
#include "absl/status/status.h"
#include "absl/strings/string_view.h"

namespace orrery {
namespace games {
namespace metricsrecorder {

// Request options sent with one batch. A plain copyable value.
struct ExportOptions {
  // Experiment tokens that apply to the batch.
  std::vector<std::string> experiment_tokens;
  // Extra experiment identifiers.
  std::vector<int64_t> extra_experiment_ids;
  // The pseudonymous device cookie. Engaged-but-empty differs from absent.
  std::optional<std::string> quibbet_cookie;
  // Test codes registered by the host.
  absl::flat_hash_set<int64_t> test_codes;
};

class TransportInterface {
 public:
  virtual ~TransportInterface() = default;

  // Hands over one serialized batch (bytes owned by the caller for the
  // duration of the call; may contain zero bytes) for sending.
  virtual absl::Status Export(absl::string_view serialized_batch,
                              ExportOptions options) = 0;

  // As Export, but ignoring any upload back-off the transport keeps.
  virtual absl::Status ForceExport(absl::string_view serialized_batch,
                                   ExportOptions options) = 0;
};

}  // namespace metricsrecorder
}  // namespace games
}  // namespace orrery

#endif  // METRICSRECORDER_TRANSPORT_INTERFACE_H_
