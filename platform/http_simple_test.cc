/*
 * Exercises the HTTP client against a scripted server on the loopback address, and checks URL
 * splitting, error texts and version queries without any peer. Whole exchanges go through one
 * helper that opens session, connection and request, then adds headers, sends, writes, receives,
 * queries the status and reads, in that order, and records the step that failed. A test can so
 * tell a refused response from a failed connect by the step as well as by the number. Tests of
 * refused headers and of wrong call order build the handle chain themselves, because they stop
 * before a request is sent.
 */
#include "platform/http_simple.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>
#include <thread>

#include "absl/strings/match.h"
#include "absl/strings/numbers.h"
#include "absl/strings/str_cat.h"
#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "platform/testing/one_shot_server.h"

namespace platform {
namespace {

using ::platform_testing::OneShotServer;

using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::StartsWith;

// One whole exchange through the handle chain.
struct Exchange {
  uint32_t error = 0;
  std::string step;  // the call that failed
  uint32_t status = 0;
  std::string body;
};

// Results of the three opening calls are not checked here: a null handle shows up as
// kHttpInvalidHandle in the next step that uses it. The status and the body read so far stay in
// the result when a later step fails, which the case of a body cut short depends on.
Exchange RunExchange(uint16_t port, const std::u16string& headers,
                     const std::string& body, uint32_t total_length) {
  Exchange ex;
  uint32_t error = 0;
  HttpHandle* session = HttpOpenSession(u"Agent/1.0", &error);
  HttpHandle* connection = HttpConnect(session, u"127.0.0.1", port, &error);
  HttpHandle* request =
      HttpOpenRequest(connection, u"POST", u"/up?x=1", false, &error);
  auto fail = [&](const char* step, uint32_t e) {
    ex.error = e;
    ex.step = step;
  };
  // Each branch runs just when the ones before it returned 0, so the first failure ends the chain
  // and names its step. Empty headers skip the add call altogether.
  if (!headers.empty() && (error = HttpAddRequestHeaders(request, headers))) {
    fail("add headers", error);
  } else if ((error = HttpSendRequest(request, total_length))) {
    fail("send", error);
  } else if ((error = HttpWriteData(request, body.data(), body.size()))) {
    fail("write", error);
  } else if ((error = HttpReceiveResponse(request))) {
    fail("receive", error);
  } else if ((error = HttpQueryStatusCode(request, &ex.status))) {
    fail("status", error);
  } else {
    char buffer[7];  // small, so bodies arrive in several reads
    for (;;) {
      size_t read = 0;
      if ((error = HttpReadData(request, buffer, sizeof(buffer), &read))) {
        fail("read", error);
        break;
      }
      // A read of 0 bytes without an error is the end of the body.
      if (read == 0) break;
      ex.body.append(buffer, read);
    }
  }
  // Reached after a failure too, so each exchange also checks that handles in a failed state still
  // close with 0.
  EXPECT_EQ(CloseHttpHandle(request), 0u);
  EXPECT_EQ(CloseHttpHandle(connection), 0u);
  EXPECT_EQ(CloseHttpHandle(session), 0u);
  return ex;
}

TEST(HttpSimpleTest, RequestGoesOutByteForByte) {
  OneShotServer server("HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\nhello");
  Exchange ex =
      RunExchange(server.port(), u"X-One: 1\r\nX-Two: two\r\n", "abc", 3);
  EXPECT_EQ(ex.error, 0u) << ex.step;
  EXPECT_EQ(ex.status, 200u);
  EXPECT_EQ(ex.body, "hello");
  // Compares the whole request, so the order counts as well: Host with its port, User-Agent,
  // Content-Length, and then the caller's headers in the order given. The length 3 is the total
  // passed to the send call, matching the body abc.
  EXPECT_EQ(
      server.Received(),
      absl::StrCat("POST /up?x=1 HTTP/1.1\r\nHost: 127.0.0.1:", server.port(),
                   "\r\nUser-Agent: Agent/1.0\r\nContent-Length: 3\r\n"
                   "X-One: 1\r\nX-Two: two\r\n\r\nabc"));
}

TEST(HttpSimpleTest, CallerFramedChunksAreNotFramedAgain) {
  OneShotServer server("HTTP/1.1 201 Created\r\nContent-Length: 0\r\n\r\n");
  // One chunk of 3 bytes and the final chunk of size 0. If the client framed it again, another
  // size line would stand before the 3 and the check of the ending below would fail.
  const std::string body = "3\r\nabc\r\n0\r\n\r\n";
  Exchange ex =
      RunExchange(server.port(), u"Transfer-Encoding: chunked\r\n", body, 0);
  EXPECT_EQ(ex.error, 0u) << ex.step;
  EXPECT_EQ(ex.status, 201u);
  const std::string received = server.Received();
  EXPECT_THAT(received, Not(HasSubstr("Content-Length")));
  EXPECT_TRUE(
      absl::EndsWith(received, "Transfer-Encoding: chunked\r\n\r\n" + body));
}

TEST(HttpSimpleTest, ResponseBodiesAreDecoded) {
  struct Case {
    const char* name;
    std::string response;
    uint32_t status;
    std::string body;
    uint32_t error;
  };
  // In the chunked case the size A is hexadecimal for 10, the length of the second piece, and its
  // extension is ignored: 5 + 10 gives the 15 bytes expected. The trailer must not show up in the
  // body. In the case cut short, 10 bytes are announced and 3 come, so abc is still handed out
  // before the error.
  const Case cases[] = {
      {"content length",
       "HTTP/1.1 200 OK\r\nContent-Length: 11\r\n\r\nhello world", 200,
       "hello world", 0},
      {"chunked",
       "HTTP/1.1 200 OK\r\ntransfer-encoding: Chunked\r\n\r\n"
       "5\r\nhello\r\nA;ext=1\r\n, world!!!\r\n0\r\nTrailer: x\r\n\r\n",
       200, "hello, world!!!", 0},
      {"until close", "HTTP/1.0 203 Partial\r\n\r\nall of it", 203, "all of it",
       0},
      {"interim response skipped",
       "HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 202 Accepted\r\n"
       "Content-Length: 2\r\n\r\nok",
       202, "ok", 0},
      {"no content", "HTTP/1.1 204 No Content\r\n\r\n", 204, "", 0},
      {"cut short", "HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\nabc", 200,
       "abc", kHttpConnectionError},
      {"bad chunk size",
       "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\nzz\r\n", 200, "",
       kHttpInvalidServerResponse},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    OneShotServer server(c.response);
    Exchange ex = RunExchange(server.port(), u"", "", 0);
    EXPECT_EQ(ex.status, c.status);
    EXPECT_EQ(ex.body, c.body);
    EXPECT_EQ(ex.error, c.error) << ex.step;
  }
}

TEST(HttpSimpleTest, MalformedResponseHeadIsRefused) {
  // Four heads that must fail in the receive step and not before: no status line, a status that is
  // no number, a header without a colon, and an empty answer.
  for (const char* response :
       {"garbage\r\n\r\n", "HTTP/1.1 2x0 OK\r\n\r\n",
        "HTTP/1.1 200 OK\r\nno colon here\r\n\r\n", ""}) {
    SCOPED_TRACE(response);
    OneShotServer server(response);
    Exchange ex = RunExchange(server.port(), u"", "", 0);
    EXPECT_EQ(ex.step, "receive");
    EXPECT_EQ(ex.error, kHttpInvalidServerResponse);
  }
}

TEST(HttpSimpleTest, HeaderLinesWithControlBytesAreRefused) {
  uint32_t error = 0;
  HttpHandle* session = HttpOpenSession(u"a", &error);
  // Connecting sends nothing yet, so no server has to listen on this port.
  HttpHandle* connection = HttpConnect(session, u"127.0.0.1", 9, &error);
  HttpHandle* request =
      HttpOpenRequest(connection, u"GET", u"/", false, &error);
  // The string with a NUL is built with an explicit length, because a constructor that takes just
  // the pointer would stop at the NUL and leave the byte untested. The last entry ends in a lone
  // surrogate, which is not valid UTF-16 and has no UTF-8 form.
  const std::u16string refused[] = {
      u"X-A: b\nInjected: 1\r\n",
      u"X-A: b\rc\r\n",
      std::u16string(u"X-A: \0b\r\n", 10),
      u"No colon\r\n",
      u": empty name\r\n",
      u"Bad Name: x\r\n",
      std::u16string(u"X-A: ") + char16_t{0xD800} + u"\r\n",
  };
  for (const std::u16string& line : refused) {
    EXPECT_EQ(HttpAddRequestHeaders(request, line), kHttpInvalidHeader);
  }
  // The same request still accepts a good line after the refusals, here without its closing CR LF.
  EXPECT_EQ(HttpAddRequestHeaders(request, u"X-Ok: fine"), 0u);
  CloseHttpHandle(request);
  CloseHttpHandle(connection);
  CloseHttpHandle(session);
}

TEST(HttpSimpleTest, StepsOutOfOrderAndWrongHandles) {
  uint32_t error = 0;
  HttpHandle* session = HttpOpenSession(u"a", &error);
  HttpHandle* connection = HttpConnect(session, u"127.0.0.1", 9, &error);
  HttpHandle* request =
      HttpOpenRequest(connection, u"GET", u"/", false, &error);
  uint32_t status = 0;
  size_t read = 0;
  char byte;
  // The request is open but not sent, so these four calls have the right handle type and the wrong
  // state. The calls after them use a wrong type and a null handle, which give other numbers.
  EXPECT_EQ(HttpQueryStatusCode(request, &status), kHttpIncorrectHandleState);
  EXPECT_EQ(HttpWriteData(request, "x", 1), kHttpIncorrectHandleState);
  EXPECT_EQ(HttpReadData(request, &byte, 1, &read), kHttpIncorrectHandleState);
  EXPECT_EQ(HttpReceiveResponse(request), kHttpIncorrectHandleState);
  EXPECT_EQ(HttpSendRequest(session, 0), kHttpIncorrectHandleType);
  EXPECT_EQ(HttpSendRequest(nullptr, 0), kHttpInvalidHandle);
  EXPECT_EQ(HttpConnect(connection, u"h", 1, &error), nullptr);
  EXPECT_EQ(error, kHttpIncorrectHandleType);
  EXPECT_EQ(HttpSetTimeouts(session, -1, 0, 0, 0), kHttpInvalidParameter);
  EXPECT_EQ(CloseHttpHandle(nullptr), kHttpInvalidHandle);
  CloseHttpHandle(request);
  CloseHttpHandle(connection);
  CloseHttpHandle(session);
}

TEST(HttpSimpleTest, UnreachablePeersGiveTheirErrors) {
  // A port nobody listens on: take one and close it again.
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // The port in addr is still 0, which makes the system pick a free one; getsockname then tells
  // which. The socket does not listen at any time.
  bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr));
  socklen_t len = sizeof(addr);
  getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  const uint16_t port = ntohs(addr.sin_port);
  close(fd);

