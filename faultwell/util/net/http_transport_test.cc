/*
 * Runs the transport against local servers: TLS ones that record each parsed request, and a plain
 * one-shot socket where the exact bytes matter. A request test builds its transport with the
 * shared helper, executes it, and then compares the return value, the response body, the log text
 * or what the server received. An answer has to be queued on the server before the transport runs.
 * The user agent and the message text are checked by direct calls, with no server.
 */
#include "faultwell/util/net/http_transport.h"

#include <memory>
#include <string>
#include <vector>

#include "crash_report/testing/log_capture.h"
#include "faultwell/util/net/http_transport_win.h"
#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "platform/testing/one_shot_server.h"
#include "tests/http_server/http_server.h"

namespace faultwell {
namespace {

using ::crash_reporter::LogCapture;
using ::testing::ElementsAre;
using ::testing::HasSubstr;

// A body handed out in pieces of fixed sizes, then the end (or an error).
class PiecesStream : public HTTPBodyStream {
 public:
  // An empty piece would return 0, which the transport takes as the end of the body, so the pieces
  // after it would not be sent.
  PiecesStream(std::vector<std::string> pieces, bool fail_at_end = false)
      : pieces_(std::move(pieces)), fail_at_end_(fail_at_end) {}
  int64_t GetBytesBuffer(uint8_t* buffer, size_t max_length) override {
    // Once the pieces run out, further calls keep giving the same result: 0 for a normal end, -1
    // for a failed read.
    if (next_ == pieces_.size()) return fail_at_end_ ? -1 : 0;
    const std::string& piece = pieces_[next_++];
    // A piece is handed out whole, never split over two calls, so it has to fit the 32768 bytes
    // the transport offers per read.
    EXPECT_LE(piece.size(), max_length);
    std::copy(piece.begin(), piece.end(), buffer);
    return static_cast<int64_t>(piece.size());
  }

