/*
 * Checks the transport against scripted HTTP replies and a fake clock, without a network or real
 * waiting. A test takes a named store, builds one or two transports on it, queues the replies,
 * exports, and then looks at the captured requests or at what is left in the store. Replies and
 * captured requests belong to the fixture and not to a transport, so request indexes run across
 * all transports of a test. A reply has to be queued before the export that uses it.
 */
#include "metricsrecorder/loftmark_transport.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "absl/strings/match.h"
#include "absl/strings/str_cat.h"
#include "absl/time/fake_steady_clock.h"
#include "absl/time/time.h"
#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "ravelin/cplusplus/store/in_memory_log_store.h"
#include "ravelin/cplusplus/testing/scripted_http_client.h"
#include "ravelin/proto/device_experiment_ids.pb.h"

namespace orrery {
namespace games {
namespace metricsrecorder {
namespace {

using orrery_ravelin::LogEvent;
using orrery_ravelin::LogRequest;
using orrery_ravelin::LogResponse;
using orrery_ravelin::testing::Reply;
using orrery_ravelin::testing::ScriptedHttp;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using ::testing::Pair;
using ::testing::UnorderedElementsAre;

// Repeated here because the transport's own text is local to its source file; a change of wording
// there fails these tests.
constexpr char kPrefix[] = "Failed to send request to Loftmark: ";

// A delay of zero leaves the gate open, so a plain Export may follow at once. A 200 with an empty
// body would close it for a while instead.
std::string NoWait() {
  LogResponse response;
  response.set_next_upload_delay_millis(0);
  return response.SerializeAsString();
}

// Each test's stream is a store of its own, from the process-wide registry
// as Create would take it.
orrery_ravelin::LogStore* StoreNamed(const std::string& name) {
  // The account name is what sets one test's context apart from another's. Stores live as long as
  // the process, so two tests using the same name would see each other's leftover events.
  orrery_ravelin::LogStoreConfig config;
  config.log_context.set_account_name(name);
  config.log_context.set_log_source(
      orrery_ravelin::LogSourceEnum::CORVANE_RECORDER);
  config.max_batch_size = LoftmarkTransport::kMaxBatchSize;
  return *orrery_ravelin::GetLogStore(config);
}

class LoftmarkTransportTest : public ::testing::Test {
 protected:
  // Uses the constructor rather than Create, so that the HTTP client is scripted and both logger
  // and uploader read clock_. Capturing this is fine because the factory is called during
  // construction.
  std::unique_ptr<LoftmarkTransport> NewTransport(
      orrery_ravelin::LogStore* store) {
    return std::make_unique<LoftmarkTransport>(
        store, std::make_unique<orrery_ravelin::LoftmarkLogger>(store, &clock_),
        [this](LoftmarkTransport::TokenProvider tokens) {
          return std::make_unique<orrery_ravelin::PortableLoftmarkUploader>(
              http_->NewClient(), std::move(tokens),
              "https://backend.test/log?fastpath=true", &clock_);
        });
  }

  // The index counts requests in the order they were captured, whichever transport sent them.
  LogRequest Request(int i) {
    LogRequest request;
    EXPECT_TRUE(request.ParseFromString(http_->Requests().at(i).body));
    return request;
  }

  // The payloads the i-th request carried, in order.
  std::vector<std::string> Payloads(int i) {
    std::vector<std::string> payloads;
    const LogRequest request = Request(i);
    for (const LogEvent& e : request.log_event()) {
      payloads.push_back(e.batch_payload());
    }
    return payloads;
  }