  Exchange ex = RunExchange(port, u"", "", 0);
  // The failure belongs to the send step, since that is where the client first opens a socket.
  EXPECT_EQ(ex.step, "send");
  EXPECT_EQ(ex.error, kHttpCannotConnect);
}

TEST(HttpSimpleTest, TlsToAPlainPeerIsASecureFailure) {
  OneShotServer server("HTTP/1.1 200 OK\r\n\r\n", /*wait_for_request=*/false);
  uint32_t error = 0;
  HttpHandle* session = HttpOpenSession(u"a", &error);
  // Limits connect, send and receive to 5 seconds each, so a handshake that gets no usable answer
  // cannot hold up the test for the longer defaults.
  HttpSetTimeouts(session, 0, 5000, 5000, 5000);
  HttpHandle* connection =
      HttpConnect(session, u"127.0.0.1", server.port(), &error);
  HttpHandle* request = HttpOpenRequest(connection, u"GET", u"/", true, &error);
  EXPECT_EQ(HttpSendRequest(request, 0), kHttpSecureFailure);
  CloseHttpHandle(request);
  CloseHttpHandle(connection);
  CloseHttpHandle(session);
}

TEST(HttpSimpleTest, CrackUrl) {
  struct Case {
    std::u16string url;
    uint32_t error;
    bool secure;
    std::u16string host;
    uint16_t port;
    std::u16string path;
    std::u16string extra;
  };
  // The cases cover default ports, a scheme in capitals, user information left out of the host and
  // IPv6 brackets removed. Entries with an error leave the other fields at their defaults, and the
  // loop does not compare them.
  const Case cases[] = {
      {u"https://example.test/crash/report?a=1#frag", 0, true, u"example.test",
       443, u"/crash/report", u"?a=1#frag"},
      {u"http://example.test", 0, false, u"example.test", 80, u"", u""},
      {u"HTTP://h:8080/p", 0, false, u"h", 8080, u"/p", u""},
      {u"https://user:pw@h/p#only", 0, true, u"h", 443, u"/p", u"#only"},
      {u"https://[::1]:4443/x", 0, true, u"::1", 4443, u"/x", u""},
      {u"ftp://h/x", kHttpUnrecognizedScheme},
      {u"no scheme", kHttpUnrecognizedScheme},
      {u"https:///path", kHttpInvalidUrl},
      {u"https://h:0/", kHttpInvalidUrl},
      {u"https://h:70000/", kHttpInvalidUrl},
      {u"https://h:8a/", kHttpInvalidUrl},
      {u"https://h/a b", kHttpInvalidUrl},
      {u"https://h/a\r\nX: y", kHttpInvalidUrl},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.url.begin(), c.url.end()));
    HttpUrlParts parts;
    EXPECT_EQ(HttpCrackUrl(c.url, &parts), c.error);
    if (c.error != 0) continue;
    EXPECT_EQ(parts.secure, c.secure);
    EXPECT_EQ(parts.host, c.host);
    EXPECT_EQ(parts.port, c.port);
    EXPECT_EQ(parts.path, c.path);
    EXPECT_EQ(parts.extra, c.extra);
  }
}

TEST(HttpSimpleTest, ErrorTextsAndVersionInformation) {
  EXPECT_THAT(HttpErrorText(kHttpTimeout).value_or(""),
              StartsWith("The operation timed out"));
  EXPECT_EQ(HttpErrorText(424242), std::nullopt);
  uint32_t error = 0;
  EXPECT_EQ(FileVersionInfoSize(u"winhttp.dll", &error), 0u);
  EXPECT_EQ(error, kResourceTypeNotFound);
  // Starts as true, so the final check proves that the call wrote its result.
  bool wow64 = true;
  EXPECT_TRUE(IsWow64Process(&wow64, &error));
  EXPECT_FALSE(wow64);
}

}  // namespace
}  // namespace platform