 private:
  std::vector<std::string> pieces_;
  bool fail_at_end_;
  size_t next_ = 0;
};

// An omitted body leaves the stream unset, which the transport sends as a body of zero bytes. The
// timeout is in seconds; the transport multiplies it by 1000.
std::unique_ptr<HTTPTransport> Transport(const std::string& url,
                                         std::vector<std::string> body = {}) {
  std::unique_ptr<HTTPTransport> transport = HTTPTransport::Create();
  transport->SetURL(url);
  transport->SetTimeout(10);
  if (!body.empty())
    transport->SetBodyStream(std::make_unique<PiecesStream>(std::move(body)));
  return transport;
}

std::unique_ptr<test_http::HttpServer> TlsServer() {
  test_http::ServerOptions options;
  options.tls = true;
  return test_http::HttpServer::Start(options);
}

// Keeps the order and spelling of the recorded request, so a test can pin down the whole header
// list and notice an extra one.
std::vector<std::string> HeaderNames(const test_http::Request& request) {
  std::vector<std::string> names;
  for (const auto& [name, value] : request.headers) names.push_back(name);
  return names;
}

TEST(HttpTransportTest, UserAgentCarriesNoModuleVersions) {
  LogCapture capture;
  // Version parts are appended only when the module files yield version information, so here the
  // fixed part stands alone.
  EXPECT_EQ(UserAgent(), "Faultwell/0.8.0 WinHTTP");
  // Files without version information are not worth a warning.
  EXPECT_EQ(capture.Take(), "");
}

TEST(HttpTransportTest, BodyWithoutLengthGoesOutChunked) {
  auto server = TlsServer();
  test_http::Response response;
  response.body = "answer";
  server->Enqueue(response);
  auto transport =
      Transport(server->BaseUrl() + "/crash/report?product=x#fragment",
                {"first", std::string(43, 'b'), "last"});
  transport->SetHeader("Content-Type", "application/octet-stream");
  // The response has to replace this text; appending to it would give "staleanswer".
  std::string body = "stale";
  EXPECT_TRUE(transport->ExecuteSynchronously(&body));
  EXPECT_EQ(body, "answer");
  std::vector<test_http::Request> requests = server->Requests();
  ASSERT_EQ(requests.size(), 1u);
  const test_http::Request& r = requests[0];
  EXPECT_EQ(r.method, "POST");
  EXPECT_EQ(r.target, "/crash/report?product=x");
  EXPECT_EQ(r.body, "first" + std::string(43, 'b') + "last");
  // No Content-Length was set, so the transport picks chunked framing, and the two headers must
  // not appear together.
  EXPECT_EQ(r.Header("Transfer-Encoding"), "chunked");
  EXPECT_EQ(r.Header("Content-Length"), std::nullopt);
  EXPECT_EQ(r.Header("User-Agent"), "Faultwell/0.8.0 WinHTTP");
  EXPECT_EQ(r.Header("Content-Type"), "application/octet-stream");
}

TEST(HttpTransportTest, ChunkFramingOnTheWire) {
  // The raw socket keeps the chunk framing, which a parsing server would strip from the body.
  platform_testing::OneShotServer server(
      "HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n");
  auto transport =
      Transport("http://127.0.0.1:" + std::to_string(server.port()) + "/p",
                {std::string(43, 'x'), "abc"});
  EXPECT_TRUE(transport->ExecuteSynchronously(nullptr));
  const std::string received = server.Received();
  const size_t body = received.find("\r\n\r\n") + 4;
  // Each stream read becomes one chunk. 43 is 0x2b, so the first size line is "2b"; the final read
  // of 0 bytes writes the closing "0" chunk.
  EXPECT_EQ(received.substr(body),
            "2b\r\n" + std::string(43, 'x') + "\r\n3\r\nabc\r\n0\r\n\r\n");
}

TEST(HttpTransportTest, EmptyChunkedBodyIsTheLastChunkAlone) {
  platform_testing::OneShotServer server(
      "HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n");
  // With no stream the first read already counts as 0 bytes, so the loop writes the closing chunk
  // and stops.
  auto transport =
      Transport("http://127.0.0.1:" + std::to_string(server.port()) + "/");
  EXPECT_TRUE(transport->ExecuteSynchronously(nullptr));
  const std::string received = server.Received();
  EXPECT_EQ(received.substr(received.find("\r\n\r\n") + 4), "0\r\n\r\n");
}

TEST(HttpTransportTest, ContentLengthInAnyCaseBecomesTheBodyLength) {
  for (const char* name :
       {"Content-Length", "content-length", "CONTENT-LENGTH"}) {
    SCOPED_TRACE(name);
    auto server = TlsServer();
    auto transport = Transport(server->BaseUrl() + "/up", {"hello", " world"});
    // 11 is 5 bytes of "hello" plus 6 of " world"; the length has to match what the stream
    // delivers.
    transport->SetHeader(name, "11");
    EXPECT_TRUE(transport->ExecuteSynchronously(nullptr));
    std::vector<test_http::Request> requests = server->Requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].body, "hello world");
    EXPECT_EQ(requests[0].Header("Transfer-Encoding"), std::nullopt);
    EXPECT_EQ(requests[0].Header("Content-Length"), "11");
    // The caller's header is dropped and its number handed to the send call, so a single
    // Content-Length arrives in this spelling whatever name was set.
    EXPECT_THAT(HeaderNames(requests[0]),
                ElementsAre("Host", "User-Agent", "Content-Length"));
  }
}

TEST(HttpTransportTest, ContentLengthValues) {
  struct Case {
    const char* value;
    bool chunked;
  };
  // A refused value does not fail the request; it only switches the body to chunked.
  // 18446744073709551616 is 2 to the power 64, one more than 64 bits can hold.
  const Case cases[] = {
      {"5", false},
      {"+5", false},
      {"-5", true},
      {" 5", true},
      {"5x", true},
      {"", true},
      {"18446744073709551616", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value);
    auto server = TlsServer();
    auto transport = Transport(server->BaseUrl() + "/", {"hello"});
    transport->SetHeader("Content-Length", c.value);
    EXPECT_TRUE(transport->ExecuteSynchronously(nullptr));
    std::vector<test_http::Request> requests = server->Requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].body, "hello");
    EXPECT_EQ(requests[0].Header("Transfer-Encoding").has_value(), c.chunked);
  }
}

TEST(HttpTransportTest, StatusRule) {
  struct Case {
    int status;
    bool ok;
  };
  // Only 200 to 203 count as success, so 203 and 204 sit on either side of the upper limit. 299
  // shows that the rest of the 2xx range is refused too.
  for (const Case& c :
       {Case{200, true}, Case{201, true}, Case{203, true}, Case{204, false},
        Case{199 + 100, false}, Case{404, false}, Case{500, false}}) {
    SCOPED_TRACE(c.status);
    auto server = TlsServer();
    test_http::Response response;
    response.status = c.status;
    // A 204 answer carries no body in HTTP.
    response.body = c.status == 204 ? "" : "b";
    server->Enqueue(response);
    auto transport = Transport(server->BaseUrl() + "/");
    LogCapture capture;
    std::string body;
    EXPECT_EQ(transport->ExecuteSynchronously(&body), c.ok);
    const std::string logged = capture.Take();
    if (c.ok) {
      EXPECT_EQ(logged, "");
      EXPECT_EQ(body, "b");
    } else {
      EXPECT_THAT(logged, HasSubstr(":ERROR http_transport_win.cc:"));
      EXPECT_THAT(logged, HasSubstr("] HTTP status " +
                                    std::to_string(c.status) + "\n"));
    }
  }
}

