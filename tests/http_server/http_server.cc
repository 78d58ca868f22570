/*
 * Accepts loopback connections on one thread and gives each connection its own worker, which
 * parses requests, picks a scripted response, writes it and repeats while the connection stays
 * open. Script, request log, worker list and open descriptors are shared between the test's thread
 * and the workers under `mu_`; the connection and handshake counters are atomics. Shutdown rests
 * on one eventfd that the accept loop and blocked readers poll beside their socket, plus a
 * shutdown of each open socket. Start must finish the TLS context and the listening socket before
 * the accept thread runs, because the threads read those fields without a lock.
 */
#include "tests/http_server/http_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>
#include <zlib.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include <openssl/err.h>
#include <openssl/ssl.h>

#include "absl/strings/ascii.h"
#include "absl/strings/match.h"
#include "absl/strings/numbers.h"
#include "absl/strings/str_cat.h"
#include "absl/strings/string_view.h"

namespace test_http {
namespace {

// Checked only while a terminator is still missing and before the next read, so `pending` can pass
// it by up to one 16384-byte read.
constexpr size_t kMaxHeaderBytes = 64 * 1024;

const char* ReasonFor(int status) {
  switch (status) {
    case 100:
      return "Continue";
    case 200:
      return "OK";
    case 201:
      return "Created";
    case 204:
      return "No Content";
    case 206:
      return "Partial Content";
    case 207:
      return "Multi-Status";
    case 301:
      return "Moved Permanently";
    case 302:
      return "Found";
    case 304:
      return "Not Modified";
    case 400:
      return "Bad Request";
    case 401:
      return "Unauthorized";
    case 403:
      return "Forbidden";
    case 404:
      return "Not Found";
    case 500:
      return "Internal Server Error";
    case 503:
      return "Service Unavailable";
    default:
      // Keeps the status line complete for codes not listed: 418 goes out as "HTTP/1.1 418 Status"
      // unless the response sets its own reason.
      return "Status";
  }
}

// Compresses in a single deflate call, so the buffer must hold the whole result: it is sized from
// deflateBound and trimmed to the bytes produced. `window_bits` also selects the wrapper around
// the data. A zlib failure aborts the test process.
std::string Compress(const std::string& data, int window_bits) {
  z_stream zs{};
  if (deflateInit2(&zs, Z_DEFAULT_COMPRESSION, Z_DEFLATED, window_bits, 8,
                   Z_DEFAULT_STRATEGY) != Z_OK) {
    std::abort();
  }
  std::string out(deflateBound(&zs, data.size()) + 32, '\0');
  zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  zs.avail_in = static_cast<uInt>(data.size());
  zs.next_out = reinterpret_cast<Bytef*>(out.data());
  zs.avail_out = static_cast<uInt>(out.size());
  if (deflate(&zs, Z_FINISH) != Z_STREAM_END) std::abort();
  out.resize(zs.total_out);
  deflateEnd(&zs);
  return out;
}

}  // namespace

std::string GzipEncode(const std::string& data) {
  // 15 is the largest window; adding 16 tells zlib to write a gzip header and trailer.
  return Compress(data, 15 + 16);
}
std::string DeflateEncode(const std::string& data) {
  // Without the added 16 zlib writes its own wrapper, which is the format HTTP calls "deflate",
  // not a bare deflate stream.
  return Compress(data, 15);
}

std::optional<std::string> Request::Header(const std::string& name) const {
  for (const auto& [key, value] : headers) {
    if (absl::EqualsIgnoreCase(key, name)) return value;
  }
  return std::nullopt;
}

// One accepted connection: plain or TLS reads and writes that give up when
// the server stops.
struct HttpServer::Connection {
  // The struct has no destructor: Serve frees `ssl` and closes `fd`, while `stop_fd` belongs to
  // the server and is shared by its connections.
  int fd = -1;
  int stop_fd = -1;
  SSL* ssl = nullptr;
  std::string pending;  // bytes read past the last request

  // 1 readable, 0 timed out, -1 the server stops.
  int WaitReadable(int timeout_ms) {
    // Bytes already decrypted inside the SSL object do not make the socket readable, so poll could
    // wait for ever on data that is at hand.
    if (ssl != nullptr && SSL_pending(ssl) > 0) return 1;
    pollfd fds[2] = {{fd, POLLIN, 0}, {stop_fd, POLLIN, 0}};
    for (;;) {
      int n = poll(fds, 2, timeout_ms);
      // A signal restarts the wait with the full timeout, not the time left.
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) return -1;
      if (n == 0) return 0;
      // Stop is tested before the socket, so a stopping server wins even when request bytes are
      // waiting too.
      if (fds[1].revents != 0) return -1;
      return 1;
    }
  }

