// What the tests of the upload transport against the loopback logging
// backend share: batches told apart by a marker, the transport as the
// recorder creates it, and the markers the backend took.
#ifndef METRICSRECORDER_LOFTMARK_TRANSPORT_BACKEND_TESTING_H_
#define METRICSRECORDER_LOFTMARK_TRANSPORT_BACKEND_TESTING_H_

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "metricsrecorder/loftmark_transport.h"
#include "proto/corvane_records.pb.h"
#include "tests/loftmark_backend/loftmark_backend.h"

namespace orrery {
namespace games {
namespace metricsrecorder {
namespace loftmark_transport_testing {

// A batch told apart by the event code of its one record.
inline std::string Batch(int64_t marker) {
  orrery_corvane::CorvaneRecordBatch batch;
  batch.add_records()->set_event_code(marker);
  return batch.SerializeAsString();
}

inline orrery_ravelin::cplusplus::proto::LogContext Context(
    const std::string& name) {
  orrery_ravelin::cplusplus::proto::LogContext context;
  context.set_log_source(orrery_ravelin::LogSourceEnum::CORVANE_RECORDER);
  context.mutable_client_info()->set_client_type(
      orrery_ravelin::ClientInfo::CORVANE);
  context.mutable_client_info()
      ->mutable_corvane_client_info()
      ->set_build_version(name);
  return context;
}

inline std::unique_ptr<LoftmarkTransport> Transport(
    const std::string& name, const loftmark_backend::Backend& backend) {
  absl::StatusOr<std::unique_ptr<LoftmarkTransport>> transport =
      LoftmarkTransport::Create(Context(name), backend.EndpointUrl());
  EXPECT_TRUE(transport.ok()) << transport.status();
  return transport.ok() ? *std::move(transport) : nullptr;
}

// The markers of one received request, in order.
inline std::vector<int64_t> Markers(
    const loftmark_backend::Received& received) {
  std::vector<int64_t> markers;
  for (const auto& batch : received.batches) {
    markers.push_back(batch.records(0).event_code());
  }
  return markers;
}

// Markers of the requests the backend took (answered 200), in arrival order.
inline std::vector<int64_t> Delivered(
    const loftmark_backend::Backend& backend) {
  std::vector<int64_t> markers;
  for (const loftmark_backend::Received& r : backend.Requests()) {
    EXPECT_EQ(r.problem, "");

    if (r.answered != 200) continue;
    for (int64_t m : Markers(r)) markers.push_back(m);
  }
  return markers;
}

}  // namespace loftmark_transport_testing
}  // namespace metricsrecorder
}  // namespace games
}  // namespace orrery

#endif  // METRICSRECORDER_LOFTMARK_TRANSPORT_BACKEND_TESTING_H_
