/*
 * Runs the WinINet network manager against a local HTTP server and checks its helper functions
 * directly. A typical test queues a response or sets a handler, sends through the manager, blocks
 * on a Waiter until the callback has stored the outcome, then compares that outcome with the
 * requests the server recorded. Finished exchanges read as type 1 with the HTTP status, failures
 * as type 0 with code 2, and cancellations as type 0 with code 1. Later tests derive from the
 * manager to force one particular interleaving of hand-over and cancellation. A Waiter must
 * outlive the callback it gave out.
 */
#include "tessel/net/windows/windows_network_manager.h"

#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "absl/strings/match.h"
#include "absl/strings/str_cat.h"
#include "absl/synchronization/mutex.h"
#include "absl/synchronization/notification.h"
#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "platform/inet.h"
#include "tessel/net/testing/log_capture.h"
#include "tests/http_server/http_server.h"

namespace tessel {
namespace net {
namespace {

using tessel::base::ReferentPtr;
using test_http::CertKind;
using test_http::HttpServer;
using test_http::Response;
using ::testing::ElementsAre;
using ::testing::HasSubstr;

// One completed request as the callback saw it.
struct Outcome {
  std::string body;
  ResponseInfo info;
  std::thread::id thread;
  // Counts callback runs, so a request that is completed twice shows as 2 instead of just
  // overwriting the first outcome.
  int calls = 0;
};

// Collects the outcome of one request and lets the test wait for it.
class Waiter {
 public:
  // The callback holds a bare pointer to this Waiter, so the Waiter has to stay in place until the
  // request is completed or cancelled.
  ResponseCallback Callback() {
    return [this](std::string body, const ResponseInfo& info) {
      absl::MutexLock lock(&mu_);
      ++outcome_.calls;
      outcome_.body = std::move(body);
      outcome_.info = info;
      outcome_.thread = std::this_thread::get_id();
      done_ = true;
    };
  }
  // Blocks without a time limit, so a request whose callback never runs hangs the test here. The
  // result is a copy taken under the lock.
  Outcome Wait() {
    absl::MutexLock lock(&mu_);
    // Await gives up mu_ while it blocks and tests done_ again when another thread releases the
    // mutex, so the callback needs no explicit signal.
    mu_.Await(absl::Condition(&done_));
    return outcome_;
  }
  // Does not block. Tests use it to prove that the callback had already run at a given point.
  bool Done() {
    absl::MutexLock lock(&mu_);
    return done_;
  }