  // Bytes read, 0 at the end of the stream, -1 on an error or a stop.
  ssize_t Read(char* buf, size_t size) {
    if (WaitReadable(-1) != 1) return -1;
    if (ssl != nullptr) {
      int n = SSL_read(ssl, buf, static_cast<int>(size));
      if (n > 0) return n;
      // Only the peer's TLS close message counts as a normal end; a bare TCP close gives -1. Fill
      // treats both as no more data.
      return SSL_get_error(ssl, n) == SSL_ERROR_ZERO_RETURN ? 0 : -1;
    }
    for (;;) {
      ssize_t n = recv(fd, buf, size, 0);
      if (n < 0 && errno == EINTR) continue;
      return n;
    }
  }

  bool Fill() {
    char buf[16384];
    ssize_t n = Read(buf, sizeof buf);
    if (n <= 0) return false;
    pending.append(buf, n);
    return true;
  }

  // Loops because one send may take only part of the data. It does not poll `stop_fd`; a blocked
  // write is released when Stop shuts the socket down.
  bool WriteAll(absl::string_view data) {
    while (!data.empty()) {
      ssize_t n;
      if (ssl != nullptr) {
        n = SSL_write(ssl, data.data(), static_cast<int>(data.size()));
        if (n <= 0) return false;
      } else {
        n = send(fd, data.data(), data.size(), MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
      }
      data.remove_prefix(n);
    }
    return true;
  }

  // Waits `ms` (-1: for ever) unless the client sends, closes, or the server
  // stops. False when the wait ended early.
  bool Stall(int ms) { return WaitReadable(ms) == 0; }

  // Reads one request into `req`. False at the end of the connection or on
  // a request this server cannot read.
  bool ReadRequest(Request* req) {
    // A plain connection needs one byte in `pending` before the test of `pending[0]` below. Bytes
    // left over from the previous request serve without a read.
    if (ssl == nullptr && pending.empty() && !Fill()) return false;
    if (ssl == nullptr && pending[0] == 0x16) {
      // A TLS handshake on the plain port: answer in plain text, as an HTTP
      // server does, and hang up.
      WriteAll("HTTP/1.1 400 Bad Request\r\nConnection: close\r\n\r\n");
      return false;
    }
    size_t end;
    while ((end = pending.find("\r\n\r\n")) == std::string::npos) {
      if (pending.size() > kMaxHeaderBytes || !Fill()) return false;
    }
    std::string head = pending.substr(0, end);
    // Removes only the head and its blank line; what follows is this request's body or the start
    // of a pipelined request.
    pending.erase(0, end + 4);
    size_t line_end = head.find("\r\n");
    std::string line = head.substr(0, line_end);
    size_t sp1 = line.find(' ');
    size_t sp2 = line.rfind(' ');
    // "GET /a HTTP/1.1" has its spaces at 3 and 6, so the target is the 2 characters from index 4.
    // A line with one space gives equal positions and is refused. Searching from both ends leaves
    // extra spaces in the target.
    if (sp1 == std::string::npos || sp2 == sp1) return false;
    req->method = line.substr(0, sp1);
    req->target = line.substr(sp1 + 1, sp2 - sp1 - 1);
    req->version = line.substr(sp2 + 1);
    // With no header fields the head is the request line alone, and starting at its end skips the
    // loop.
    size_t pos = line_end == std::string::npos ? head.size() : line_end + 2;
    while (pos < head.size()) {
      size_t next = head.find("\r\n", pos);
      if (next == std::string::npos) next = head.size();
      std::string field = head.substr(pos, next - pos);
      size_t colon = field.find(':');
      if (colon == std::string::npos) return false;
      req->headers.emplace_back(
          field.substr(0, colon),
          std::string(absl::StripAsciiWhitespace(field.substr(colon + 1))));
      pos = next + 2;
    }
    auto expect = req->Header("Expect");
    // Sent before the body is read, because such a client may hold the body back until it sees
    // this line.
    if (expect && absl::EqualsIgnoreCase(*expect, "100-continue") &&
        !WriteAll("HTTP/1.1 100 Continue\r\n\r\n")) {
      return false;
    }
    auto te = req->Header("Transfer-Encoding");
    // Chunked framing takes precedence, so a Content-Length beside it is not looked at.
    if (te && absl::EqualsIgnoreCase(*te, "chunked"))
      return ReadChunkedBody(req);
    size_t length = 0;
    if (auto cl = req->Header("Content-Length")) {
      if (!absl::SimpleAtoi(*cl, &length)) return false;
    }
    // `pending` may already hold some or all of the body, read along with the head. Without a
    // Content-Length the length is 0 and the body is empty.
    while (pending.size() < length) {
      if (!Fill()) return false;
    }
    req->body = pending.substr(0, length);
    pending.erase(0, length);
    return true;
  }

  bool ReadLine(std::string* out) {
    size_t end;
    while ((end = pending.find("\r\n")) == std::string::npos) {
      if (pending.size() > kMaxHeaderBytes || !Fill()) return false;
    }
    *out = pending.substr(0, end);
    pending.erase(0, end + 2);
    return true;
  }

  bool ReadChunkedBody(Request* req) {
    for (;;) {
      std::string size_line;
      if (!ReadLine(&size_line)) return false;
      size_t size = 0;
      // Drops any chunk extension: "1a;x=1" leaves "1a", which is 26 bytes.
      std::string hex = size_line.substr(0, size_line.find(';'));
      if (!absl::SimpleHexAtoi(absl::StripAsciiWhitespace(hex), &size))
        return false;
      // The zero chunk is followed by optional trailer lines, which are read and discarded up to
      // the empty line so that the next request starts cleanly.
      if (size == 0) {
        std::string trailer;
        do {
          if (!ReadLine(&trailer)) return false;
        } while (!trailer.empty());
        return true;
      }
      // The 2 is the CRLF after the chunk data: for size 5 it waits for 7 bytes, appends 5 to the
      // body and erases 7.
      while (pending.size() < size + 2) {
        if (!Fill()) return false;
      }
      req->body.append(pending, 0, size);
      pending.erase(0, size + 2);
    }
  }
};

HttpServer::HttpServer(ServerOptions options) : options_(options) {}

std::unique_ptr<HttpServer> HttpServer::Start(ServerOptions options) {
  // TLS writes go through write(2); a client that hangs up must not end the
  // test process.
  static const bool ignore_sigpipe = [] {
    signal(SIGPIPE, SIG_IGN);
    return true;
  }();
  (void)ignore_sigpipe;
  // The CA file is there before any client runs, whatever the server: a
  // client may well try TLS against a plain server.
  TestCaPem();
  std::unique_ptr<HttpServer> server(new HttpServer(options));
  if (options.tls) {
    SSL_CTX* ctx = SSL_CTX_new(TLS_server_method());
    if (ctx == nullptr) return nullptr;
    SSL_CTX_set_min_proto_version(ctx, TLS1_2_VERSION);
    server->ssl_ctx_ = ctx;
    if (!UseServerCertificate(ctx, options.cert)) return nullptr;
  }
  if (!server->Listen()) return nullptr;
  // The thread holds a plain pointer to the server, so the destructor has to join it before any
  // member goes away.
  server->acceptor_ = std::thread([s = server.get()] { s->AcceptLoop(); });
  return server;
}

bool HttpServer::Listen() {
  stop_fd_ = eventfd(0, EFD_CLOEXEC);
  listen_fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (stop_fd_ < 0 || listen_fd_ < 0) return false;
  int one = 1;
  setsockopt(listen_fd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = htons(static_cast<uint16_t>(options_.port));
  if (bind(listen_fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
      listen(listen_fd_, 128) != 0) {
    return false;
  }
  // With port 0 the kernel picks the port at bind, so the real number has to be read back for
  // BaseUrl.
  socklen_t len = sizeof addr;
  getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&addr), &len);
  port_ = ntohs(addr.sin_port);
  return true;
}

HttpServer::~HttpServer() {
  // Must come first: the threads still poll these descriptors and use the TLS context until Stop
  // has joined them.
  Stop();
  if (listen_fd_ >= 0) close(listen_fd_);
  if (stop_fd_ >= 0) close(stop_fd_);
  if (ssl_ctx_ != nullptr) SSL_CTX_free(ssl_ctx_);
}

std::string HttpServer::BaseUrl() const {
  return options_.tls ? absl::StrCat("https://localhost:", port_)
                      : absl::StrCat("http://127.0.0.1:", port_);
}

void HttpServer::Enqueue(Response response) {
  absl::MutexLock lock(&mu_);
  queue_.push_back(std::move(response));
}

void HttpServer::SetHandler(std::function<Response(const Request&)> handler) {
  absl::MutexLock lock(&mu_);
  handler_ = std::move(handler);
}

std::vector<Request> HttpServer::Requests() const {
  absl::MutexLock lock(&mu_);
  return requests_;
}

size_t HttpServer::RequestCount() const {
  absl::MutexLock lock(&mu_);
  return request_count_;
}

bool HttpServer::WaitForRequests(size_t count, absl::Duration timeout) const {
  absl::MutexLock lock(&mu_);
  // absl re-evaluates this condition when `mu_` is released, so Serve needs no explicit signal. It
  // tests the counter, not the log, and so works with `record_requests` off.
  auto arrived = [this, count]() ABSL_SHARED_LOCKS_REQUIRED(mu_) {
    return request_count_ >= count;
  };
  return mu_.AwaitWithTimeout(absl::Condition(&arrived), timeout);
}

void HttpServer::Stop() {
  std::vector<std::thread> workers;
  {
    absl::MutexLock lock(&mu_);
    // Makes a repeated call harmless, such as the destructor after an explicit Stop.
    if (stopped_) return;
    stopped_ = true;
    uint64_t one = 1;
    // Nobody reads the eventfd, so it stays readable and this one write wakes all the threads
    // polling it, now or later.
    if (write(stop_fd_, &one, sizeof one) < 0) std::abort();
    // Releases workers blocked in a TLS handshake or a write, which do not poll the eventfd. Serve
    // removes its descriptor from the list under `mu_` before closing it, so a reused number is
    // not hit.
    for (int fd : open_fds_) shutdown(fd, SHUT_RDWR);
  }
  // Joined without `mu_`, which the accept loop and the workers need to finish. Once the acceptor
  // is gone no worker can be added, so the swap below takes the complete list.
  if (acceptor_.joinable()) acceptor_.join();
  {
    absl::MutexLock lock(&mu_);
    workers.swap(workers_);
  }
  for (auto& t : workers) t.join();
}

void HttpServer::AcceptLoop() {
  for (;;) {
    pollfd fds[2] = {{listen_fd_, POLLIN, 0}, {stop_fd_, POLLIN, 0}};
    int n = poll(fds, 2, -1);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 || fds[1].revents != 0) return;
    int fd = accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) continue;
    int one = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    // fetch_add returns the old value, so the first connection gets index 1.
    int index = connections_.fetch_add(1) + 1;
    absl::MutexLock lock(&mu_);
    // Checked under the same lock as the registration: either Stop finds this descriptor in
    // `open_fds_`, or this thread sees `stopped_` and closes it itself.
    if (stopped_) {
      close(fd);
      return;
    }
    open_fds_.push_back(fd);
    workers_.emplace_back([this, fd, index] { Serve(fd, index); });
  }
}