  // Transports hold pointers to this clock. The tests keep them in local variables, which are
  // destroyed before the fixture's members.
  cadrel::FakeSteadyClock clock_;
  std::shared_ptr<ScriptedHttp> http_ = std::make_shared<ScriptedHttp>();
};

TEST_F(LoftmarkTransportTest, FailuresCarryThePrefixAndTheirCode) {
  struct Case {
    const char* name;
    Reply reply;
    absl::StatusCode code;
    const char* message;
  };
  // The first four cases are answers from the backend, where the HTTP status decides code and
  // message; 500 has no code of its own and ends as kUnknown. In the last three the HTTP layer
  // itself fails, and its code and message come through unchanged behind the prefix.
  const Case cases[] = {
      {"400", Reply::Answer(400), absl::StatusCode::kInvalidArgument,
       "Request was malformed"},
      {"401", Reply::Answer(401), absl::StatusCode::kUnauthenticated,
       "Oauth token is invalid"},
      {"403", Reply::Answer(403), absl::StatusCode::kPermissionDenied,
       "Error sending LogRequest to loftmark backend: Forbidden"},
      {"500", Reply::Answer(500), absl::StatusCode::kUnknown,
       "Error sending LogRequest to loftmark backend, error code: 500"},
      {"cancelled", Reply::Failure(absl::CancelledError("ResponseInfo[id: 4]")),
       absl::StatusCode::kCancelled, "ResponseInfo[id: 4]"},
      {"failed", Reply::Failure(absl::InternalError("ResponseInfo[id: 5]")),
       absl::StatusCode::kInternal, "ResponseInfo[id: 5]"},
      {"other", Reply::Failure(absl::UnknownError("ResponseInfo[id: 6]")),
       absl::StatusCode::kUnknown, "ResponseInfo[id: 6]"},
  };
  // Runs each case with the reply arriving on the exporting thread and again on another one;
  // Export has to wait for it and return the same status either way.
  for (bool other_thread : {false, true}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(absl::StrCat(c.name, other_thread ? " elsewhere" : ""));
      // Each run needs a fresh store, since most cases leave their event behind. The flag is
      // appended as 0 or 1, so case 400 uses "failures 4000" and "failures 4001".
      orrery_ravelin::LogStore* store =
          StoreNamed(absl::StrCat("failures ", c.name, other_thread));
      std::unique_ptr<LoftmarkTransport> transport = NewTransport(store);
      // The table is const and is used for both passes, so the thread setting goes on a copy.
      Reply reply = c.reply;
      if (other_thread) reply.OnOtherThread();
      http_->Push(reply);
      absl::Status status = transport->ForceExport("batch", {});
      EXPECT_EQ(status.code(), c.code);
      EXPECT_EQ(status.message(), absl::StrCat(kPrefix, c.message));
      // Only the malformed-request answer drops what it carried.
      auto set = *store->ReadBatch();
      EXPECT_EQ(set == nullptr, c.code == absl::StatusCode::kInvalidArgument);
    }
  }
}

TEST_F(LoftmarkTransportTest, EventCarriesBatchAndOptions) {
  orrery_ravelin::LogStore* store = StoreNamed("options");
  std::unique_ptr<LoftmarkTransport> transport = NewTransport(store);
  ExportOptions options;
  options.experiment_tokens = {"tok1", "tok2"};
  // The first id is 2^32 + 1, which does not fit in 32 bits. The event carries its low 32 bits, so
  // it is expected below as 1, while -1 stays -1.
  options.extra_experiment_ids = {(int64_t{1} << 32) + 1, -1};
  options.test_codes = {7, 9};
  http_->Push(Reply::Answer(200, NoWait()));
  // The length is given because the payload starts with a zero byte, where a plain C string would
  // end. It shows that batches travel as bytes, not as text.
  ASSERT_TRUE(transport->Export(std::string("\0\1", 2), options).ok());
  LogRequest request = Request(0);
  ASSERT_EQ(request.log_event_size(), 1);
  const LogEvent& event = request.log_event(0);
  EXPECT_EQ(event.batch_payload(), std::string("\0\1", 2));
  EXPECT_EQ(event.event_time_ms(), absl::ToUnixMillis(clock_.TimeNow()));
  EXPECT_THAT(event.experiment_ids().encrypted_blob(),
              ElementsAre("tok1", "tok2"));
  experiments::velquin::DeviceExperimentIds ids;
  ASSERT_TRUE(ids.ParseFromString(event.experiment_ids().clear_blob()));
  EXPECT_THAT(ids.always(), ElementsAre(1, -1));
  // Compared without order because CollectTestCodes follows the hash set's iteration order; the
  // experiment tokens above must keep theirs.
  EXPECT_THAT(event.test_code(), UnorderedElementsAre(7, 9));

  // An empty batch is still an event, and still an upload.
  http_->Push(Reply::Answer(200, NoWait()));
  ASSERT_TRUE(transport->Export("", {}).ok());
  ASSERT_EQ(http_->RequestCount(), 2);
  // Presence is checked, not just the value, because an unset payload would also read as empty.
  EXPECT_TRUE(Request(1).log_event(0).has_batch_payload());
  EXPECT_FALSE(Request(1).log_event(0).has_experiment_ids());
}

TEST_F(LoftmarkTransportTest, GateHoldsExportsButNotForcedOnes) {
  orrery_ravelin::LogStore* store = StoreNamed("gate");
  std::unique_ptr<LoftmarkTransport> transport = NewTransport(store);
  http_->Push(Reply::Answer(200));  // empty body: 60 seconds
  ASSERT_TRUE(transport->Export("a", {}).ok());

  // The fake clock has not moved, so the 60 seconds are not over. The event is written before the
  // gate is checked, so "b" is stored although the call fails.
  absl::Status held = transport->Export("b", {});
  EXPECT_EQ(held.code(), absl::StatusCode::kFailedPrecondition);
  // Just the start is compared, because the message goes on with the time at which the gate opens.
  EXPECT_TRUE(absl::StartsWith(
      held.message(),
      absl::StrCat(kPrefix, "Not valid for uploading until: ")));
  EXPECT_EQ(http_->RequestCount(), 1);

  // The 200 removed "a" from the store, so the forced request carries "b", which was held, and
  // then "c".
  http_->Push(Reply::Answer(200));
  ASSERT_TRUE(transport->ForceExport("c", {}).ok());
  EXPECT_THAT(Payloads(1), ElementsAre("b", "c"));
}

TEST_F(LoftmarkTransportTest, RefusedTokenThenEmptyTokenResendsTheEvents) {
  orrery_ravelin::LogStore* store = StoreNamed("token");
  std::unique_ptr<LoftmarkTransport> transport = NewTransport(store);
  transport->SetAuthToken("refused");
  http_->Push(Reply::Answer(401));
  // The refusal keeps "a" stored, so a later attempt with another token can still deliver it.
  EXPECT_EQ(transport->ForceExport("a", {}).code(),
            absl::StatusCode::kUnauthenticated);
  EXPECT_THAT(http_->Requests()[0].headers,
              ElementsAre(Pair("Authorization", "Bearer refused")));

  // An empty token means that no Authorization header is sent at all, rather than one with nothing
  // after "Bearer".
  transport->SetAuthToken("");
  http_->Push(Reply::Answer(200));
  ASSERT_TRUE(transport->ForceExport("retry", {}).ok());
  EXPECT_THAT(http_->Requests()[1].headers, IsEmpty());
  EXPECT_THAT(Payloads(1), ElementsAre("a", "retry"));
  // A null batch means an empty store: the 200 removed both the event refused earlier and the new
  // one.
  EXPECT_EQ(*store->ReadBatch(), nullptr);
}

TEST_F(LoftmarkTransportTest, CookieGivenOnceStaysInForce) {
  std::unique_ptr<LoftmarkTransport> transport =
      NewTransport(StoreNamed("cookie"));
  // The third and fourth steps show the difference between no cookie and an empty one: nullopt
  // leaves "c1" in force, while an empty string replaces it.
  const struct {
    std::optional<std::string> cookie;
    const char* sent;
  } steps[] = {
      {std::nullopt, ""}, {"c1", "c1"}, {std::nullopt, "c1"}, {"", ""}};
  // Every step uploads exactly once, so the step number is also the request index.
  int i = 0;
  for (const auto& step : steps) {
    ExportOptions options;
    options.quibbet_cookie = step.cookie;
    http_->Push(Reply::Answer(200, NoWait()));
    ASSERT_TRUE(transport->Export("x", options).ok());
    EXPECT_EQ(Request(i++).quibbet_cookie(), step.sent);
  }
}

TEST_F(LoftmarkTransportTest, OneExportSendsTheOldestThousand) {
  orrery_ravelin::LogStore* store = StoreNamed("thousand");
  // Writing straight to the store builds up the backlog without an upload attempt for each event.
  // The payload is the event's position, which makes the order visible later.
  for (int i = 0; i < 1499; ++i) {
    auto event = std::make_unique<LogEvent>();
    event->set_batch_payload(absl::StrCat(i));
    ASSERT_TRUE(store->Write(std::move(event)).ok());
  }
  std::unique_ptr<LoftmarkTransport> transport = NewTransport(store);
  // Both replies carry a zero delay; otherwise the second plain Export would be held.
  http_->Push(Reply::Answer(200, NoWait()));
  http_->Push(Reply::Answer(200, NoWait()));
  // This brings the store to 1500 events, "0" to "1499", of which "0" to "999" leave now. The next
  // export adds "1500" to the 500 that remain, so the second request carries 501.
  ASSERT_TRUE(transport->Export("1499", {}).ok());
  std::vector<std::string> first = Payloads(0);
  ASSERT_EQ(first.size(), 1000u);
  EXPECT_EQ(first.front(), "0");
  EXPECT_EQ(first.back(), "999");
  ASSERT_TRUE(transport->Export("1500", {}).ok());
  std::vector<std::string> second = Payloads(1);
  ASSERT_EQ(second.size(), 501u);
  EXPECT_EQ(second.front(), "1000");
  EXPECT_EQ(second.back(), "1500");
}

TEST_F(LoftmarkTransportTest, TransportsOfOneStreamShareTheirEvents) {
  orrery_ravelin::LogStore* store = StoreNamed("shared");
  std::unique_ptr<LoftmarkTransport> primary = NewTransport(store);
  std::unique_ptr<LoftmarkTransport> account = NewTransport(store);
  // The 503 keeps the first event in the shared store. The account transport then sends it ahead
  // of its own event and under its own token.
  http_->Push(Reply::Answer(503));
  EXPECT_FALSE(primary->Export("from primary", {}).ok());
  account->SetAuthToken("account token");
  http_->Push(Reply::Answer(200, NoWait()));
  ASSERT_TRUE(account->Export("from account", {}).ok());
  EXPECT_THAT(Payloads(1), ElementsAre("from primary", "from account"));
  EXPECT_THAT(http_->Requests()[1].headers,
              ElementsAre(Pair("Authorization", "Bearer account token")));
}

TEST_F(LoftmarkTransportTest, ExportOfABareSubclassIsRefused) {
  // The protected default constructor leaves store, logger and uploader null. ForceExport must
  // then skip opening the gate, and Export must refuse before it touches any of them.
  struct Bare : LoftmarkTransport {};
  Bare bare;
  absl::Status status = bare.ForceExport("x", {});
  EXPECT_EQ(status.code(), absl::StatusCode::kFailedPrecondition);
  EXPECT_TRUE(absl::StartsWith(status.message(), kPrefix));
}

// Two transports of one stream export at once on their own threads while
// their tokens and cookies change: every request carries one whole token
// and one whole cookie of those that were set.
TEST_F(LoftmarkTransportTest, ConcurrentExportsNeverTearTokens) {
  orrery_ravelin::LogStore* store = StoreNamed("threads");
  std::unique_ptr<LoftmarkTransport> transports[2] = {NewTransport(store),
                                                      NewTransport(store)};
  constexpr int kExports = 200;
  // Queues 400 replies, one for each forced export. Indexes divisible by 3 are 503, which makes
  // 134 refusals and 266 accepted requests, so events are often sent again by whichever transport
  // uploads next.
  for (int i = 0; i < 2 * kExports; ++i) {
    http_->Push(
        Reply::Answer(i % 3 == 0 ? 503 : 200, NoWait()).OnOtherThread());
  }
  // A value made of one repeated letter shows at once if a request picked up parts of two.
  const std::string tokens[2] = {std::string(64, 'a'), std::string(64, 'b')};
  const std::string cookies[2] = {std::string(32, 'x'), std::string(32, 'y')};
  std::atomic<bool> stop{false};
  std::vector<std::thread> threads;
  for (int t = 0; t < 2; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < kExports; ++i) {
        // The payload is thread and index, from "0:0" to "1:199", so all 400 events can be told
        // apart.
        ExportOptions options;
        options.quibbet_cookie = cookies[i % 2];
        (void)transports[t]->ForceExport(absl::StrCat(t, ":", i), options);
      }
    });
  }
  std::thread setter([&] {
    for (int i = 0; !stop.load(); ++i) {
      transports[i % 2]->SetAuthToken(tokens[(i / 2) % 2]);
    }
  });
  // The exporters are joined first so that the tokens keep changing for as long as exports run;
  // the setter's loop ends once stop is set.
  for (std::thread& t : threads) t.join();
  stop = true;
  setter.join();
  // Destroying the transports ends their uploaders, so nothing is still using the HTTP script when
  // its requests are examined.
  transports[0].reset();
  transports[1].reset();
  for (const auto& sent : http_->Requests()) {
    LogRequest request;
    ASSERT_TRUE(request.ParseFromString(sent.body));
    // Each export sets a cookie before it uploads, so here, unlike the token, it may not be
    // missing.
    EXPECT_THAT(request.quibbet_cookie(),
                ::testing::AnyOf(cookies[0], cookies[1]));
    auto it = sent.headers.find("Authorization");
    // Exports that run before the setter's first call for their transport send no token.
    if (it != sent.headers.end()) {
      EXPECT_THAT(it->second, ::testing::AnyOf("Bearer " + tokens[0],
                                               "Bearer " + tokens[1]));
    }
  }
  // Nothing lost: whatever a 503 kept went out with a later request.
  std::set<std::string> delivered;
  for (int i = 0; i < http_->RequestCount(); ++i) {
    // only 200-answered requests count; replies alternate by index
    if (i % 3 == 0) continue;
    for (const std::string& p : Payloads(i)) delivered.insert(p);
  }
  // The last reply, index 399, is a 503, so events may still be stored at the end; they are kept,
  // not lost, and count as well. One read returns up to 1000 events, more than the 400 of this
  // test.
  auto rest = *store->ReadBatch();
  if (rest != nullptr) {
    for (const LogEvent& e : rest->log_events())
      delivered.insert(e.batch_payload());
  }
  EXPECT_EQ(delivered.size(), 2u * kExports);
}

}  // namespace
}  // namespace metricsrecorder
}  // namespace games
}  // namespace orrery