 private:
  absl::Mutex mu_;
  bool done_ = false;
  Outcome outcome_;
};

std::unique_ptr<HttpServer> StartServer(bool tls = false,
                                        CertKind cert = CertKind::kValid) {
  test_http::ServerOptions options;
  options.tls = tls;
  options.cert = cert;
  auto server = HttpServer::Start(options);
  // An EXPECT, because the fatal ASSERT macros only work in functions returning void.
  EXPECT_NE(server, nullptr);
  return server;
}

// Sends one request and blocks until it is completed, which is what makes a Waiter on the stack
// sufficient. By default the request is a POST (method 3) without extra headers and with the body
// "up".
Outcome Post(NetworkInterface* manager, const std::string& url,
             RequestInfo info = {3, {}, "up"}) {
  Waiter waiter;
  manager->Send(Url(url), info, waiter.Callback());
  return waiter.Wait();
}

// Each test gets a fresh fixture and so a manager of its own. As a fixture member, manager_ is
// destroyed after the locals of the test body, such as the server and the waiters.
class WindowsNetworkManagerTest : public ::testing::Test {
 protected:
  ReferentPtr<WindowsNetworkManager> manager_ =
      CreateWindowsNetworkManager(nullptr);
};

TEST_F(WindowsNetworkManagerTest, PostsWhatItIsGiven) {
  auto server = StartServer();
  Response r;
  r.body = "down";
  r.headers = {{"X-Answer", "yes"}};
  server->Enqueue(r);
  RequestInfo info{3,
                   {{"Authorization", "Bearer t"},
                    {"Content-Type", "application/x-protobuf"}},
                   std::string(5000, 'p')};
  Outcome out =
      Post(manager_.get(), server->BaseUrl() + "/log?fastpath=true", info);
  EXPECT_EQ(out.info.type, 1);
  EXPECT_EQ(out.info.code, 200);
  EXPECT_EQ(out.body, "down");
  ASSERT_TRUE(out.info.headers);
  EXPECT_EQ(out.info.headers->lines()[0], "HTTP/1.1 200 OK");
  EXPECT_THAT(out.info.headers->lines(), ::testing::Contains("X-Answer: yes"));
  // The callback of a normal exchange runs on another thread than the one that called Send, which
  // is why Waiter needs its lock.
  EXPECT_NE(out.thread, std::this_thread::get_id());

  test_http::Request req = server->Requests().at(0);
  EXPECT_EQ(req.method, "POST");
  EXPECT_EQ(req.target, "/log?fastpath=true");
  EXPECT_EQ(req.body, info.body);
  // The request did not set User-Agent or Accept-Encoding, so these two values come from the
  // manager.
  EXPECT_EQ(req.Header("User-Agent"), "Tessel Network Agent");
  EXPECT_EQ(req.Header("Accept-Encoding"), "gzip, deflate");
  EXPECT_EQ(req.Header("Authorization"), "Bearer t");
  EXPECT_EQ(req.Header("Content-Type"), "application/x-protobuf");
}

// Methods 3, 4 and 5 carry a body. The others tried here, among them the unknown 99, go out as
// GET, and their "payload" is dropped without an error.
TEST_F(WindowsNetworkManagerTest, VerbsAndBodies) {
  struct Case {
    int32_t method;
    const char* verb;
    bool body_sent;
  };
  auto server = StartServer();
  for (Case c :
       {Case{3, "POST", true}, Case{4, "PUT", true}, Case{5, "DELETE", true},
        Case{1, "GET", false}, Case{0, "GET", false}, Case{99, "GET", false}}) {
    SCOPED_TRACE(c.method);
    Outcome out = Post(manager_.get(), server->BaseUrl() + "/v",
                       {c.method, {}, "payload"});
    EXPECT_EQ(out.info.code, 200);
    // One server sees all the cases, but Post has waited for the answer, so the last recorded
    // request belongs to the current case.
    test_http::Request req = server->Requests().back();
    EXPECT_EQ(req.method, c.verb);
    EXPECT_EQ(req.body, c.body_sent ? "payload" : "");
  }
}

// The Cookie block: "Cookie: flush" first, then every header in key order,
// the Cookie header with its own value among them.
TEST_F(WindowsNetworkManagerTest, CookieBlockGoesFirst) {
  HeaderMap headers = {{"Accept", "text/plain"}, {"Cookie", "session=1"}};
  EXPECT_EQ(wininet_internal::HeaderBlock(headers),
            "Cookie: flush\r\nAccept: text/plain\r\nCookie: session=1\r\n");
  // The name is matched with its case: a lower-case "cookie" does not bring the flush line with
  // it.
  EXPECT_EQ(wininet_internal::HeaderBlock({{"cookie", "x"}}), "cookie: x\r\n");
  EXPECT_EQ(wininet_internal::HeaderBlock({}), "");

  auto server = StartServer();
  Post(manager_.get(), server->BaseUrl() + "/", {1, headers, ""});
  std::vector<std::pair<std::string, std::string>> own;
  test_http::Request req = server->Requests().back();
  // Keeps only the headers this test set, since the manager sends others too. A vector of pairs
  // preserves both the order and the repeated Cookie, which a map would lose.
  for (const auto& h : req.headers) {
    if (h.first == "Cookie" || h.first == "Accept") own.push_back(h);
  }
  EXPECT_THAT(own, ElementsAre(std::make_pair("Cookie", "flush"),
                               std::make_pair("Accept", "text/plain"),
                               std::make_pair("Cookie", "session=1")));
}

// An HTTP error status is still a completed exchange, type 1 with that code. What changes outside
// 200 to 206 is that the callback gets an empty body and no headers, even though the server sent
// both.
TEST_F(WindowsNetworkManagerTest, StatusesOutside200To206CarryNoBodyOrHeaders) {
  struct Case {
    int status;
    bool read;
  };
  auto server = StartServer();
  for (Case c : {Case{200, true}, Case{204, true}, Case{206, true},
                 Case{207, false}, Case{302, false}, Case{400, false},
                 Case{401, false}, Case{404, false}, Case{500, false}}) {
    SCOPED_TRACE(c.status);
    Response r;
    r.status = c.status;
    // HTTP allows no content in a 204 response, so that case has to be queued with an empty body.
    r.body = c.status == 204 ? "" : "content";
    // Gives the 302 case a target. If it were followed, the server would count more than the nine
    // requests sent.
    r.headers = {{"Location", "/elsewhere"}};
    server->Enqueue(r);
    Outcome out = Post(manager_.get(), server->BaseUrl() + "/s");
    EXPECT_EQ(out.info.type, 1);
    EXPECT_EQ(out.info.code, c.status);
    EXPECT_EQ(out.body, c.read ? r.body : "");
    EXPECT_EQ(static_cast<bool>(out.info.headers), c.read);
  }
  EXPECT_EQ(server->RequestCount(), 9u);  // no redirect followed
}

TEST_F(WindowsNetworkManagerTest, EncodedAndChunkedBodiesArriveDecoded) {
  auto server = StartServer();
  // 3000000 bytes are more than the largest read size of 1048576, so the body cannot arrive in one
  // read: two full reads cover 2097152 bytes and leave 902848.
  std::string big(3000000, 'z');
  // Puts a changing letter at every seventh byte, for example 'h' at 7, 'o' at 14 and 'c' at 28,
  // so that lost or swapped pieces of the body do not compare equal.
  for (int i = 0; i < 3000000; i += 7) big[i] = static_cast<char>('a' + i % 26);
  Response gzip;
  gzip.body = big;
  gzip.encoding = test_http::Encoding::kGzip;
  Response chunked;
  chunked.body = big;
  // A chunked response has no Content-Length, so the reader cannot know the total in advance. With
  // 70000 bytes per chunk the body takes 43 chunks.
  chunked.chunk_size = 70000;
  Response deflate;
  deflate.body = "small";
  deflate.encoding = test_http::Encoding::kDeflate;
  for (const Response& r : {gzip, chunked, deflate}) {
    server->Enqueue(r);
    Outcome out = Post(manager_.get(), server->BaseUrl() + "/e");
    EXPECT_EQ(out.info.code, 200);
    // Compares inside EXPECT_TRUE so that a failure prints the size received and not two bodies of
    // three million bytes.
    EXPECT_TRUE(out.body == r.body) << out.body.size();
  }
}

TEST_F(WindowsNetworkManagerTest, FailuresBecomeResults) {
  int closed_port;
  {
    // The server is started only to obtain a port number. It is gone at the end of this block, so
    // nothing listens on that port and connecting fails with 12029.
    auto gone = StartServer();
    closed_port = gone->port();
  }
  auto expired = StartServer(true, CertKind::kExpired);
  auto wrong_name = StartServer(true, CertKind::kWrongName);
  auto unknown = StartServer(true, CertKind::kUnknownIssuer);
  struct Case {
    std::string url;
    std::string description;
  };
  // The description is a status text followed by the error number. An expired certificate gives
  // 12037, a wrong name 12038 and an unknown issuer 12045, while a URL that cannot be used gives
  // 12005.
  const Case cases[] = {
      {absl::StrCat("http://127.0.0.1:", closed_port, "/"),
       "Status_ConnectFailed: 12029"},
      {expired->BaseUrl() + "/", "Status_ConnectFailed or Status_Inval: 12037"},
      {wrong_name->BaseUrl() + "/", "Status_ConnectFailed: 12038"},
      {unknown->BaseUrl() + "/", "Status_ConnectFailed or Status_Inval: 12045"},
      // Ports the URL cannot carry, hosts it does not have.
      {"http://127.0.0.1:-1/", "Status_Inval: 12005"},
      {"http://[::1]:99999/", "Status_Inval: 12005"},
      {"foo://127.0.0.1/x", "Status_Inval: 12005"},
      {"not a url", "Status_Inval: 12005"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.url);
    Outcome out = Post(manager_.get(), c.url);
    // Even a request that cannot be started is reported through its callback, exactly once.
    EXPECT_EQ(out.calls, 1);
    EXPECT_EQ(out.info.type, 0);
    EXPECT_EQ(out.info.code, 2);
    EXPECT_EQ(out.info.description, c.description);
  }
}

TEST_F(WindowsNetworkManagerTest, HttpsAndPort443AreSecure) {
  struct Case {
    const char* url;
    bool secure;
  };
  for (Case c : {Case{"https://h:8443/", true}, Case{"http://h:443/", true},
                 Case{"http://h:8080/", false}, Case{"https://h/", true},
                 Case{"http://h/", false}}) {
    EXPECT_EQ(wininet_internal::IsSecure(Url(c.url)), c.secure) << c.url;
  }
  // On the wire: https to a TLS server works, http to it does not.
  auto tls = StartServer(true);
  EXPECT_EQ(Post(manager_.get(), tls->BaseUrl() + "/").info.code, 200);
  std::string plain_url = tls->BaseUrl();
  // Replaces the five characters "https" and leaves host and port alone, so a plain request
  // reaches the TLS port.
  plain_url.replace(0, 5, "http");
  EXPECT_EQ(Post(manager_.get(), plain_url + "/").info.type, 0);
  // Only the https request got as far as a handshake.
  EXPECT_EQ(tls->Handshakes(), 1);
}

// The request object is path, query and fragment together, so the fragment does reach the server.
// A mark with nothing after it is dropped ("/a?#" becomes "/a"), and a missing path becomes "/".
TEST_F(WindowsNetworkManagerTest, RequestObject) {
  struct Case {
    const char* url;
    const char* object;
  };
  const Case cases[] = {
      {"http://h/a/b?q=1#frag", "/a/b?q=1#frag"},
      {"http://h/a?#", "/a"},
      {"http://h/a?q", "/a?q"},
      {"http://h/a#f", "/a#f"},
      {"http://h", "/"},
      // The fragment keeps what the path and query escape.
      {"http://h/p#a b\xc3\xa9", "/p#a%20b%C3%A9"},
  };
  auto server = StartServer();
  for (const Case& c : cases) {
    Url url(c.url);
    EXPECT_EQ(wininet_internal::RequestObject(url), c.object) << c.url;
    std::string text = url.GetText();
    Outcome out =
        Post(manager_.get(), server->BaseUrl() + text.substr(text.find('/', 7)),
             {1, {}, ""});
    EXPECT_EQ(out.info.code, 200) << c.url;
    EXPECT_EQ(server->Requests().back().target, c.object);
  }
}

// The length is clamped to the range 2048 to 1048576: 100 gives 2048, 2049 stays as it is, and
// 3000000 gives 1048576. Without a Content-Length the largest size is used.
TEST_F(WindowsNetworkManagerTest, ReadSizeFollowsContentLength) {
  struct Case {
    bool has_length;
    uint32_t length;
    uint32_t size;
  };
  for (Case c :
       {Case{true, 0, 2048}, Case{true, 100, 2048}, Case{true, 2048, 2048},
        Case{true, 2049, 2049}, Case{true, 1048576, 1048576},
        Case{true, 3000000, 1048576}, Case{false, 0, 1048576}}) {
    EXPECT_EQ(wininet_internal::ReadSize(c.has_length, c.length), c.size)
        << c.length;
  }
}

TEST_F(WindowsNetworkManagerTest, HeaderLinesAreSplitWithinTheReturnedLength) {
  const char buf[] = "HTTP/1.1 200 OK\0A: 1\0\0leftover\0";
  // The block is a run of zero-terminated lines closed by an empty one, so "leftover" behind the
  // empty line must not appear. Subtracting 1 leaves out the terminator the compiler adds to the
  // literal.
  EXPECT_THAT(wininet_internal::SplitHeaderLines(buf, sizeof buf - 1),
              ElementsAre("HTTP/1.1 200 OK", "A: 1"));
  // No terminating empty string inside the length: nothing beyond it is read.
  const char cut[] = {'H', 'T', 'T', 'P', '\0', 'X', ':', ' ', '1', 'y', 'y'};
  // The nine bytes are "HTTP", its zero and "X: 1". The last line ends at the length and not at a
  // zero, so the two 'y' behind it must stay out.
  EXPECT_THAT(wininet_internal::SplitHeaderLines(cut, 9),
              ElementsAre("HTTP", "X: 1"));
}

// Pins the whole mapping without any network. 0 is success and reads as 200, 12017 is cancellation
// and has no description, and the other errors become code 2 with the error number at the end of
// the text.
TEST(WininetErrorToResultTest, Table) {
  struct Case {
    uint32_t error;
    RequestResult result;
  };
  const Case cases[] = {
      {0, {1, 200, ""}},
      {12017, {0, 1, ""}},
      {122, {0, 2, "Status_URLTooLong: 122"}},
      {6, {0, 2, "Status_Inval: 6"}},
      {12005, {0, 2, "Status_Inval: 12005"}},
      {12167, {0, 2, "Status_Inval: 12167"}},
      {12003, {0, 2, "Status_ConnectFailed or Status_Inval: 12003"}},
      {12037, {0, 2, "Status_ConnectFailed or Status_Inval: 12037"}},
      {12157, {0, 2, "Status_ConnectFailed or Status_Inval: 12157"}},
      {12171, {0, 2, "Status_ConnectFailed or Status_Inval: 12171"}},
      {2, {0, 2, "Status_ConnectFailed: 2"}},
      {12002, {0, 2, "Status_ConnectFailed: 12002"}},
      {12007, {0, 2, "Status_ConnectFailed: 12007"}},
      {12029, {0, 2, "Status_ConnectFailed: 12029"}},
      {12031, {0, 2, "Status_ConnectFailed: 12031"}},
      {12038, {0, 2, "Status_ConnectFailed: 12038"}},
      {12057, {0, 2, "Status_ConnectFailed: 12057"}},
  };
  for (const Case& c : cases) {
    RequestResult r = WininetErrorToResult(c.error);
    EXPECT_EQ(r.type, c.result.type) << c.error;
    EXPECT_EQ(r.code, c.result.code) << c.error;
    EXPECT_EQ(r.description, c.result.description) << c.error;
  }
}

// A read that fails is reported with its error, with what arrived so far.
TEST_F(WindowsNetworkManagerTest, AFailedReadIsNoCompleteAnswer) {
  auto server = StartServer();
  Response cut;
  cut.body = std::string(10000, 'c');
  // The connection breaks after 4000 of the 10000 bytes of the body.
  cut.cut_after_body_bytes = 4000;
  server->Enqueue(cut);
  Outcome out = Post(manager_.get(), server->BaseUrl() + "/cut");
  EXPECT_EQ(out.info.type, 0);
  EXPECT_EQ(out.info.code, 2);
  EXPECT_EQ(out.info.description, "Status_ConnectFailed: 12030");
  // The partial body is handed over together with the failure, so a caller has to look at the type
  // before it uses the body.
  EXPECT_EQ(out.body, std::string(4000, 'c'));
}

// The query steps fail on demand through the layer's hook.
uint32_t fail_level = 0;
// Chooses which of the two raw header queries fails: false for the one that passes no buffer, true
// for the one that does.
bool fail_with_buffer = false;
// Returns 0 to let a query go ahead, or an error to make it fail. For raw headers the buffer must
// match as well: with fail_with_buffer true, a call with length 0 passes and the next one with a
// real buffer fails.
uint32_t FailQuery(uint32_t level, uint32_t buffer_length) {
  if (level != fail_level) return 0;
  if (level == platform::inet::kQueryRawHeaders &&
      fail_with_buffer != (buffer_length != 0)) {
    return 0;
  }
  return platform::inet::kErrorInternalError;
}

TEST_F(WindowsNetworkManagerTest, QueryFailures) {
  struct Case {
    uint32_t level;
    bool with_buffer;
    std::string description;
    std::string body;
  };
  // The status level includes the number flag because FailQuery compares the complete value. If
  // the status query fails no body is delivered, but if a header query fails the body still is.
  const Case cases[] = {
      {platform::inet::kQueryStatusCode | platform::inet::kQueryFlagNumber,
       false, "Status_DownloadFailed", ""},
      {platform::inet::kQueryRawHeaders, false, "Status_IoFailed_1",
       "the body"},
      {platform::inet::kQueryRawHeaders, true, "Status_IoFailed_2", "the body"},
  };
  auto server = StartServer();
  // A handler answers every request alike, so nothing has to be queued for each case.
  server->SetHandler([](const test_http::Request&) {
    return Response{200, "", {}, "the body"};
  });
  for (const Case& c : cases) {
    SCOPED_TRACE(c.description);
    fail_level = c.level;
    fail_with_buffer = c.with_buffer;
    // The two settings are written before the hook goes in, because queries made during Post read
    // them. The hook is removed right after, or it would also fail the queries of later tests.
    platform::inet::SetQueryFaultHookForTesting(&FailQuery);
    Outcome out = Post(manager_.get(), server->BaseUrl() + "/q");
    platform::inet::SetQueryFaultHookForTesting(nullptr);
    EXPECT_EQ(out.info.type, 0);
    EXPECT_EQ(out.info.code, 2);
    EXPECT_EQ(out.info.description, c.description);
    EXPECT_EQ(out.body, c.body);
    EXPECT_FALSE(out.info.headers);
  }
}

// CR or LF in a header would split the request: such a request never goes
// out and reads as a local failure.
TEST_F(WindowsNetworkManagerTest, HeadersWithControlBytesAreRefused) {
  auto server = StartServer();
  // Covers line breaks in values and names, an empty name, a space in a name and a zero byte. The
  // last value needs its explicit length of 3, since a string built from the bare literal would
  // end at the zero and be just "a".
  const HeaderMap bad[] = {
      {{"X-Token", "a\r\nInjected: yes"}},
      {{"X-Token", "a\nb"}},
      {{"X\r\nInjected", "v"}},
      {{"", "v"}},
      {{"X Y", "v"}},
      {{"X-Token", std::string("a\0b", 3)}},
  };
  for (const HeaderMap& headers : bad) {
    Outcome out =
        Post(manager_.get(), server->BaseUrl() + "/h", {3, headers, "b"});
    EXPECT_EQ(out.info.type, 0);
    EXPECT_EQ(out.info.code, 2);
    EXPECT_EQ(out.info.description, "Bad client request");
  }
  // Checked before the valid request below is sent, so none of the refused ones can hide behind
  // it.
  EXPECT_EQ(server->RequestCount(), 0u);
  // Tabs are fine in a value.
  Outcome ok = Post(manager_.get(), server->BaseUrl() + "/h",
                    {3, {{"X-Tab", "a\tb"}}, "b"});
  EXPECT_EQ(ok.info.code, 200);
}

TEST_F(WindowsNetworkManagerTest, SendWithCallbacksIsABadClientRequest) {
  LogCapture log;
  auto server = StartServer();
  Waiter waiter;
  int id =
      manager_->SendWithCallbacks(Url(server->BaseUrl() + "/"), RequestInfo{},
                                  nullptr, nullptr, waiter.Callback());
  // The request fails but still gets a nonzero id, unlike a Send after CancelAllRequests, which
  // returns 0.
  EXPECT_NE(id, 0);
  ASSERT_TRUE(waiter.Done());  // on the calling thread, before the return
  EXPECT_EQ(waiter.Wait().info.description, "Bad client request");
  EXPECT_THAT(log.Text(),
              HasSubstr("Bad client request: " + server->BaseUrl() + "/"));
  EXPECT_EQ(server->RequestCount(), 0u);
}

TEST_F(WindowsNetworkManagerTest, CancelEndsAStalledExchange) {
  auto server = StartServer();
  Response stall;
  stall.stall_before_headers_ms = -1;
  server->Enqueue(stall);
  Waiter waiter;
  int id = manager_->Send(Url(server->BaseUrl() + "/stall"), RequestInfo{},
                          waiter.Callback());
  // Makes sure the exchange is running on a worker, so that the cancel hits a request in flight
  // and not one still in the queue.
  ASSERT_TRUE(server->WaitForRequests(1));
  EXPECT_TRUE(manager_->CancelRequest(id));
  // CancelRequest itself runs the callback on the calling thread, so the outcome is there as soon
  // as it returns.
  ASSERT_TRUE(waiter.Done());
  Outcome out = waiter.Wait();
  EXPECT_EQ(out.info.type, 0);
  EXPECT_EQ(out.info.code, 1);
  EXPECT_EQ(out.thread, std::this_thread::get_id());
  // The worker gives the exchange up too: CancelAllRequests returns.
  manager_->CancelAllRequests();
  EXPECT_EQ(manager_->live_requests(), 0);
  EXPECT_EQ(out.calls, 1);
}

TEST_F(WindowsNetworkManagerTest, CancelAllRequestsEndsEverything) {
  auto server = StartServer();
  Response stall;
  stall.stall_before_headers_ms = -1;
  server->SetHandler([&stall](const test_http::Request&) { return stall; });
  constexpr int kRequests = 30;  // more than there are workers
  // Waiters are held by pointer because a mutex cannot be moved and the callbacks keep their
  // addresses while the vector grows.
  std::vector<std::unique_ptr<Waiter>> waiters;
  for (int i = 0; i < kRequests; ++i) {
    waiters.push_back(std::make_unique<Waiter>());
    manager_->Send(Url(server->BaseUrl() + "/s"), RequestInfo{},
                   waiters.back()->Callback());
  }
  // Once 20 of the 30 have reached the server, the others may still be queued. CancelAllRequests
  // has to end both kinds.
  ASSERT_TRUE(server->WaitForRequests(20));
  manager_->CancelAllRequests();
  for (auto& w : waiters) {
    ASSERT_TRUE(w->Done());
    Outcome out = w->Wait();
    EXPECT_EQ(out.calls, 1);
    EXPECT_EQ(out.info.code, 1);
  }
  EXPECT_EQ(manager_->live_requests(), 0);
  Waiter after;
  // After CancelAllRequests the manager takes no more work: Send returns 0, yet the callback still
  // runs and reports a cancellation.
  EXPECT_EQ(manager_->Send(Url(server->BaseUrl() + "/"), RequestInfo{},
                           after.Callback()),
            0);
  EXPECT_EQ(after.Wait().info.code, 1);
}

// A request cancelled between the outstanding table and the backend never
// goes out, and CancelAllRequests still ends.
class CancelOnHandOver : public WindowsNetworkManager {
 public:
  // Cancels the request in the middle of its hand-over and then passes it on regardless, so a
  // worker is left to find a request that has already been completed.
  bool StartPlatformRequest(const ReferentPtr<ActiveRequest>& request,
                            RequestInfo info) override {
    EXPECT_TRUE(CancelRequest(request->id()));
    return WindowsNetworkManager::StartPlatformRequest(request, info);
  }
  // Counts the units of work done, so the test knows when a worker has
  // dealt with the queued request.
  void DoWork() override {
    // The count goes up only after the base class has returned, so WaitForWork(1) means that a
    // unit of work is finished and not merely begun.
    WindowsNetworkManager::DoWork();
    absl::MutexLock lock(&mu_);
    ++work_done_;
  }
  void WaitForWork(int count) {
    absl::MutexLock lock(&mu_);
    auto done = [this, count]() ABSL_SHARED_LOCKS_REQUIRED(mu_) {
      return work_done_ >= count;
    };
    mu_.Await(absl::Condition(&done));
  }