Response HttpServer::NextResponse(const Request& request) {
  std::function<Response(const Request&)> handler;
  {
    absl::MutexLock lock(&mu_);
    if (!queue_.empty()) {
      Response r = std::move(queue_.front());
      queue_.pop_front();
      return r;
    }
    // Copied so that it runs without `mu_`. The handler may therefore call Enqueue or Requests,
    // but connections can run it at the same time, so its own state needs protection.
    handler = handler_;
  }
  return handler ? handler(request) : Response{};
}

void HttpServer::Serve(int fd, int index) {
  Connection conn;
  conn.fd = fd;
  conn.stop_fd = stop_fd_;
  bool reset = false;
  bool tls_ok = true;
  if (ssl_ctx_ != nullptr) {
    conn.ssl = SSL_new(ssl_ctx_);
    SSL_set_fd(conn.ssl, fd);
    if (SSL_accept(conn.ssl) == 1) {
      handshakes_.fetch_add(1);
      if (SSL_session_reused(conn.ssl)) resumed_.fetch_add(1);
    } else {
      tls_ok = false;
    }
  }
  while (tls_ok) {
    Request req;
    req.connection = index;
    if (!conn.ReadRequest(&req)) break;
    // The response is chosen before the request is counted and recorded, so a handler does not
    // find its current request in Requests().
    Response r = NextResponse(req);
    bool client_close = false;
    if (auto c = req.Header("Connection"))
      client_close = absl::EqualsIgnoreCase(*c, "close");
    // Read here, like the Connection header, because `req` may be moved into the log below.
    bool head = req.method == "HEAD";
    {
      absl::MutexLock lock(&mu_);
      ++request_count_;
      if (options_.record_requests) requests_.push_back(std::move(req));
    }
    if (r.reset) {
      reset = true;
      break;
    }
    if (!r.raw.empty()) {
      conn.WriteAll(r.raw);
      break;
    }
    if (r.stall_before_headers_ms != 0 &&
        !conn.Stall(r.stall_before_headers_ms))
      break;
    if (r.send_continue && !conn.WriteAll("HTTP/1.1 100 Continue\r\n\r\n"))
      break;

    std::string body = r.body;
    // Encoding comes before framing, so chunk sizes and the default Content-Length describe the
    // compressed bytes.
    if (r.encoding == Encoding::kGzip) body = GzipEncode(r.body);
    if (r.encoding == Encoding::kDeflate) body = DeflateEncode(r.body);
    std::string out =
        absl::StrCat("HTTP/1.1 ", r.status, " ",
                     r.reason.empty() ? ReasonFor(r.status) : r.reason, "\r\n");
    for (const auto& [name, value] : r.headers)
      absl::StrAppend(&out, name, ": ", value, "\r\n");
    if (r.encoding == Encoding::kGzip) out += "Content-Encoding: gzip\r\n";
    if (r.encoding == Encoding::kDeflate)
      out += "Content-Encoding: deflate\r\n";
    std::string wire_body;
    if (r.chunk_size > 0) {
      out += "Transfer-Encoding: chunked\r\n";
      // A 10-byte body with `chunk_size` 4 becomes chunks of 4, 4 and 2, then the zero chunk. An
      // empty body sends the zero chunk alone.
      for (size_t pos = 0; pos < body.size(); pos += r.chunk_size) {
        size_t n = std::min(r.chunk_size, body.size() - pos);
        absl::StrAppend(&wire_body, absl::Hex(n), "\r\n", body.substr(pos, n),
                        "\r\n");
      }
      wire_body += "0\r\n\r\n";
    } else {
      if (!r.close_delimited) {
        absl::StrAppend(&out, "Content-Length: ",
                        r.content_length.value_or(body.size()), "\r\n");
      }
      wire_body = body;
    }
    bool close_after = r.close_connection || r.close_delimited || client_close;
    if (r.close_connection) out += "Connection: close\r\n";
    out += "\r\n";
    // A HEAD answer keeps the headers, including the length the body would have had, but carries
    // no body.
    if (head) wire_body.clear();
    if (r.cut_after_body_bytes) {
      // Counts bytes on the wire, chunk framing included: a cut at 5 in "4\r\nabcd\r\n" sends
      // "4\r\nab". The min stops resize from padding a shorter body with zero bytes. The headers
      // are already built and still promise the full body.
      wire_body.resize(std::min(wire_body.size(), *r.cut_after_body_bytes));
      close_after = true;
    }
    if (!conn.WriteAll(out + wire_body)) break;
    if (r.cut_after_body_bytes && r.stall_mid_body_ms != 0)
      conn.Stall(r.stall_mid_body_ms);
    if (close_after) break;
  }
  {
    absl::MutexLock lock(&mu_);
    for (size_t i = 0; i < open_fds_.size(); ++i) {
      if (open_fds_[i] == fd) {
        open_fds_.erase(open_fds_.begin() + i);
        break;
      }
    }
  }
  if (reset) {
    // Lingering for zero seconds makes close drop unsent data and send a TCP reset in place of the
    // normal end.
    linger hard{1, 0};
    setsockopt(fd, SOL_SOCKET, SO_LINGER, &hard, sizeof hard);
  } else if (conn.ssl != nullptr && tls_ok) {
    // Tells the client that the TLS stream ends here on purpose. Skipped after a failed handshake,
    // when there is no session to close, and for a reset, which should look abrupt.
    SSL_shutdown(conn.ssl);
  }
  if (conn.ssl != nullptr) SSL_free(conn.ssl);
  // SSL_free leaves a descriptor given through SSL_set_fd open, so it is closed here for TLS and
  // plain connections alike.
  close(fd);
}

}  // namespace test_http
