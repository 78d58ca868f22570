// A backend that takes a request and never answers. The network layer gives
// up after its receive time-out of five minutes without a byte (it is fixed,
// so this test takes that long); the events of the request that timed out
// are kept and leave with the next export.
#include <cstdint>
#include <memory>
#include <vector>

#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "metricsrecorder/loftmark_transport.h"
#include "metricsrecorder/loftmark_transport_backend_testing.h"
#include "tests/loftmark_backend/loftmark_backend.h"

namespace orrery {
namespace games {
namespace metricsrecorder {
namespace {

using loftmark_backend::Answer;
using loftmark_backend::Backend;
using loftmark_transport_testing::Batch;
using loftmark_transport_testing::Delivered;
using loftmark_transport_testing::Transport;

TEST(LoftmarkTransportTimeoutTest, ARequestThatTimesOutKeepsItsEvents) {
  std::unique_ptr<Backend> backend = Backend::Start();
  ASSERT_NE(backend, nullptr);
  std::unique_ptr<LoftmarkTransport> transport = Transport("hang", *backend);
  backend->Enqueue(Answer::Hang());
  const absl::Status timed_out = transport->ForceExport(Batch(1), {});
  EXPECT_EQ(timed_out.code(), absl::StatusCode::kInternal);
  EXPECT_THAT(timed_out.message(), ::testing::HasSubstr("12002"));
  ASSERT_EQ(backend->RequestCount(), 1u);

  ASSERT_TRUE(transport->ForceExport(Batch(2), {}).ok());
  EXPECT_EQ(Delivered(*backend), (std::vector<int64_t>{1, 2}));
}

}  // namespace
}  // namespace metricsrecorder
}  // namespace games
}  // namespace orrery