 private:
  absl::Mutex mu_;
  int work_done_ ABSL_GUARDED_BY(mu_) = 0;
};

TEST(WindowsNetworkManagerCancelTest, CancelBeforeAWorkerTakesItSendsNothing) {
  auto server = StartServer();
  ReferentPtr<CancelOnHandOver> manager(new CancelOnHandOver);
  Waiter waiter;
  int id = manager->Send(Url(server->BaseUrl() + "/never"), RequestInfo{},
                         waiter.Callback());
  EXPECT_NE(id, 0);
  Outcome out = waiter.Wait();
  EXPECT_EQ(out.info.code, 1);
  // The callback ran during the hand-over, before a worker looked at the request. Without this
  // wait live_requests could still include it.
  manager->WaitForWork(1);
  EXPECT_EQ(manager->live_requests(), 0);
  EXPECT_EQ(server->RequestCount(), 0u);
  EXPECT_EQ(server->Connections(), 0);
  EXPECT_EQ(out.calls, 1);
}

// A request handed to the backend only after CancelAllRequests has emptied
// the backend's table: it must not go out, and CancelAllRequests, waiting
// for the last record, must still end.
class LateHandOver : public WindowsNetworkManager {
 public:
  // Starts CancelAllRequests on a second thread and holds the hand-over back until the backend has
  // cancelled everything it knew of. Only then does the request arrive.
  bool StartPlatformRequest(const ReferentPtr<ActiveRequest>& request,
                            RequestInfo info) override {
    canceller = std::thread([this] { CancelAllRequests(); });
    platform_cancelled_.WaitForNotification();
    return WindowsNetworkManager::StartPlatformRequest(request, info);
  }
  void CancelAllPlatformRequests() override {
    // The base class has to empty its table before the signal, or the held request could slip in
    // ahead of the cancellation. An absl::Notification may be notified only once, so this must not
    // run twice on one object.
    WindowsNetworkManager::CancelAllPlatformRequests();
    platform_cancelled_.Notify();
  }
  std::thread canceller;