TEST(HttpTransportTest, LongResponseBodyIsReadWhole) {
  auto server = TlsServer();
  test_http::Response response;
  response.body = std::string(100000, 'r');
  // The 7000-byte server chunks do not line up with the transport's 4096-byte reads, and 100000
  // bytes take at least 25 such reads, so the pieces must be joined in order.
  response.chunk_size = 7000;
  server->Enqueue(response);
  auto transport = Transport(server->BaseUrl() + "/");
  std::string body;
  EXPECT_TRUE(transport->ExecuteSynchronously(&body));
  EXPECT_EQ(body, response.body);
}

TEST(HttpTransportTest, FailuresNameTheCallThatFailed) {
  auto good = TlsServer();
  test_http::ServerOptions expired_options;
  expired_options.tls = true;
  expired_options.cert = test_http::CertKind::kExpired;
  auto expired = test_http::HttpServer::Start(expired_options);
  test_http::Response cut;
  cut.body = std::string(1000, 'c');
  cut.cut_after_body_bytes = 10;
  // The header case fails before anything is sent, so this answer is still queued when the "body
  // cut off" case reaches the same server.
  good->Enqueue(cut);

  struct Case {
    const char* name;
    std::string url;
    std::pair<std::string, std::string> header;
    // Starts with the "] " that closes the log prefix, so the call name must be the first thing in
    // the message.
    std::string logged;
  };
  const Case cases[] = {
      {"unknown scheme",
       "ftp://127.0.0.1/x",
       {},
       "] WinHttpCrackUrl: The URL does not use a recognized protocol "
       "(0x2ee6)\n"},
      {"header with a line break",
       good->BaseUrl() + "/",
       {"X-Evil", "a\r\nInjected: 1"},
       "] WinHttpAddRequestHeaders: The supplied header is invalid (0x2f79)\n"},
      {"expired certificate",
       expired->BaseUrl() + "/",
       {},
       "] WinHttpSendRequest: A security error occurred (0x2f8f)\n"},
      {"body cut off",
       good->BaseUrl() + "/",
       {},
       "] WinHttpReadData: The connection with the server was terminated "
       "abnormally "
       "(0x2efe)\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto transport = Transport(c.url);
    if (!c.header.first.empty())
      transport->SetHeader(c.header.first, c.header.second);
    LogCapture capture;
    std::string body;
    EXPECT_FALSE(transport->ExecuteSynchronously(&body));
    EXPECT_THAT(capture.Take(), HasSubstr(c.logged));
  }
  // The refused header never left the process.
  for (const test_http::Request& r : good->Requests()) {
    EXPECT_EQ(r.Header("Injected"), std::nullopt);
  }
  // The certificate is refused during the TLS handshake, before any HTTP request is written.
  EXPECT_EQ(expired->RequestCount(), 0u);
}

TEST(HttpTransportTest, FailingBodyStreamEndsTheRequestSilently) {
  auto server = TlsServer();
  auto transport = Transport(server->BaseUrl() + "/");
  // The first read sends "part" as a chunk and the second returns -1, so the transport gives up
  // without writing the closing chunk.
  transport->SetBodyStream(
      std::make_unique<PiecesStream>(std::vector<std::string>{"part"},
                                     /*fail_at_end=*/true));
  LogCapture capture;
  EXPECT_FALSE(transport->ExecuteSynchronously(nullptr));
  // The transport logs its own failed calls but adds nothing for a stream that reports an error.
  EXPECT_EQ(capture.Take(), "");
}

TEST(HttpTransportTest, MessageWithoutAText) {
  // 424242 is 0x67932. When no text exists for a code, the message holds two numbers: first the
  // lookup's own error, then the code that was asked about.
  EXPECT_EQ(WinHttpMessage("WinHttpConnect", 424242),
            "WinHttpConnect: error 0x13d while retrieving error 0x67932");
  EXPECT_EQ(WinHttpMessage("WinHttpOpen", platform::kHttpTimeout),
            "WinHttpOpen: The operation timed out (0x2ee2)");
}

}  // namespace
}  // namespace faultwell
