/*
 * Runs the client calls of platform/inet.h against local test HTTP servers and checks both ends:
 * what the server recorded and what the caller got back. Many tests queue a Response, run
 * Exchange() and compare its Outcome; those about handle state, partial reads or blocked calls
 * make the calls themselves. The order of calls matters: session, connect, request, headers and
 * options, send, then status, body and raw headers. A failing call leaves its code in LastError(),
 * so tests read it before making another call. The InetTest fixture gives each of its tests a
 * direct session, while the proxy test opens its own.
 */
#include "platform/inet.h"

#include <atomic>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "absl/strings/ascii.h"
#include "absl/strings/escaping.h"
#include "absl/strings/match.h"
#include "absl/strings/str_cat.h"
#include "absl/strings/str_split.h"
#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "tests/http_server/http_server.h"

namespace platform {
namespace inet {
namespace {

using test_http::CertKind;
using test_http::HttpServer;
using test_http::Response;
using test_http::ServerOptions;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

// Given to OpenSession, and expected unchanged as the User-Agent value on the wire.
constexpr char kAgent[] = "Inet Test Agent";

// A failed start is recorded but null is still returned, because gtest's ASSERT macros work only
// in functions returning void. Tests that count requests or connections per case call this once
// per case.
std::unique_ptr<HttpServer> StartServer(bool tls = false,
                                        CertKind cert = CertKind::kValid) {
  ServerOptions options;
  options.tls = tls;
  options.cert = cert;
  auto server = HttpServer::Start(options);
  EXPECT_NE(server, nullptr);
  return server;
}

// Closes a handle when the test leaves its scope.
struct Closer {
  // Null when the opening call failed; the destructor then leaves it alone. Closers in one scope
  // run in reverse order of declaration, so a request declared after its connect handle is closed
  // first.
  Handle h;
  ~Closer() {
    if (h != nullptr) CloseHandle(h);
  }
};

// Filled step by step, so a failure keeps what came before it: a failed read still leaves the
// status and the bytes already received. On success error stays 0 and step stays empty.
struct Outcome {
  bool ok = false;
  uint32_t error = 0;  // LastError() of the failing call
  std::string step;    // which call failed
  int status = 0;
  std::string body;
  std::vector<std::string> lines;
};

// The defaults describe a plain GET of "/" on the loopback address; a test sets the port and
// whatever else it is about.
struct Call {
  std::string host = "127.0.0.1";
  int port = 0;
  const char* verb = "GET";
  std::string object = "/";
  // Whole header lines, each ended by CR LF, handed over as one block. When empty,
  // AddRequestHeaders is not called.
  std::string headers;
  std::string body;
  bool hand_over_body = false;  // the owning SendRequest instead of the copy
  bool secure = false;
  bool decoding = false;
  uint32_t receive_timeout_ms = 0;  // 0: keep the default
  // Size of the buffer given to each ReadFile, which decides how many reads a body takes.
  uint32_t read_size = 65536;
};

// A named object, because the test of handed-over bodies loops over pointers and needs an address
// to take.
const std::string kEmptyBody;

// Walks NUL-ended strings until it meets an empty one: "A\0B\0\0" gives "A" and "B". The buffer
// must end in that extra NUL, or the walk would run past it.
std::vector<std::string> SplitRawHeaders(const char* buf) {
  std::vector<std::string> lines;
  for (const char* p = buf; *p != '\0'; p += std::strlen(p) + 1)
    lines.emplace_back(p);
  return lines;
}

// One whole exchange on `session`, as the network backend performs it.
Outcome Exchange(Handle session, const Call& call) {
  Outcome out;
  // LastError() is read here, before the return destroys the Closers, whose CloseHandle calls
  // could change it. The result is a copy of `out` with all that was gathered so far.
  auto fail = [&out](const char* step) {
    out.error = LastError();
    out.step = step;
    return out;
  };
  // Declared before the request so that it is closed after it. A port where nobody listens does
  // not fail here but at the send, as NothingListeningCannotConnect checks.
  Closer connect{
      Connect(session, call.host.c_str(), call.port, kServiceHttp, 0)};
  if (connect.h == nullptr) return fail("connect");
  uint32_t flags =
      kFlagReload | kFlagNoCacheWrite | kFlagKeepConnection | kFlagNoUi;
  if (call.secure) flags |= kFlagSecure;
  Closer request{OpenRequest(connect.h, call.verb, call.object.c_str(), flags)};
  if (request.h == nullptr) return fail("open");
  // Headers and options have to be in place before SendRequest, which puts the request on the
  // wire.
  if (!call.headers.empty() &&
      !AddRequestHeaders(request.h, call.headers.data(), call.headers.size(),
                         kAddRequestFlagAdd)) {
    return fail("headers");
  }
  if (call.decoding && !SetOption(request.h, kOptionHttpDecoding, 1))
    return fail("option");
  if (call.receive_timeout_ms != 0 &&
      !SetOption(request.h, kOptionReceiveTimeout, call.receive_timeout_ms)) {
    return fail("option");
  }
  // The temporary string selects the overload that takes ownership. It is a copy because `call` is
  // const and the caller may use it again, as the reuse test does in its loop.
  const bool sent =
      call.hand_over_body
          ? SendRequest(request.h, std::string(call.body))
          : SendRequest(request.h, call.body.data(), call.body.size());
  if (!sent) return fail("send");
  uint32_t status = 0;
  // Goes in as the room available; with kQueryFlagNumber the status comes back as a 4-byte integer
  // instead of text.
  uint32_t len = sizeof status;
  if (!QueryInfo(request.h, kQueryStatusCode | kQueryFlagNumber, &status,
                 &len)) {
    return fail("status");
  }
  out.status = static_cast<int>(status);
  std::vector<char> buf(call.read_size);
  // A successful read of zero bytes marks the end of the body, while a false return is a failure.
  // Reading up to that zero also lets the connection be used again; see
  // UnreadDataClosesTheConnection.
  for (;;) {
    uint32_t n = 0;
    if (!ReadFile(request.h, buf.data(), buf.size(), &n)) return fail("read");
    if (n == 0) break;
    out.body.append(buf.data(), n);
  }
  // Asks for the size first: with no buffer the query has to fail with kErrorInsufficientBuffer
  // and leave the needed size in `len`. Success or another error here counts as a failed exchange,
  // which is where the fault hook test ends up.
  len = 0;
  if (QueryInfo(request.h, kQueryRawHeaders, nullptr, &len) ||
      LastError() != kErrorInsufficientBuffer) {
    return fail("headers-size");
  }
  std::vector<char> raw(len);
  if (!QueryInfo(request.h, kQueryRawHeaders, raw.data(), &len))
    return fail("headers-read");
  out.lines = SplitRawHeaders(raw.data());
  // Set only after the last step, so `ok` means that the status, the whole body and the header
  // lines were all obtained.
  out.ok = true;
  return out;
}

class InetTest : public ::testing::Test {
 protected:
  // A fatal failure here skips the test body, but gtest still runs TearDown, which then passes a
  // null handle; CloseHandle reports that as an error.
  void SetUp() override {
    session_ = OpenSession(kAgent, kOpenTypeDirect, 0);
    ASSERT_NE(session_, nullptr);
  }
  void TearDown() override { CloseHandle(session_); }
  Handle session_ = nullptr;
};

// A set drops order and repeats, so it suits checks of which headers are present.
// RequestHeadersKeepOrderAndRepeat compares the list itself.
std::set<std::string> HeaderNames(const test_http::Request& req) {
  std::set<std::string> names;
  for (const auto& h : req.headers) names.insert(h.first);
  return names;
}

// Only the listed headers reach the wire, with the object verbatim.
TEST_F(InetTest, SendsOnlyItsOwnHeadersAndTheObjectVerbatim) {
  struct Case {
    const char* name;
    const char* verb;
    const char* object;
    std::string body;
    bool decoding;
    // The complete set, compared for equality: a header that the client adds on its own fails the
    // case just as a missing one does.
    std::set<std::string> headers;
  };
  // An empty POST still announces its length, while GET and DELETE without a body do not. The
  // object with "%20" and "#frag" has to arrive without being decoded, encoded again or shortened.
  const Case cases[] = {
      {"post",
       "POST",
       "/log?fastpath=true",
       std::string(1024, 'x'),
       false,
       {"Host", "User-Agent", "Content-Length", "X-Test"}},
      {"post-empty",
       "POST",
       "/p",
       "",
       false,
       {"Host", "User-Agent", "Content-Length", "X-Test"}},
      {"get",
       "GET",
       "/a%20b?q=1#frag",
       "",
       false,
       {"Host", "User-Agent", "X-Test"}},
      {"get-decoding",
       "GET",
       "/",
       "",
       true,
       {"Host", "User-Agent", "Accept-Encoding", "X-Test"}},
      {"put",
       "PUT",
       "/x",
       "data",
       false,
       {"Host", "User-Agent", "Content-Length", "X-Test"}},
      {"delete", "DELETE", "/x", "", false, {"Host", "User-Agent", "X-Test"}},
  };
  auto server = StartServer();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Call call;
    call.port = server->port();
    call.verb = c.verb;
    call.object = c.object;
    call.body = c.body;
    call.decoding = c.decoding;
    call.headers = "X-Test: one two\r\n";
    Outcome out = Exchange(session_, call);
    ASSERT_TRUE(out.ok) << out.step << " " << out.error;
    // One server takes all cases; the exchange has already finished, so the last recorded request
    // is the one from this case.
    test_http::Request req = server->Requests().back();
    EXPECT_EQ(req.method, c.verb);
    EXPECT_EQ(req.target, c.object);
    EXPECT_EQ(req.version, "HTTP/1.1");
    EXPECT_EQ(HeaderNames(req), c.headers);
    EXPECT_EQ(req.body, c.body);
    EXPECT_EQ(req.Header("User-Agent"), kAgent);
    EXPECT_EQ(req.Header("X-Test"), "one two");
    if (c.decoding) {
      EXPECT_EQ(req.Header("Accept-Encoding"), "gzip, deflate");
    }
    // The length is that of the body in bytes: "1024" for the first case, "0" for the empty POST
    // and "4" for the PUT.
    if (c.headers.count("Content-Length")) {
      EXPECT_EQ(req.Header("Content-Length"), absl::StrCat(c.body.size()));
    }
  }
}

// Repeated names are not merged: both Cookie lines arrive as separate entries with Accept still
// between them, and a header without a value is sent with an empty one.
TEST_F(InetTest, RequestHeadersKeepOrderAndRepeat) {
  auto server = StartServer();
  Call call;
  call.port = server->port();
  call.headers =
      "Cookie: flush\r\nAccept: text/plain\r\nCookie: a=b\r\nX-Empty:\r\n";
  ASSERT_TRUE(Exchange(session_, call).ok);
  test_http::Request req = server->Requests().back();
  std::vector<std::pair<std::string, std::string>> own;
  for (const auto& h : req.headers) {
    // Leaves out the two headers that the client supplies itself, wherever they stand among the
    // others.
    if (h.first != "Host" && h.first != "User-Agent") own.push_back(h);
  }
  EXPECT_THAT(own, ElementsAre(std::make_pair("Cookie", "flush"),
                               std::make_pair("Accept", "text/plain"),
                               std::make_pair("Cookie", "a=b"),
                               std::make_pair("X-Empty", "")));
}

// A block is accepted or refused as a whole. After a refusal the request has to remain usable and
// carry nothing from the block.
TEST_F(InetTest, RefusesHeaderBlocksThatCouldSplitTheRequest) {
  const char* blocks[] = {
      "X-A: one\nInjected: yes\r\n",  // bare LF inside the block
      "X-A: one\rInjected: yes\r\n",  // bare CR
      "X-A: a\x01b\r\n",              // other control byte
      "X A: v\r\n",                   // space in the name
      "NoColon\r\n",                  // not a header
      ": empty-name\r\n",
      "X-Good: fine\r\nX-Bad: \x7f\r\n",  // one bad line spoils the block
  };
  auto server = StartServer();
  for (const char* block : blocks) {
    SCOPED_TRACE(absl::CEscape(block));
    Closer connect{
        Connect(session_, "127.0.0.1", server->port(), kServiceHttp, 0)};
    Closer request{OpenRequest(connect.h, "GET", "/", 0)};
    ASSERT_NE(request.h, nullptr);
    // The length -1 goes with a NUL-ended block, in place of an explicit size.
    EXPECT_FALSE(AddRequestHeaders(request.h, block, -1, kAddRequestFlagAdd));
    EXPECT_EQ(LastError(), kErrorInvalidHeader);
    // Sending after the refusal shows what was kept: just the client's own two headers, so even
    // the well-formed X-Good line of the last block is gone.
    ASSERT_TRUE(SendRequest(request.h, nullptr, 0));
    EXPECT_EQ(HeaderNames(server->Requests().back()),
              (std::set<std::string>{"Host", "User-Agent"}));
  }
}

// What the server answers reaches the caller as it is: status, body and
// header lines; encodings decoded only when asked.
TEST_F(InetTest, ResponsesArriveAsAnswered) {
  // Larger than the 65536-byte read buffer of Exchange, so the body takes several reads to
  // collect.
  const std::string big(300000, 'b');
  struct Case {
    const char* name;
    Response response;
    bool decoding;
    int status;
    std::string body;
  };
  auto make = [](int status, std::string body) {
    Response r;
    r.status = status;
    r.body = std::move(body);
    return r;
  };
  // With 7000-byte chunks the 300000 bytes make 42 full chunks and a last one of 6000, none of
  // which lines up with the reads.
  Response chunked = make(200, big);
  chunked.chunk_size = 7000;
  Response gzip = make(200, big);
  gzip.encoding = test_http::Encoding::kGzip;
  Response deflate = make(200, "deflated text");
  deflate.encoding = test_http::Encoding::kDeflate;
  Response cont = make(200, "after continue");
  cont.send_continue = true;
  Response redirect = make(302, "moved");
  redirect.headers = {{"Location", "/elsewhere"}};
  Response close_delimited = make(200, "until close");
  close_delimited.close_delimited = true;
  // The same gzip response appears twice: with decoding the caller gets the 300000 bytes, without
  // it the encoded bytes exactly as sent. A 404 or 302 is an ordinary answer here, not a failed
  // call.
  const Case cases[] = {
      {"content-length", make(200, "hello"), false, 200, "hello"},
      {"206", make(206, "part"), false, 206, "part"},
      {"204", make(204, ""), false, 204, ""},
      {"404-with-body", make(404, "missing"), false, 404, "missing"},
      {"chunked", chunked, false, 200, big},
      {"gzip-decoded", gzip, true, 200, big},
      {"gzip-raw", gzip, false, 200, test_http::GzipEncode(big)},
      {"deflate-decoded", deflate, true, 200, "deflated text"},
      {"100-continue-skipped", cont, false, 200, "after continue"},
      {"redirect-not-followed", redirect, false, 302, "moved"},
      {"close-delimited", close_delimited, false, 200, "until close"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A new server for each case makes the request count below start from zero; a count of one
    // then shows that the redirect was not followed.
    auto server = StartServer();
    server->Enqueue(c.response);
    Call call;
    call.port = server->port();
    call.decoding = c.decoding;
    Outcome out = Exchange(session_, call);
    ASSERT_TRUE(out.ok) << out.step << " " << out.error;
    EXPECT_EQ(out.status, c.status);
    EXPECT_EQ(out.body, c.body);
    // Must stop the test when there are no lines, since lines[0] is read next.
    ASSERT_FALSE(out.lines.empty());
    EXPECT_TRUE(
        absl::StartsWith(out.lines[0], absl::StrCat("HTTP/1.1 ", c.status)))
        << out.lines[0];
    EXPECT_EQ(server->RequestCount(), 1u);
  }
}

TEST_F(InetTest, FailuresMapToInternetErrors) {
  struct Case {
    const char* name;
    Response response;
    bool decoding;
    // The call expected to fail: "send" when no usable response head arrives, "read" when the head
    // was good and the trouble lies in the body.
    const char* step;
    uint32_t error;
    std::string body_before;  // for failures during the read
  };
  Response reset;
  reset.reset = true;
  Response garbage;
  garbage.raw = "garbage\r\n\r\n";
  // Of 5000 announced bytes 1000 arrive. The caller is to receive those 1000 before the read
  // fails.
  Response cut;
  cut.body = std::string(5000, 'c');
  cut.cut_after_body_bytes = 1000;
  // Announces 500 bytes, sends 5 and closes. Without the failure the caller would take "short" for
  // the whole body.
  Response lying;
  lying.body = "short";
  lying.content_length = 500;
  lying.close_connection = true;
  // Labelled gzip but not encoded, so the send succeeds and the decoder fails at the first read
  // without giving out bytes.
  Response bad_gzip;
  bad_gzip.headers = {{"Content-Encoding", "gzip"}};
  bad_gzip.body = "this is not gzip at all";
  Response stall;
  stall.stall_before_headers_ms = -1;
  const Case cases[] = {
      {"reset", reset, false, "send", kErrorConnectionReset, ""},
      {"bad-status-line", garbage, false, "send", kErrorInvalidServerResponse,
       ""},
      {"cut-mid-body", cut, false, "read", kErrorConnectionAborted,
       std::string(1000, 'c')},
      {"short-body", lying, false, "read", kErrorConnectionAborted, "short"},
      {"undecodable", bad_gzip, true, "read", kErrorDecodingFailed, ""},
      {"stalled", stall, false, "send", kErrorTimeout, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto server = StartServer();
    server->Enqueue(c.response);
    Closer connect{
        Connect(session_, "127.0.0.1", server->port(), kServiceHttp, 0)};
    Closer request{OpenRequest(connect.h, "GET", "/", 0)};
    ASSERT_NE(request.h, nullptr);
    if (c.decoding) {
      ASSERT_TRUE(SetOption(request.h, kOptionHttpDecoding, 1));
    }
    // Only the stalled server is meant to run into the time-out; a slow
    // machine must not turn the other failures into one.
    if (c.error == kErrorTimeout) {
      ASSERT_TRUE(SetOption(request.h, kOptionReceiveTimeout, 300));
    }
    bool sent = SendRequest(request.h, nullptr, 0);
    // For these cases the failure of the send is the whole result; there is no body to read.
    if (std::string(c.step) == "send") {
      EXPECT_FALSE(sent);
      EXPECT_EQ(LastError(), c.error);
      continue;
    }
    ASSERT_TRUE(sent) << LastError();
    std::string body;
    char buf[100000];
    uint32_t n = 0;
    bool ok;
    // Ends on a failure or on a zero count, and `ok` tells them apart: had the body been taken as
    // complete, `ok` would be true and the check below would fail.
    while ((ok = ReadFile(request.h, buf, sizeof buf, &n)) && n > 0)
      body.append(buf, n);
    EXPECT_FALSE(ok);
    EXPECT_EQ(LastError(), c.error);
    EXPECT_EQ(body, c.body_before);
  }
}

TEST_F(InetTest, NothingListeningCannotConnect) {
  int port;
  {
    // The inner block destroys the server, leaving a port number that was valid a moment ago and
    // on which it no longer listens.
    auto server = StartServer();
    port = server->port();
  }
  Call call;
  call.port = port;
  Outcome out = Exchange(session_, call);
  EXPECT_EQ(out.step, "send");
  EXPECT_EQ(out.error, kErrorCannotConnect);
}

// Each defect has an error code of its own, and the exchange must fail with it whichever of the
// two host names is used.
TEST_F(InetTest, CertificatesAreVerified) {
  struct Case {
    const char* name;
    CertKind cert;
    bool ok;
    uint32_t error;
  };
  const Case cases[] = {
      {"valid", CertKind::kValid, true, 0},
      {"expired", CertKind::kExpired, false, kErrorSecCertDateInvalid},
      {"wrong-name", CertKind::kWrongName, false, kErrorSecCertCnInvalid},
      {"unknown-issuer", CertKind::kUnknownIssuer, false, kErrorInvalidCa},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto server = StartServer(true, c.cert);
    server->Enqueue(Response{200, "", {}, "secret"});
    // A bad certificate is tried under both names. The valid one is tried as "localhost" only,
    // since the single queued answer is used up by then.
    for (const char* host : {"localhost", "127.0.0.1"}) {
      Call call;
      call.host = host;
      call.port = server->port();
      call.secure = true;
      Outcome out = Exchange(session_, call);
      EXPECT_EQ(out.ok, c.ok) << host << " " << out.step << " " << out.error;
      EXPECT_EQ(out.error, c.error) << host;
      if (c.ok) {
        EXPECT_EQ(out.body, "secret");
        break;
      }
    }
  }
}

// The two halves cross flag and server: the scheme follows kFlagSecure, not what the port turns
// out to speak.
TEST_F(InetTest, SecureFlagDecidesTheScheme) {
  auto plain = StartServer();
  Call call;
  call.port = plain->port();
  call.secure = true;
  Outcome out = Exchange(session_, call);
  EXPECT_EQ(out.step, "send");
  EXPECT_EQ(out.error, kErrorSecureChannelError);

  // The other way round, plain HTTP to a TLS port. Zero handshakes show that the client did not
  // switch to TLS by itself.
  auto tls = StartServer(true);
  call.port = tls->port();
  call.host = "localhost";
  call.secure = false;
  out = Exchange(session_, call);
  EXPECT_FALSE(out.ok);
  EXPECT_EQ(tls->Handshakes(), 0);
}

TEST_F(InetTest, FinishedRequestsLeaveTheirConnectionForTheNext) {
  for (bool tls : {false, true}) {
    SCOPED_TRACE(tls ? "https" : "http");
    auto server = StartServer(tls);
    Call call;
    call.host = tls ? "localhost" : "127.0.0.1";
    call.port = server->port();
    call.secure = tls;
    call.verb = "POST";
    call.body = "payload";
    // Each exchange opens and closes its own connect handle too.
    for (int i = 0; i < 5; ++i) ASSERT_TRUE(Exchange(session_, call).ok);
    // Five exchanges over one connection: it outlives the request and connect handles that used
    // it. With TLS this also means a single handshake.
    EXPECT_EQ(server->Connections(), 1);
    if (tls) {
      EXPECT_EQ(server->Handshakes(), 1);
    }
  }
}

TEST_F(InetTest, UnreadDataClosesTheConnection) {
  auto server = StartServer();
  Response slow;
  // The server sends 10 of 100000 bytes and then stalls, so the response is still unfinished when
  // the request is closed.
  slow.body = std::string(100000, 's');
  slow.cut_after_body_bytes = 10;
  slow.stall_mid_body_ms = -1;
  server->Enqueue(slow);
  {
    // Both handles close at the end of this block with the body unread. Reusing that connection
    // would mix the rest of the old body into the next response, hence the two connections
    // expected below.
    Closer connect{
        Connect(session_, "127.0.0.1", server->port(), kServiceHttp, 0)};
    Closer request{OpenRequest(connect.h, "GET", "/", 0)};
    ASSERT_TRUE(SendRequest(request.h, nullptr, 0));
  }
  Call call;
  call.port = server->port();
  ASSERT_TRUE(Exchange(session_, call).ok);
  EXPECT_EQ(server->Connections(), 2);
}

TEST_F(InetTest, OverlappingRequestsUseConnectionsOfTheirOwn) {
  auto server = StartServer();
  Closer connect{
      Connect(session_, "127.0.0.1", server->port(), kServiceHttp, 0)};
  // Both requests are under way at once, so round one needs two connections. The second round
  // finds both free again, which keeps the total at 2 instead of 4.
  for (int round = 0; round < 2; ++round) {
    Closer first{OpenRequest(connect.h, "GET", "/1", 0)};
    Closer second{OpenRequest(connect.h, "GET", "/2", 0)};
    ASSERT_TRUE(SendRequest(first.h, nullptr, 0));
    ASSERT_TRUE(SendRequest(second.h, nullptr, 0));
    char buf[16];
    // Starts at 1 just to enter the loop; reading on to the zero count finishes the response and
    // frees its connection.
    uint32_t n = 1;
    while (n != 0) ASSERT_TRUE(ReadFile(first.h, buf, sizeof buf, &n));
    n = 1;
    while (n != 0) ASSERT_TRUE(ReadFile(second.h, buf, sizeof buf, &n));
  }
  EXPECT_EQ(server->Connections(), 2);
}

// The body handed over goes out as the copied one does: whole, with its
// length, also when it is empty.
TEST_F(InetTest, HandedOverBodiesGoOutAsCopiedOnes) {
  // The letters repeat every 23 bytes, which does not divide power-of-two block sizes: 4096 bytes
  // further on they are shifted by 4096 % 23 = 2, so a block sent twice in place of another shows
  // up.
  std::string big;
  for (int i = 0; i < 3000000; ++i)
    big.push_back(static_cast<char>('a' + i % 23));
  auto server = StartServer();
  // The cast gives both pointers the type const std::string*, without which the braced list has no
  // common element type.
  for (const std::string* body : {static_cast<const std::string*>(&big),
                                   &kEmptyBody}) {
    for (bool hand_over : {false, true}) {
      SCOPED_TRACE(absl::StrCat(body->size(), " bytes, handed over ",
                                hand_over));
      Call call;
      call.port = server->port();
      call.verb = "POST";
      call.body = *body;
      call.hand_over_body = hand_over;
      Outcome out = Exchange(session_, call);
      ASSERT_TRUE(out.ok) << out.step << " " << out.error;
      test_http::Request req = server->Requests().back();
      EXPECT_EQ(req.Header("Content-Length"), absl::StrCat(body->size()));
      // Compared inside EXPECT_TRUE so that a mismatch prints the size and not three million
      // characters.
      EXPECT_TRUE(req.body == *body) << req.body.size();
    }
  }
}

TEST_F(InetTest, LargeBodiesArriveWholeWhateverTheReadSize) {
  std::string big;
  for (int i = 0; i < 3000000; ++i)
    big.push_back(static_cast<char>('a' + i % 23));
  auto server = StartServer();
  // The handler holds `big` by reference; `big` is declared before the server and so outlives it.
  server->SetHandler([&big](const test_http::Request&) {
    return Response{200, "", {}, big};
  });
  // The 3000000 bytes take 1465 reads of 2048 bytes, 3 reads of 1048576, or a single read with
  // room to spare, each time followed by the empty one that ends the body.
  for (uint32_t read_size : {2048u, 1048576u, 5000000u}) {
    SCOPED_TRACE(read_size);
    Call call;
    call.port = server->port();
    call.read_size = read_size;
    Outcome out = Exchange(session_, call);
    ASSERT_TRUE(out.ok) << out.step << " " << out.error;
    EXPECT_EQ(out.body.size(), big.size());
    EXPECT_TRUE(out.body == big);
  }
}

// A small encoded body can decode to far more than the body buffer holds:
// the transfer waits for the reader instead of losing or hoarding data.
TEST_F(InetTest, HighlyCompressedBodiesArriveWhole) {
  // 12582912 zero bytes shrink to very little under gzip. The one 'x' lets the comparison notice
  // data that was moved, which zeros alone would hide.
  std::string zeros(12 << 20, '\0');
  zeros[12345] = 'x';
  auto server = StartServer();
  Response r;
  r.body = zeros;
  r.encoding = test_http::Encoding::kGzip;
  server->Enqueue(r);
  Call call;
  call.port = server->port();
  call.decoding = true;
  // Small reads keep the reader far behind the decoder: 6144 of them are needed for the whole
  // body.
  call.read_size = 2048;
  Outcome out = Exchange(session_, call);
  ASSERT_TRUE(out.ok) << out.step << " " << out.error;
  EXPECT_EQ(out.body.size(), zeros.size());
  EXPECT_TRUE(out.body == zeros);
}

// A read fills the caller's buffer unless the body ends first.
TEST_F(InetTest, ReadsFillTheBuffer) {
  auto server = StartServer();
  Response r;
  // Sent in 100-byte chunks, so one 4096-byte read has to gather data from more than 40 of them.
  r.body = std::string(10000, 'r');
  r.chunk_size = 100;
  server->Enqueue(r);
  Closer connect{
      Connect(session_, "127.0.0.1", server->port(), kServiceHttp, 0)};
  Closer request{OpenRequest(connect.h, "GET", "/", 0)};
  ASSERT_TRUE(SendRequest(request.h, nullptr, 0));
  std::vector<uint32_t> counts;
  char buf[4096];
  uint32_t n;
  do {
    ASSERT_TRUE(ReadFile(request.h, buf, sizeof buf, &n));
    counts.push_back(n);
  } while (n != 0);
  // Two full reads make 8192 bytes, the third returns the remaining 1808, and the zero marks the
  // end.
  EXPECT_THAT(counts, ElementsAre(4096u, 4096u, 1808u, 0u));
}

TEST_F(InetTest, CancelEndsABlockedCall) {
  auto server = StartServer();
  Response stall;
  stall.stall_before_headers_ms = -1;
  Response mid;
  mid.body = std::string(1000, 'm');
  mid.cut_after_body_bytes = 10;
  mid.stall_mid_body_ms = -1;
  for (bool in_read : {false, true}) {
    SCOPED_TRACE(in_read ? "read" : "send");
    server->Enqueue(in_read ? mid : stall);
    // Taken before the send, so that waiting for one more works in both rounds although they share
    // a server.
    size_t before = server->RequestCount();
    // Declared before the request, which is given its address, so the flag is still there when the
    // request closes.
    std::atomic<bool> cancel{false};
    Closer connect{
        Connect(session_, "127.0.0.1", server->port(), kServiceHttp, 0)};
    Closer request{OpenRequest(connect.h, "GET", "/", 0)};
    ASSERT_TRUE(SetCancelFlag(request.h, &cancel));
    // Cancels only after the server has seen the request, so the flag is set during the exchange
    // and not before it.
    std::thread canceller([&] {
      server->WaitForRequests(before + 1);
      cancel.store(true);
    });
    bool ok = SendRequest(request.h, nullptr, 0);
    // Saved at once; in the read round it is replaced by the error of the read that failed.
    uint32_t error = LastError();
    if (in_read) {
      ASSERT_TRUE(ok) << error;
      char buf[2000];
      uint32_t n = 0;
      ok = ReadFile(request.h, buf, sizeof buf, &n);
      // The ten bytes that came first are handed out before the failure.
      if (ok) {
        EXPECT_EQ(n, 10u);
        ok = ReadFile(request.h, buf, sizeof buf, &n);
      }
      error = LastError();
    }
    canceller.join();
    EXPECT_FALSE(ok);
    EXPECT_EQ(error, kErrorOperationCancelled);
  }
}

TEST_F(InetTest, ClosingTheRequestEndsACallBlockedOnIt) {
  auto server = StartServer();
  Response stall;
  stall.stall_before_headers_ms = -1;
  server->Enqueue(stall);
  Closer connect{
      Connect(session_, "127.0.0.1", server->port(), kServiceHttp, 0)};
  // A bare handle, not a Closer: the other thread closes it, and a Closer would close it a second
  // time.
  Handle request = OpenRequest(connect.h, "GET", "/", 0);
  std::thread closer([&] {
    server->WaitForRequests(1);
    EXPECT_TRUE(CloseHandle(request));
  });
  // The blocked call has to return with the cancellation error, although its handle has been
  // closed under it. The other thread waits for the request to arrive so that the close meets a
  // call in progress.
  EXPECT_FALSE(SendRequest(request, nullptr, 0));
  EXPECT_EQ(LastError(), kErrorOperationCancelled);
  closer.join();
}

TEST_F(InetTest, BadArgumentsAreErrors) {
  auto server = StartServer();
  EXPECT_FALSE(SendRequest(nullptr, nullptr, 0));
  EXPECT_EQ(LastError(), kErrorInvalidHandle);
  EXPECT_FALSE(CloseHandle(reinterpret_cast<Handle>(uintptr_t{0x7fffffff})));
  EXPECT_EQ(LastError(), kErrorInvalidHandle);
  // A live handle of the wrong kind, a session where a connect handle belongs, is told apart from
  // an unknown handle by its error code.
  EXPECT_EQ(OpenRequest(session_, "GET", "/", 0), nullptr);
  EXPECT_EQ(LastError(), kErrorIncorrectHandleType);
  EXPECT_FALSE(SetOption(session_, 9999, 1));
  EXPECT_EQ(LastError(), kErrorInvalidOption);

  struct Target {
    const char* host;
    int port;
  };
  // Ports -1 and 65536 lie just outside the 16-bit range. The target is checked by Connect itself,
  // before a request exists.
  for (Target t : {Target{"", 80}, Target{nullptr, 80}, Target{"a b", 80},
                   Target{"h/x", 80}, Target{"h", -1}, Target{"h", 65536},
                   Target{"[zz]", 80}}) {
    SCOPED_TRACE(absl::StrCat(t.host ? t.host : "(null)", ":", t.port));
    EXPECT_EQ(Connect(session_, t.host, t.port, kServiceHttp, 0), nullptr);
    EXPECT_EQ(LastError(), kErrorInvalidUrl);
  }

  Closer connect{
      Connect(session_, "127.0.0.1", server->port(), kServiceHttp, 0)};
  // A space, a line break and non-ASCII bytes are refused when the request is opened. As the
  // object is sent verbatim, such characters would otherwise land in the request line.
  for (const char* object : {"/a b", "/a\r\nX: y", "/\xc3\xa9"}) {
    EXPECT_EQ(OpenRequest(connect.h, "GET", object, 0), nullptr);
    EXPECT_EQ(LastError(), kErrorInvalidUrl);
  }
  EXPECT_EQ(OpenRequest(connect.h, "GE T", "/", 0), nullptr);
  EXPECT_EQ(LastError(), kErrorInvalidParameter);

  // A bare handle, because the closing of it, once and then again, is part of the test.
  Handle request = OpenRequest(connect.h, "GET", "/", 0);
  uint32_t value = 0, len = sizeof value;
  // The status exists only after a send, so an earlier query is an error of state, not of
  // arguments; the same code answers a second send below.
  EXPECT_FALSE(
      QueryInfo(request, kQueryStatusCode | kQueryFlagNumber, &value, &len));
  EXPECT_EQ(LastError(), kErrorIncorrectHandleState);
  ASSERT_TRUE(SendRequest(request, nullptr, 0));
  EXPECT_FALSE(SendRequest(request, nullptr, 0));
  EXPECT_EQ(LastError(), kErrorIncorrectHandleState);
  // Too little room for the 4-byte number: the call fails and `len` is raised from 2 to the 4
  // bytes needed.
  len = 2;
  EXPECT_FALSE(
      QueryInfo(request, kQueryStatusCode | kQueryFlagNumber, &value, &len));
  EXPECT_EQ(LastError(), kErrorInsufficientBuffer);
  EXPECT_EQ(len, 4u);
  // Exactly enough for "200" and its NUL. On success the length excludes the NUL, hence 3.
  char text[4];
  len = sizeof text;
  EXPECT_TRUE(QueryInfo(request, kQueryStatusCode, text, &len));
  EXPECT_STREQ(text, "200");
  EXPECT_EQ(len, 3u);
  // Has to be set again, since the query before left 3 in it.
  len = sizeof text;
  EXPECT_TRUE(QueryInfo(request, kQueryStatusText, text, &len));
  EXPECT_STREQ(text, "OK");
  EXPECT_FALSE(ReadFile(request, nullptr, 10, &len));
  EXPECT_EQ(LastError(), kErrorInvalidParameter);
  EXPECT_TRUE(CloseHandle(request));
  EXPECT_FALSE(CloseHandle(request));
  EXPECT_EQ(LastError(), kErrorInvalidHandle);
}

TEST_F(InetTest, MissingContentLengthIsHeaderNotFound) {
  auto server = StartServer();
  Response r;
  r.body = "chunks";
  r.chunk_size = 3;
  server->Enqueue(r);
  server->Enqueue(Response{200, "", {}, "counted"});
  Closer connect{
      Connect(session_, "127.0.0.1", server->port(), kServiceHttp, 0)};
  // The 0 stands for "no such header": the first response is chunked and has no Content-Length.
  // The second reports the 7 bytes of "counted".
  for (uint32_t expected : {0u, 7u}) {
    Closer request{OpenRequest(connect.h, "GET", "/", 0)};
    ASSERT_TRUE(SendRequest(request.h, nullptr, 0));
    uint32_t length = 0, len = sizeof length;
    bool ok = QueryInfo(request.h, kQueryContentLength | kQueryFlagNumber,
                        &length, &len);
    if (expected == 0) {
      EXPECT_FALSE(ok);
      EXPECT_EQ(LastError(), kErrorHeaderNotFound);
    } else {
      EXPECT_TRUE(ok);
      EXPECT_EQ(length, expected);
    }
  }
}

// A nonzero result makes the query fail with that code, while 0 lets it go ahead. The status query
// of Exchange therefore still works.
uint32_t FailRawHeaders(uint32_t level, uint32_t) {
  return level == kQueryRawHeaders ? kErrorInternalError : 0;
}

TEST_F(InetTest, QueryFaultHookFailsTheChosenQuery) {
  auto server = StartServer();
  Call call;
  call.port = server->port();
  SetQueryFaultHookForTesting(&FailRawHeaders);
  Outcome out = Exchange(session_, call);
  // Removed right after the exchange and before the checks, as the hook is not tied to a session
  // and would affect later queries.
  SetQueryFaultHookForTesting(nullptr);
  EXPECT_EQ(out.step, "headers-size");
  EXPECT_EQ(out.error, kErrorInternalError);
  // The status was read before the raw headers, so it survives the injected failure.
  EXPECT_EQ(out.status, 200);
}

// The system's proxy configuration (the environment here) is used for other
// hosts, never for this machine's own addresses.
TEST(InetProxyTest, PreconfigUsesTheEnvironmentButNotForLoopback) {
  auto target = StartServer();
  auto proxy = StartServer();
  ASSERT_EQ(setenv("http_proxy", proxy->BaseUrl().c_str(), 1), 0);
  Handle session = OpenSession(kAgent, kOpenTypePreconfig, 0);
  ASSERT_NE(session, nullptr);
  Call direct;
  direct.port = target->port();
  EXPECT_TRUE(Exchange(session, direct).ok);
  Call proxied;
  // Names under .invalid are reserved and do not resolve, so this exchange can succeed only
  // through the proxy.
  proxied.host = "origin.invalid";
  proxied.port = 80;
  proxied.object = "/via";
  Outcome out = Exchange(session, proxied);
  unsetenv("http_proxy");
  CloseHandle(session);
  EXPECT_TRUE(out.ok) << out.step << " " << out.error;
  // One request on each server shows that the loopback request went past the proxy and the other
  // one through it.
  EXPECT_EQ(target->RequestCount(), 1u);
  ASSERT_EQ(proxy->RequestCount(), 1u);
  // A proxy is given the absolute URL in the request line, without the port because 80 is the
  // default for http.
  EXPECT_EQ(proxy->Requests()[0].target, "http://origin.invalid/via");
}

TEST_F(InetTest, LastErrorBelongsToTheThread) {
  EXPECT_FALSE(CloseHandle(nullptr));
  // Starts from 0 although the thread that created it has just recorded an error, then records one
  // of its own.
  std::thread([] {
    EXPECT_EQ(LastError(), 0u);
    EXPECT_FALSE(SetOption(nullptr, kOptionSendTimeout, 1));
    EXPECT_EQ(LastError(), kErrorInvalidHandle);
  }).join();
  EXPECT_EQ(LastError(), kErrorInvalidHandle);
}

TEST_F(InetTest, ConcurrentRequestsOnOneSession) {
  auto server = StartServer(true);
  // Echoes the body, which differs for each thread and round: thread 3 in round 7 sends "3-7" and
  // must get "echo:3-7", so an answer given to the wrong request is not counted.
  server->SetHandler([](const test_http::Request& req) {
    return Response{200, "", {}, "echo:" + req.body};
  });
  std::vector<std::thread> threads;
  std::atomic<int> good{0};
  for (int t = 0; t < 8; ++t) {
    // `t` is captured by value because the loop goes on changing it while the threads run.
    threads.emplace_back([&, t] {
      for (int i = 0; i < 10; ++i) {
        Call call;
        call.host = "localhost";
        call.port = server->port();
        call.secure = true;
        call.verb = "POST";
        call.body = absl::StrCat(t, "-", i);
        Outcome out = Exchange(session_, call);
        if (out.ok && out.body == "echo:" + call.body) good.fetch_add(1);
      }
    });
  }
  for (auto& t : threads) t.join();
  // 8 threads with 10 exchanges each. A thread has one request open at a time and finished
  // connections are reused, so 8 connections are the most that may be needed.
  EXPECT_EQ(good.load(), 80);
  EXPECT_LE(server->Connections(), 8);
}

}  // namespace
}  // namespace inet
}  // namespace platform
