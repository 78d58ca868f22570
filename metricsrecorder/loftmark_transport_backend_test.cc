// The upload transport as the recorder builds it (Create: the process-wide
// store, the network manager over HTTPS), against the tests' loopback
// logging backend. What matters: no event is lost, whatever goes wrong on
// the way, and events leave oldest first.
#include <atomic>
#include <cstdint>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "absl/strings/str_cat.h"
#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "metricsrecorder/loftmark_transport.h"
#include "metricsrecorder/loftmark_transport_backend_testing.h"
#include "proto/corvane_records.pb.h"
#include "tests/loftmark_backend/loftmark_backend.h"

namespace orrery {
namespace games {
namespace metricsrecorder {
namespace {

using loftmark_backend::Answer;
using loftmark_backend::Backend;
using loftmark_backend::Received;
using loftmark_transport_testing::Batch;
using loftmark_transport_testing::Delivered;
using loftmark_transport_testing::Markers;
using loftmark_transport_testing::Transport;

// Takes one transport through refusals, a reset, an absent backend and bad certificates, one new
// event each time. The markers count up from 1: five statuses use 1 to 5, the reset 6, the absent
// backend 7, the certificates 8 to 10 and the final success 11.
TEST(LoftmarkTransportBackendTest, NothingIsLostWhateverGoesWrong) {
  std::unique_ptr<Backend> backend = Backend::Start();
  ASSERT_NE(backend, nullptr);
  const int port = backend->port();
  std::unique_ptr<LoftmarkTransport> transport = Transport("lost", *backend);
  int64_t marker = 0;

  // Answers of the backend that keep the events.
  for (int status : {401, 403, 503, 204, 302}) {
    // The exports are forced so that no wait left by an earlier answer keeps them from reaching
    // the backend. Refused events pile up in the store: the request answered with 302 carries
    // markers 1 to 5.
    backend->Enqueue(Answer::Status(status));
    EXPECT_FALSE(transport->ForceExport(Batch(++marker), {}).ok()) << status;
  }
  // A reset: on a kept-alive connection the layer below may send the request
  // once more on a fresh one, which the backend then takes.
  backend->Enqueue(Answer::Reset());
  // Both outcomes suit the rest of the test. After kOk markers 1 to 6 count as delivered by this
  // backend; after kInternal they stay stored and go out with a later request.
  EXPECT_THAT(
      transport->ForceExport(Batch(++marker), {}).code(),
      ::testing::AnyOf(absl::StatusCode::kInternal, absl::StatusCode::kOk));

  // Every backend that goes keeps what it took.
  std::vector<int64_t> delivered;
  // Collects the outgoing backend's markers before destroying it, because its list of requests
  // goes with it. The old backend must be gone before the new one starts, since both use the same
  // port, and the port must stay the same because the transport keeps the URL it was created with.
  // On the first call the backend has already been stopped, hence the null check.
  const auto replace = [&](test_http::CertKind cert) {
    if (backend != nullptr) {
      for (int64_t m : Delivered(*backend)) delivered.push_back(m);
    }
    backend.reset();
    loftmark_backend::Options options;
    options.port = port;
    options.cert = cert;
    backend = Backend::Start(options);
    ASSERT_NE(backend, nullptr);
  };

  // Nothing listening.
  for (int64_t m : Delivered(*backend)) delivered.push_back(m);
  // The markers were collected just above because replace finds no backend to ask afterwards.
  backend.reset();
  EXPECT_EQ(transport->ForceExport(Batch(++marker), {}).code(),
            absl::StatusCode::kInternal);

  // Certificates the client must refuse.
  for (test_http::CertKind cert :
       {test_http::CertKind::kExpired, test_http::CertKind::kWrongName,
        test_http::CertKind::kUnknownIssuer}) {
    replace(cert);
    EXPECT_EQ(transport->ForceExport(Batch(++marker), {}).code(),
              absl::StatusCode::kInternal);
    // Each replacement starts with an empty request list, so zero shows that the client gave up on
    // the certificate before sending any request.
    EXPECT_EQ(backend->RequestCount(), 0u);
  }

  // With a valid certificate everything still stored leaves in one request: markers 7 to 11 if the
  // reset request was sent again and taken, otherwise 1 to 11.
  replace(test_http::CertKind::kValid);
  ASSERT_TRUE(transport->ForceExport(Batch(++marker), {}).ok());
  for (int64_t m : Delivered(*backend)) delivered.push_back(m);
  // Comparing whole lists checks more than presence: a lost, repeated or reordered marker would
  // each make the lists differ.
  std::vector<int64_t> all;
  for (int64_t m = 1; m <= marker; ++m) all.push_back(m);
  EXPECT_EQ(delivered, all);
}

// A 400 is the one refusal that removes events, so a batch the backend cannot read does not block
// those behind it.
TEST(LoftmarkTransportBackendTest, AMalformedRequestAnswerDropsWhatWasSent) {
  std::unique_ptr<Backend> backend = Backend::Start();
  ASSERT_NE(backend, nullptr);
  std::unique_ptr<LoftmarkTransport> transport = Transport("400", *backend);
  backend->Enqueue(Answer::Status(400));
  EXPECT_EQ(transport->ForceExport(Batch(1), {}).code(),
            absl::StatusCode::kInvalidArgument);
  ASSERT_TRUE(transport->ForceExport(Batch(2), {}).ok());
  // Index 0 is the refused request with marker 1. Had that event stayed stored, this one would
  // carry 1 and 2.
  EXPECT_THAT(Markers(backend->Requests()[1]), ::testing::ElementsAre(2));
}

TEST(LoftmarkTransportBackendTest, ManyStoredEventsLeaveAThousandAtATime) {
  std::unique_ptr<Backend> backend = Backend::Start();
  ASSERT_NE(backend, nullptr);
  std::unique_ptr<LoftmarkTransport> transport = Transport("1500", *backend);
  // The answer to event 0 closes the gate for 3,600,000 ms, one hour, so the 1500 plain exports
  // that follow are stored but not sent.
  backend->Enqueue(Answer::Wait(3600 * 1000));
  ASSERT_TRUE(transport->Export(Batch(0), {}).ok());
  for (int64_t m = 1; m <= 1500; ++m) {
    ASSERT_EQ(transport->Export(Batch(m), {}).code(),
              absl::StatusCode::kFailedPrecondition);
  }
  // Held exports never reach the network: the one request so far is that of event 0.
  ASSERT_EQ(backend->RequestCount(), 1u);
  // This adds event 1501 to the stored 1 to 1500 and sends the oldest thousand, 1 to 1000. The
  // plain export after it adds 1502 and sends the remaining 1001 to 1502, which is 502 events.
  ASSERT_TRUE(transport->ForceExport(Batch(1501), {}).ok());
  ASSERT_TRUE(transport->Export(Batch(1502), {}).ok());
  std::vector<Received> received = backend->Requests();
  ASSERT_EQ(received.size(), 3u);
  EXPECT_EQ(received[1].batches.size(), 1000u);
  EXPECT_EQ(received[2].batches.size(), 502u);
  std::vector<int64_t> all;
  for (int64_t m = 0; m <= 1502; ++m) all.push_back(m);
  EXPECT_EQ(Delivered(*backend), all);
}

TEST(LoftmarkTransportBackendTest, TwoTransportsOfOneStreamShareTheirEvents) {
  std::unique_ptr<Backend> backend = Backend::Start();
  ASSERT_NE(backend, nullptr);
  std::unique_ptr<LoftmarkTransport> primary = Transport("two", *backend);
  // The same name gives an equal context and therefore the same store, while each transport keeps
  // its own uploader, token and cookie.
  std::unique_ptr<LoftmarkTransport> account = Transport("two", *backend);
  primary->SetAuthToken("primary");
  account->SetAuthToken("account");
  ExportOptions options;
  options.quibbet_cookie = "cookie";
  options.experiment_tokens = {"token"};
  options.test_codes = {42};
  // The 503 leaves event 1 in the shared store, where the account transport's upload finds it.
  backend->Enqueue(Answer::Status(503));
  EXPECT_FALSE(primary->ForceExport(Batch(1), options).ok());
  ASSERT_TRUE(account->ForceExport(Batch(2), {}).ok());
  std::vector<Received> received = backend->Requests();
  ASSERT_EQ(received.size(), 2u);
  EXPECT_EQ(received[0].Authorization(), "Bearer primary");
  EXPECT_EQ(received[1].Authorization(), "Bearer account");
  EXPECT_EQ(received[0].request.quibbet_cookie(), "cookie");
  // The cookie went to the primary transport's uploader only.
  EXPECT_EQ(received[1].request.quibbet_cookie(), "");
  EXPECT_THAT(Markers(received[1]), ::testing::ElementsAre(1, 2));
  // Event 1 was written by the primary transport and sent by the account one. Its experiment
  // tokens and test codes are part of the stored event, so they arrive unchanged whichever
  // transport uploads it.
  const auto& event = received[1].request.log_event(0);
  EXPECT_THAT(event.experiment_ids().encrypted_blob(),
              ::testing::ElementsAre("token"));
  EXPECT_THAT(event.test_code(), ::testing::ElementsAre(42));
}

// Two transports of one stream export at once over HTTPS while their tokens
// and cookies change on another thread: every request carries one whole
// token and one whole cookie of those set, and every event arrives.
TEST(LoftmarkTransportBackendTest, ConcurrentExportsWhileTokensChange) {
  std::unique_ptr<Backend> backend = Backend::Start();
  ASSERT_NE(backend, nullptr);
  std::unique_ptr<LoftmarkTransport> transports[2] = {
      Transport("concurrent", *backend), Transport("concurrent", *backend)};
  // Each value repeats a single letter, so a mix of two tokens or a shortened one would match
  // neither expected string.
  const std::string tokens[2] = {std::string(40, 'a'), std::string(40, 'b')};
  const std::string cookies[2] = {std::string(20, 'x'), std::string(20, 'y')};
  constexpr int kExports = 40;
  std::atomic<bool> stop{false};
  std::thread setter([&] {
    for (int i = 0; !stop.load(); ++i) {
      // The low bit of i picks the transport and the next bit the token: steps 0 and 1 give both
      // transports the first token, steps 2 and 3 the second.
      transports[i % 2]->SetAuthToken(tokens[(i / 2) % 2]);
    }
  });
  std::vector<std::thread> exporters;
  for (int t = 0; t < 2; ++t) {
    exporters.emplace_back([&, t] {
      // Thread 0 uses markers 0 to 39 and thread 1 uses 40 to 79, so no two events share one. The
      // returned status is dropped because delivery is judged at the end.
      for (int i = 0; i < kExports; ++i) {
        ExportOptions options;
        options.quibbet_cookie = cookies[i % 2];
        (void)transports[t]->ForceExport(Batch(t * kExports + i), options);
      }
    });
  }
  // The setter loops until stop is set, so it keeps changing tokens while the exporters run and
  // must be told to stop before it is joined.
  for (std::thread& e : exporters) e.join();
  stop = true;
  setter.join();
  // With the other threads finished, this sends whatever a failed upload left behind; at most 81
  // events fit well within one request. Its marker, -1, lies outside the range checked below.
  ASSERT_TRUE(transports[0]->ForceExport(Batch(-1), {}).ok());
  std::set<int64_t> delivered;
  for (const Received& r : backend->Requests()) {
    EXPECT_EQ(r.problem, "");
    EXPECT_THAT(r.request.quibbet_cookie(),
                ::testing::AnyOf(cookies[0], cookies[1], ""));
    // The header may be missing, because an export can run before the setter has given its
    // transport a first token.
    if (auto token = r.Authorization()) {
      EXPECT_THAT(*token, ::testing::AnyOf("Bearer " + tokens[0],
                                           "Bearer " + tokens[1]));
    }
    if (r.answered != 200) continue;
    for (int64_t m : Markers(r)) delivered.insert(m);
  }
  // A set forgets order and repeats, so this checks that each of the markers 0 to 79 arrived at
  // least once.
  for (int64_t m = 0; m < 2 * kExports; ++m) {
    EXPECT_EQ(delivered.count(m), 1u) << m;
  }
}

}  // namespace
}  // namespace metricsrecorder
}  // namespace games
}  // namespace orrery
