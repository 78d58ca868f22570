/*
 * Runs the client against a test HTTPS server and checks the ways a request can end: answered,
 * failed without an answer, and cancelled. Each test passes a callback from an `Outcome` to the
 * client and then blocks on that outcome, because the completion may come from another thread. The
 * callback points at its `Outcome`, which therefore has to live until the request has completed.
 */
#include "ravelin/cplusplus/tessel_http_client.h"

#include <memory>
#include <optional>
#include <string>

#include "absl/strings/match.h"
#include "absl/synchronization/mutex.h"
#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "tests/http_server/http_server.h"

namespace orrery_ravelin {
namespace {

using ::testing::HasSubstr;
using ::testing::Pair;
using ::testing::StartsWith;

// One request's outcome, waited for.
class Outcome {
 public:
  HttpClient::DoneCallback Callback() {
    // A second completion fails the test here instead of quietly replacing the first result.
    return [this](absl::StatusOr<HttpClient::HttpResponse> result) {
      absl::MutexLock lock(&mu_);
      EXPECT_FALSE(result_.has_value()) << "done ran twice";
      result_ = std::move(result);
    };
  }
  // Blocks without a timeout until the callback has stored a result. The value is moved out but
  // the optional stays engaged, so Done() remains true afterwards; call Wait() once per outcome.
  absl::StatusOr<HttpClient::HttpResponse> Wait() {
    absl::MutexLock lock(&mu_);
    mu_.Await(absl::Condition(
        +[](std::optional<absl::StatusOr<HttpClient::HttpResponse>>* r) {
          return r->has_value();
        },
        &result_));
    return std::move(*result_);
  }
  // Looks without blocking, which lets a test show that completion came before a given point.
  bool Done() {
    absl::MutexLock lock(&mu_);
    return result_.has_value();
  }

 private:
  absl::Mutex mu_;
  std::optional<absl::StatusOr<HttpClient::HttpResponse>> result_;
};

std::unique_ptr<test_http::HttpServer> Https() {
  test_http::ServerOptions options;
  options.tls = true;
  return test_http::HttpServer::Start(options);
}

TEST(TesselHttpClientTest, AnsweredRequestsAreResponses) {
  auto server = Https();
  ASSERT_NE(server, nullptr);
  test_http::Response ok;
  ok.body = "body";
  // The value with further colons checks that a header line is split at its first colon; the
  // repeated name checks that the later value is found.
  ok.headers = {{"X-Where", "host:8080:x"}, {"X-Twice", "1"}, {"X-Twice", "2"}};
  server->Enqueue(ok);
  test_http::Response unavailable;
  unavailable.status = 503;
  unavailable.body = "not delivered";
  server->Enqueue(unavailable);

  TesselHttpClient client;
  Outcome first;
  // The explicit length keeps the leading NUL; built from the bare literal, the body would be
  // empty.
  client.SendPostHttpRequestAsync(
      server->BaseUrl() + "/log?fastpath=true", std::string("\0up", 3),
      {{"Authorization", "Bearer t"}}, first.Callback());
  absl::StatusOr<HttpClient::HttpResponse> response = first.Wait();
  ASSERT_TRUE(response.ok()) << response.status();
  EXPECT_EQ(response->code, 200);
  EXPECT_EQ(response->body, "body");
  // The space after the colon stays in the value, hence " host:8080:x".
  EXPECT_THAT(response->headers,
              ::testing::Contains(Pair("X-Where", " host:8080:x")));
  EXPECT_THAT(response->headers, ::testing::Contains(Pair("X-Twice", " 2")));
  // The status line is dropped; every other line had a colon.
  EXPECT_TRUE(response->unparsed_headers.empty());

  const test_http::Request sent = server->Requests()[0];
  EXPECT_EQ(sent.method, "POST");
  EXPECT_EQ(sent.target, "/log?fastpath=true");
  EXPECT_EQ(sent.body, std::string("\0up", 3));
  EXPECT_EQ(sent.Header("Authorization"), "Bearer t");
  // A caller that passes no Content-Type gets none added.
  EXPECT_EQ(sent.Header("Content-Type"), std::nullopt);

  Outcome second;
  client.SendPostHttpRequestAsync(server->BaseUrl() + "/log?fastpath=true",
                                  "up", {}, second.Callback());
  response = second.Wait();
  ASSERT_TRUE(response.ok()) << response.status();
  EXPECT_EQ(response->code, 503);
}

TEST(TesselHttpClientTest, RequestsWithoutAnAnswerAreStatuses) {
  auto server = Https();
  ASSERT_NE(server, nullptr);
  // Copied out now because the server object is gone when the request is sent.
  const std::string url = server->BaseUrl() + "/log?fastpath=true";
  server->Stop();
  server.reset();  // nothing listens on the port any more

  TesselHttpClient client;
  Outcome refused;
  client.SendPostHttpRequestAsync(url, "up", {}, refused.Callback());
  absl::StatusOr<HttpClient::HttpResponse> result = refused.Wait();
  EXPECT_EQ(result.status().code(), absl::StatusCode::kInternal);
  EXPECT_THAT(std::string(result.status().message()),
              StartsWith("ResponseInfo[id: "));
  // The id before this part is not fixed, so the message is checked on both sides of it.
  EXPECT_THAT(std::string(result.status().message()),
              HasSubstr(", type: 0, code: 2, description: \""));
}

TEST(TesselHttpClientTest, CancelledByItsHandleAndByTheDestructor) {
  auto server = Https();
  ASSERT_NE(server, nullptr);
  // Neither request gets an answer, so cancellation is what ends them.
  test_http::Response stalled;
  stalled.stall_before_headers_ms = -1;
  server->Enqueue(stalled);
  server->Enqueue(stalled);
  const std::string url = server->BaseUrl() + "/log?fastpath=true";

  // Both outlive the client's scope, since the destructor still completes the second request into
  // its outcome.
  Outcome by_handle;
  Outcome by_destructor;
  {
    TesselHttpClient client;
    HttpClient::CancelHandle cancel =
        client.SendPostHttpRequestAsync(url, "up", {}, by_handle.Callback());
    // Waiting for the server to see the request makes the cancel hit one that is in flight.
    ASSERT_TRUE(server->WaitForRequests(1));
    cancel();
    absl::StatusOr<HttpClient::HttpResponse> result = by_handle.Wait();
    EXPECT_EQ(result.status().code(), absl::StatusCode::kCancelled);
    EXPECT_THAT(std::string(result.status().message()),
                StartsWith("ResponseInfo[id: "));

    client.SendPostHttpRequestAsync(url, "up", {}, by_destructor.Callback());
    ASSERT_TRUE(server->WaitForRequests(2));
  }
  // The destructor returned only after the pending request completed.
  ASSERT_TRUE(by_destructor.Done());
  EXPECT_EQ(by_destructor.Wait().status().code(), absl::StatusCode::kCancelled);
}

}  // namespace
}  // namespace orrery_ravelin