 private:
  absl::Notification platform_cancelled_;
};

TEST(WindowsNetworkManagerCancelTest, CancelAllEndsWhenARequestArrivesLate) {
  auto server = StartServer();
  ReferentPtr<LateHandOver> manager(new LateHandOver);
  Waiter waiter;
  manager->Send(Url(server->BaseUrl() + "/late"), RequestInfo{},
                waiter.Callback());
  // Returns only if CancelAllRequests ends, so a record that is never released would hang the test
  // here. The join is also needed because destroying a joinable std::thread terminates the
  // process.
  manager->canceller.join();
  EXPECT_EQ(waiter.Wait().info.code, 1);
  EXPECT_EQ(manager->live_requests(), 0);
  EXPECT_EQ(server->RequestCount(), 0u);
}

// The second hand-over of one id is refused, and so completed.
class HandsOverTwice : public WindowsNetworkManager {
 public:
  // Hands the same request over twice. The first call must be accepted, the second is kept for the
  // test, and true is returned because the request did start.
  bool StartPlatformRequest(const ReferentPtr<ActiveRequest>& request,
                            RequestInfo info) override {
    EXPECT_TRUE(WindowsNetworkManager::StartPlatformRequest(request, info));
    second = WindowsNetworkManager::StartPlatformRequest(request, info);
    return true;
  }
  // Starts as true so that the test's EXPECT_FALSE fails if the hand-over never happens.
  bool second = true;
};

TEST(WindowsNetworkManagerDuplicateTest, ADuplicateIdIsRefused) {
  LogCapture log;
  auto server = StartServer();
  Response stall;
  // The stall keeps the first request active, so its id is still taken when the second hand-over
  // comes.
  stall.stall_before_headers_ms = -1;
  server->Enqueue(stall);
  ReferentPtr<HandsOverTwice> manager(new HandsOverTwice);
  Waiter waiter;
  manager->Send(Url(server->BaseUrl() + "/d"), RequestInfo{},
                waiter.Callback());
  EXPECT_FALSE(manager->second);
  EXPECT_THAT(log.Text(), HasSubstr("WARNING "));
  EXPECT_THAT(log.Text(),
              HasSubstr("Duplicate request ID detected, ignoring."));
  manager->CancelAllRequests();
  EXPECT_EQ(waiter.Wait().calls, 1);
}

TEST_F(WindowsNetworkManagerTest, OverlappingRequestsShareAConnection) {
  const Url url("http://127.0.0.1:8080/");
  ReferentPtr<WininetConnection> first, second, later;
  // No server is started in this test. Getting a connection only creates a WinINet handle, and
  // success reads as code 200.
  ASSERT_EQ(manager_->GetConnection(url, &first).code, 200);
  ASSERT_EQ(manager_->GetConnection(url, &second).code, 200);
  EXPECT_EQ(first->handle(), second->handle());
  EXPECT_FALSE(first->secure());
  platform::inet::Handle old = first->handle();
  // Drops both references, so the shared connection goes away. The handle was copied first in
  // order to show that the next call creates a new one.
  first = second = ReferentPtr<WininetConnection>();
  ASSERT_EQ(manager_->GetConnection(url, &later).code, 200);
  EXPECT_NE(later->handle(), old);
  ReferentPtr<WininetConnection> other;
  // Same host and port but https, so the secure flag must be part of what decides whether a
  // connection is shared.
  ASSERT_EQ(
      manager_->GetConnection(Url("https://127.0.0.1:8080/"), &other).code,
      200);
  EXPECT_NE(other->handle(), later->handle());
  EXPECT_TRUE(other->secure());
}

TEST_F(WindowsNetworkManagerTest, SequentialHttpsPostsReuseOneConnection) {
  auto server = StartServer(true);
  for (int i = 0; i < 20; ++i) {
    ASSERT_EQ(Post(manager_.get(), server->BaseUrl() + "/log").info.code, 200);
  }
  // Each Post ends before the next begins, so all 20 can use one socket. More than one connection
  // would mean a new TLS handshake for some of the posts.
  EXPECT_EQ(server->Connections(), 1);
  EXPECT_EQ(server->Handshakes(), 1);
}

// Dropping the last reference while exchanges run cancels them and waits.
TEST(WindowsNetworkManagerLifetimeTest, DestructionCancelsRunningRequests) {
  auto server = StartServer();
  Response stall;
  stall.stall_before_headers_ms = -1;
  server->SetHandler([&stall](const test_http::Request&) { return stall; });
  // Declared outside the block because the callbacks run while the manager is being destroyed at
  // its end.
  Waiter a, b;
  {
    ReferentPtr<WindowsNetworkManager> manager =
        CreateWindowsNetworkManager(nullptr);
    manager->Send(Url(server->BaseUrl() + "/1"), RequestInfo{}, a.Callback());
    manager->Send(Url(server->BaseUrl() + "/2"), RequestInfo{}, b.Callback());
    ASSERT_TRUE(server->WaitForRequests(2));
  }
  EXPECT_EQ(a.Wait().info.code, 1);
  EXPECT_EQ(b.Wait().info.code, 1);
}

// Three rounds of 8 threads with 12 requests each. However a request ends, by answer, cancellation
// or refusal, its callback must run exactly once.
TEST(WindowsNetworkManagerThreadsTest, ConcurrentSendsCancelsAndDestruction) {
  auto server = StartServer(true);
  server->SetHandler([](const test_http::Request& req) {
    Response r;
    r.body = "echo " + req.body;
    if (req.body.find("stall") != std::string::npos)
      r.stall_before_headers_ms = -1;
    return r;
  });
  for (int round = 0; round < 3; ++round) {
    ReferentPtr<WindowsNetworkManager> manager =
        CreateWindowsNetworkManager(nullptr);
    constexpr int kThreads = 8;
    constexpr int kPerThread = 12;
    // Atomics cannot be moved, so each sits behind a pointer that stays valid while the vector
    // grows.
    std::vector<std::unique_ptr<std::atomic<int>>> calls;
    for (int i = 0; i < kThreads * kPerThread; ++i) {
      calls.push_back(std::make_unique<std::atomic<int>>(0));
    }
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
      // The thread number is captured by value because the loop changes t while the threads run.
      threads.emplace_back([&, t] {
        for (int i = 0; i < kPerThread; ++i) {
          // Each request has its own counter: thread 2 with i = 5 uses slot 2 * 12 + 5 = 29.
          std::atomic<int>* mine = calls[t * kPerThread + i].get();
          std::string body =
              absl::StrCat(t, "-", i, i % 3 == 0 ? "-stall" : "");
          int id = manager->Send(
              Url(server->BaseUrl() + "/c"), RequestInfo{3, {}, body},
              [mine](std::string, const ResponseInfo&) { mine->fetch_add(1); });
          // Every stalled request (i = 0, 3, 6, 9) is cancelled, as it would get no answer. For 4
          // and 8 the cancel races a normal answer, so its return value is not checked.
          if (i % 3 == 0 || i % 4 == 0) manager->CancelRequest(id);
        }
      });
    }
    if (round == 2) manager->CancelAllRequests();  // racing the senders
    for (auto& t : threads) t.join();
    manager->CancelAllRequests();
    EXPECT_EQ(manager->live_requests(), 0);
    // Releases the manager before the counters are read, so that a late second callback would
    // still be counted.
    manager = ReferentPtr<WindowsNetworkManager>();
    for (const auto& c : calls) EXPECT_EQ(c->load(), 1);
  }
}

}  // namespace
}  // namespace net
}  // namespace tessel
