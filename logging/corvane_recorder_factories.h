// Construction of recorders for the exported API: the recorder for a log
// source with its upload transports, the recorder that prints its batches,
// and the upload stream a log source and client description name.
#ifndef LOGGING_CORVANE_RECORDER_FACTORIES_H_
#define LOGGING_CORVANE_RECORDER_FACTORIES_H_

#include <cstdint>
#include <memory>

#include "absl/status/statusor.h"
#include "logging/corvane_recorder.h"
#include "metricsrecorder/transport_interface.h"
#include "ravelin/cplusplus/proto/log_context.pb.h"
#include "ravelin/proto/ravelin_client.pb.h"

namespace corvane {
namespace logging {

// A recorder for `log_source` (1518, 1649 or 2003; anything else is
// INVALID_ARGUMENT "Invalid log source value: <n>") whose transports upload
// for that source and client description, or print when the upload transport
// cannot be built.
absl::StatusOr<std::unique_ptr<CorvaneRecorder>> CreateRecorder(
    int32_t log_source, orrery_ravelin::CorvaneClientInfo client_info);

// A recorder whose primary and account transports print every batch on
// standard output. Fails only when its worker thread cannot be started.
absl::StatusOr<std::unique_ptr<CorvaneRecorder>> CreateDefaultRecorder();

// The upload stream of `log_source` and `client_info`: the log source and a
// client information of type CORVANE (26) carrying the client description;
// nothing else is set (a value the log-source enum lacks leaves the source
// unset; CreateLoftmarkTransport passes only accepted ones). Equal arguments
// give equal contexts, so the primary and account transports of one recorder
// share one log store.
orrery_ravelin::cplusplus::proto::LogContext MakeLogContext(
    int32_t log_source, orrery_ravelin::CorvaneClientInfo client_info);

// The upload transport for `log_source` and `client_info`; the log source is
// checked as by CreateRecorder.
absl::StatusOr<
    std::unique_ptr<::orrery::games::metricsrecorder::TransportInterface>>
CreateLoftmarkTransport(int32_t log_source,
                        orrery_ravelin::CorvaneClientInfo client_info);

// The logging backend's endpoint that upload transports post to.
extern const char kLoftmarkEndpointUrl[];

}  // namespace logging
}  // namespace corvane

#endif  // LOGGING_CORVANE_RECORDER_FACTORIES_H_
