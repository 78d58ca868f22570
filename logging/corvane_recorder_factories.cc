/*
 * Builds recorders and the transports they send through. An upload transport comes from a log
 * source, checked against a fixed list, and a client description, which together form the log
 * context for the endpoint. CreateRecorder() hands the recorder factories for queues and
 * transports, and its transport factory falls back to printing when an upload transport cannot be
 * built. CreateDefaultRecorder() skips log sources and hands over a ready queue and a printing
 * transport.
 */
#include "logging/corvane_recorder_factories.h"

#include <memory>
#include <utility>

#include "absl/status/status.h"
#include "absl/strings/str_format.h"
#include "absl/time/clock_interface.h"
#include "absl/time/steady_clock.h"
#include "base/logging/log.h"
#include "logging/corvane_record_manager.h"
#include "metricsrecorder/debug_transport.h"
#include "metricsrecorder/loftmark_transport.h"
#include "metricsrecorder/metrics_queue.h"
#include "proto/corvane_records.pb.h"

namespace corvane {
namespace logging {
namespace {

using ::orrery::games::metricsrecorder::DebugTransport;
using ::orrery::games::metricsrecorder::LoftmarkTransport;
using ::orrery::games::metricsrecorder::MakeMetricsQueue;
using ::orrery::games::metricsrecorder::TransportInterface;
using ::orrery_corvane::CorvaneRecordBatch;

// The header's comment on CreateRecorder() lists the same three values, so both have to change
// together.
bool IsAcceptedLogSource(int32_t log_source) {
  return log_source == 1518 || log_source == 1649 || log_source == 2003;
}

absl::Status InvalidLogSource(int32_t log_source) {
  return absl::InvalidArgumentError(
      absl::StrFormat("Invalid log source value: %d", log_source));
}

// A transport factory returns a plain pointer and cannot report an error, so a failure is logged
// here and replaced. The recorder keeps working, but these batches are printed and not uploaded.
std::unique_ptr<TransportInterface> CreateTransportWithFallback(
    int32_t log_source, const orrery_ravelin::CorvaneClientInfo& client_info) {
  absl::StatusOr<std::unique_ptr<TransportInterface>> transport =
      CreateLoftmarkTransport(log_source, client_info);
  if (transport.ok()) return *std::move(transport);
  LOG(ERROR) << "Unable to create CorvaneLoftmarkTransport: "
             << transport.status().ToString()
             << ". Falling back to DebugTransport.";
  return std::make_unique<DebugTransport<CorvaneRecordBatch>>();
}

}  // namespace

// The backend's host (and port) is a build setting, checked when the build
// is configured; nothing at run time can redirect the bearer tokens.
#ifndef LOFTMARK_ENDPOINT_HOST
#error "LOFTMARK_ENDPOINT_HOST must name the logging backend's host[:port]"
#endif
// Adjacent literals are joined at compile time, so the macro must expand to a string literal. The
// header's extern declaration gives this const array external linkage.
const char kLoftmarkEndpointUrl[] =
    "https://" LOFTMARK_ENDPOINT_HOST "/log?fastpath=true";

orrery_ravelin::cplusplus::proto::LogContext MakeLogContext(
    int32_t log_source, orrery_ravelin::CorvaneClientInfo client_info) {
  orrery_ravelin::cplusplus::proto::LogContext context;
  // The number is cast only once the enum is known to contain it.
  if (orrery_ravelin::LogSourceEnum::LogSource_IsValid(log_source)) {
    context.set_log_source(
        static_cast<orrery_ravelin::LogSourceEnum::LogSource>(log_source));
  }
  orrery_ravelin::ClientInfo* info = context.mutable_client_info();
  info->set_client_type(orrery_ravelin::ClientInfo::CORVANE);
  *info->mutable_corvane_client_info() = std::move(client_info);
  return context;
}

absl::StatusOr<std::unique_ptr<TransportInterface>> CreateLoftmarkTransport(
    int32_t log_source, orrery_ravelin::CorvaneClientInfo client_info) {
  // Callers can reach this function without going through CreateRecorder(), so the check is made
  // here as well.
  if (!IsAcceptedLogSource(log_source)) return InvalidLogSource(log_source);
  absl::StatusOr<std::unique_ptr<LoftmarkTransport>> transport =
      LoftmarkTransport::Create(
          MakeLogContext(log_source, std::move(client_info)),
          kLoftmarkEndpointUrl);
  if (!transport.ok()) return transport.status();
  return std::unique_ptr<TransportInterface>(*std::move(transport));
}

absl::StatusOr<std::unique_ptr<CorvaneRecorder>> CreateRecorder(
    int32_t log_source, orrery_ravelin::CorvaneClientInfo client_info) {
  // Checked before the factory exists. Without this, an unaccepted source would only fail inside
  // the factory and end in the printing fallback, not in an error for the caller.
  if (!IsAcceptedLogSource(log_source)) return InvalidLogSource(log_source);
  // The closure owns its client description, because it is used after this function's arguments
  // are gone. Each call passes on a copy, so one closure can build several equal transports.
  TransportFactory transports = [log_source,
                                 client_info = std::move(client_info)]() {
    return CreateTransportWithFallback(log_source, client_info);
  };
  // MakeMetricsQueue is passed as a function here, whereas CreateDefaultRecorder() calls it and
  // passes the resulting queue.
  return CorvaneRecorder::Create(std::make_unique<CorvaneRecordManager>(),
                                 MakeMetricsQueue, std::move(transports),
                                 absl::Clock::RealTimeInstance(),
                                 cadrel::RealTimeSteadyClock::Instance());
}

absl::StatusOr<std::unique_ptr<CorvaneRecorder>> CreateDefaultRecorder() {
  cadrel::SteadyClock* steady_clock = cadrel::RealTimeSteadyClock::Instance();
  absl::Clock* clock = absl::Clock::RealTimeInstance();
  return CorvaneRecorder::Create(
      std::make_unique<CorvaneRecordManager>(), MakeMetricsQueue(),
      std::make_unique<DebugTransport<CorvaneRecordBatch>>(), clock,
      steady_clock);
}

}  // namespace logging
}  // namespace corvane
