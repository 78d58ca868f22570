// A loopback HTTP/1.1 and HTTPS server for tests, scripted per request.
//
// Start one per test (it listens on 127.0.0.1 at a free port):
//
//   auto server = test_http::HttpServer::Start();           // HTTP
//   test_http::ServerOptions options;
//   options.tls = true;                                      // HTTPS
//   options.cert = test_http::CertKind::kExpired;            // a bad certificate
//   auto tls = test_http::HttpServer::Start(options);
//   std::string url = server->BaseUrl() + "/log?fastpath=true";
//
// BaseUrl() is "http://127.0.0.1:<port>" or "https://localhost:<port>"
// ("localhost" because the certificates name it; it needs no DNS).
//
// Script the answers. Requests take the queued responses in arrival order;
// when the queue is empty the handler (if set) answers, else a plain
// "200 OK" with an empty body:
//
//   test_http::Response r;
//   r.status = 401;
//   r.body = "denied";
//   server->Enqueue(r);
//   server->SetHandler([](const test_http::Request& req) { ... return r; });
//
// A Response can also be sent chunked, gzip- or deflate-encoded, preceded by
// "100 Continue", with a Content-Length that lies, after a stall, cut off
// mid-body, answered by a TCP reset, or replaced by raw bytes (a bad status
// line); see the fields below.
//
// Read what arrived: Requests() returns every request so far (method, target
// exactly as on the request line, headers in wire order with their case,
// body, and the index of the connection it came on). A request is recorded
// before its answer is written, so once a synchronous client call returns
// the request is there. WaitForRequests(n) blocks until n have arrived, for
// tests whose client is stalled on purpose. Connections() counts accepted TCP
// connections, Handshakes() completed TLS handshakes and
// ResumedHandshakes() those that resumed a session.
//
// TLS: the server certificate is made at test time (test_certificates.h). The
// CA that signs it is written to CaBundlePath(), the file the test build of
// the HTTP layer trusts (CMake cache setting ORRERY_INET_CA_BUNDLE); creating
// it is safe from several test processes at once.
//
// Stop() (or the destructor) closes every connection and releases stalls.
#ifndef TESTS_HTTP_SERVER_HTTP_SERVER_H_
#define TESTS_HTTP_SERVER_HTTP_SERVER_H_

#include <atomic>
#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "absl/synchronization/mutex.h"
#include "absl/time/time.h"
#include "tests/http_server/test_certificates.h"

namespace test_http {

using HeaderList = std::vector<std::pair<std::string, std::string>>;

struct Request {
  std::string method;
  std::string target;   // the request line's target, verbatim
  std::string version;  // "HTTP/1.1"
  HeaderList headers;   // in arrival order, names as sent
  std::string body;     // de-chunked when sent chunked
  int connection = 0;   // 1 for the first accepted connection, and so on

  // The value of the first header named `name` (compared without case), or
  // nullopt.
  std::optional<std::string> Header(const std::string& name) const;
};

enum class Encoding { kIdentity, kGzip, kDeflate };

struct Response {
  int status = 200;
  std::string reason;  // empty: a standard phrase for the status
  HeaderList headers;  // sent as given, after the status line
  std::string body;    // before encoding

  // Content-Encoding applied to `body` (the header is added).
  Encoding encoding = Encoding::kIdentity;
  // Chunked transfer encoding in pieces of this size (0: Content-Length).
  size_t chunk_size = 0;
  // Declared Content-Length instead of the real one (larger: a short body).
  std::optional<size_t> content_length;
  // No Content-Length and no chunking: the body ends when the server closes.
  bool close_delimited = false;
  // "HTTP/1.1 100 Continue" before the final answer.
  bool send_continue = false;
  // Wait before the status line; -1 waits until the client goes away or the
  // server stops (a stalled server).
  int stall_before_headers_ms = 0;
  // Stop after this many body bytes: stall (as above) when stall_mid_body_ms
  // is set, otherwise close the connection (a body cut off).
  std::optional<size_t> cut_after_body_bytes;
  int stall_mid_body_ms = 0;
  // Answer the request with a TCP reset instead of a response.
  bool reset = false;
  // Written verbatim instead of a built response (then the connection
  // closes), e.g. "garbage\r\n\r\n" for a malformed status line.
  std::string raw;
  // "Connection: close" and close after the answer.
  bool close_connection = false;
};

struct ServerOptions {
  bool tls = false;
  CertKind cert = CertKind::kValid;
  // Keep requests for Requests(); a long benchmark turns this off.
  bool record_requests = true;
  // The loopback port to listen on; 0 takes a free one.
  int port = 0;
};

class HttpServer {
 public:
  static std::unique_ptr<HttpServer> Start(ServerOptions options = {});
  ~HttpServer();

  HttpServer(const HttpServer&) = delete;
  HttpServer& operator=(const HttpServer&) = delete;

  int port() const { return port_; }
  std::string BaseUrl() const;

  void Enqueue(Response response);
  void SetHandler(std::function<Response(const Request&)> handler);

  std::vector<Request> Requests() const;
  size_t RequestCount() const;
  // True once `count` requests have arrived; false after `timeout`.
  bool WaitForRequests(size_t count,
                       absl::Duration timeout = absl::Seconds(30)) const;

  int Connections() const { return connections_.load(); }
  int Handshakes() const { return handshakes_.load(); }
  int ResumedHandshakes() const { return resumed_.load(); }

  void Stop();

 private:
  struct Connection;
  explicit HttpServer(ServerOptions options);
  bool Listen();
  void AcceptLoop();
  void Serve(int fd, int index);
  Response NextResponse(const Request& request);

  ServerOptions options_;
  int listen_fd_ = -1;
  int stop_fd_ = -1;  // eventfd, readable once Stop() runs
  int port_ = 0;
  struct ssl_ctx_st* ssl_ctx_ = nullptr;
  std::thread acceptor_;

  mutable absl::Mutex mu_;
  std::deque<Response> queue_ ABSL_GUARDED_BY(mu_);
  std::function<Response(const Request&)> handler_ ABSL_GUARDED_BY(mu_);
  std::vector<Request> requests_ ABSL_GUARDED_BY(mu_);
  size_t request_count_ ABSL_GUARDED_BY(mu_) = 0;
  std::vector<std::thread> workers_ ABSL_GUARDED_BY(mu_);
  std::vector<int> open_fds_ ABSL_GUARDED_BY(mu_);
  bool stopped_ ABSL_GUARDED_BY(mu_) = false;

  std::atomic<int> connections_{0};
  std::atomic<int> handshakes_{0};
  std::atomic<int> resumed_{0};
};

// Body encoders, for tests that build encoded answers by hand.
std::string GzipEncode(const std::string& data);
std::string DeflateEncode(const std::string& data);

}  // namespace test_http

#endif  // TESTS_HTTP_SERVER_HTTP_SERVER_H_
