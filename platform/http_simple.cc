/*
 * Carries out blocking HTTP/1.1 exchanges, using libcurl only to resolve, connect, do TLS and move
 * raw bytes, while the request head, response head and chunk framing are handled here. A session
 * yields connections and a connection yields requests, each copying its parent's settings. A
 * request is sent, given its body, asked for its response and then read, in that order; its state
 * field refuses other orders. Received bytes collect in one pending buffer that header and body
 * parsing both consume. Handles hold no lock, so callers must not use one from two threads at
 * once.
 */
#include "platform/http_simple.h"

#include <curl/curl.h>
#include <poll.h>

#include <chrono>
#include <cstring>
#include <memory>
#include <mutex>

#include "absl/strings/ascii.h"
#include "absl/strings/match.h"
#include "absl/strings/numbers.h"
#include "absl/strings/str_cat.h"
#include "absl/synchronization/mutex.h"
#include "platform/utf16.h"

#ifndef HTTP_SIMPLE_CA_BUNDLE
#define HTTP_SIMPLE_CA_BUNDLE ""
#endif

namespace platform {

enum class HandleKind { kSession, kConnection, kRequest, kClosed };

// Common base of the handle types. Its destructor is not virtual, so an object must be deleted
// through its real type, which CloseHttpHandle picks by kind.
struct HttpHandle {
  explicit HttpHandle(HandleKind k) : kind(k) {}
  HandleKind kind;
};

namespace {

// Milliseconds. With 0, sending and receiving have no deadline; the resolve and connect values are
// added into one limit in Connect.
struct Timeouts {
  int resolve_ms = 0;
  int connect_ms = 60000;
  int send_ms = 30000;
  int receive_ms = 30000;
};

struct Session : HttpHandle {
  Session() : HttpHandle(HandleKind::kSession) {}
  std::string user_agent;
  Timeouts timeouts;
};

// Holds copies rather than a pointer to its session, so the session can be closed first, and later
// timeout changes there have no effect here.
struct Connection : HttpHandle {
  Connection() : HttpHandle(HandleKind::kConnection) {}
  std::string user_agent;
  Timeouts timeouts;
  std::string host;
  uint16_t port = 0;
};

// kOpen accepts headers, kSent accepts body bytes, and kReceived gives out the status and body.
// Nothing leads out of kFailed, so after a failure the caller has to open a new request.
enum class RequestState { kOpen, kSent, kReceived, kFailed };
// kLength counts the whole body down, kChunked one chunk at a time. kUntilClose takes the end of
// the stream as the end of the body, so it cannot tell a cut-off body from a complete one.
enum class BodyMode { kLength, kChunked, kUntilClose };

struct Request : HttpHandle {
  Request() : HttpHandle(HandleKind::kRequest) {}
  ~Request() {
    // Cleanup also closes the connection. The handle is null if the request was never sent.
    if (curl != nullptr) curl_easy_cleanup(curl);
  }
  std::string user_agent;
  Timeouts timeouts;
  std::string host;
  uint16_t port = 0;
  bool secure = false;
  std::string method;
  std::string object;
  std::string headers;  // "Name: value\r\n" lines as added
  // Set when the caller adds a Transfer-Encoding header, which keeps HttpSendRequest from adding
  // Content-Length.
  bool caller_transfer_encoding = false;
  RequestState state = RequestState::kOpen;
  CURL* curl = nullptr;
  // Borrowed from curl for poll() only; curl still owns and closes it.
  curl_socket_t socket = CURL_SOCKET_BAD;
  // Response.
  std::string pending;  // received bytes not yet consumed
  // The stream has ended, but pending may still hold bytes to hand out.
  bool peer_closed = false;
  uint32_t status = 0;
  BodyMode body_mode = BodyMode::kUntilClose;
  uint64_t body_left = 0;  // kLength: bytes left; kChunked: left in chunk
  bool body_done = false;
};

const char* CaBundle() { return HTTP_SIMPLE_CA_BUNDLE; }

// Runs before the first curl_easy_init, which would otherwise do the global setup implicitly;
// call_once keeps two threads from doing it together.
void GlobalInit() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

std::optional<std::string> Narrow(std::u16string_view text) {
  return Utf16ToUtf8Strict(text);
}

// Debian's abseil has its own string_view type.
absl::string_view A(std::string_view text) {
  return absl::string_view(text.data(), text.size());
}

// The bytes are read as unsigned: with a signed char, the UTF-8 byte 0xC3 would be -61 and count
// as a control byte. Tab, CR, LF and NUL all match.
bool HasControlByte(std::string_view text) {
  for (unsigned char c : text) {
    if (c < 0x20 || c == 0x7F) return true;
  }
  return false;
}

// Folds curl's codes into the few that callers tell apart. The many TLS codes become one secure
// failure, and a code not listed here becomes an internal error.
uint32_t MapCurlError(CURLcode code) {
  switch (code) {
    case CURLE_OK:
      return 0;
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_RESOLVE_PROXY:
      return kHttpNameNotResolved;
    case CURLE_COULDNT_CONNECT:
      return kHttpCannotConnect;
    case CURLE_OPERATION_TIMEDOUT:
      return kHttpTimeout;
    case CURLE_URL_MALFORMAT:
      return kHttpInvalidUrl;
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_CIPHER:
    case CURLE_SSL_CACERT_BADFILE:
    case CURLE_SSL_ISSUER_ERROR:
    case CURLE_SSL_CRL_BADFILE:
    case CURLE_SSL_INVALIDCERTSTATUS:
    case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
    case CURLE_SSL_ENGINE_INITFAILED:
    case CURLE_SSL_ENGINE_NOTFOUND:
    case CURLE_SSL_ENGINE_SETFAILED:
    case CURLE_SSL_SHUTDOWN_FAILED:
    case CURLE_USE_SSL_FAILED:
      return kHttpSecureFailure;
    case CURLE_SEND_ERROR:
    case CURLE_RECV_ERROR:
    case CURLE_GOT_NOTHING:
      return kHttpConnectionError;
    default:
      return kHttpInternalError;
  }
}

// Milliseconds left until `deadline`, or -1 for none.
using Clock = std::chrono::steady_clock;
// The result goes straight to poll(), where -1 waits without limit and 0 only looks. A passed
// deadline is clamped to 0, since a negative value would turn into an endless wait.
int MillisLeft(const std::optional<Clock::time_point>& deadline) {
  if (!deadline.has_value()) return -1;
  auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
      *deadline - Clock::now());
  return left.count() < 0 ? 0 : static_cast<int>(left.count());
}

// Zero means no deadline, not one that has already passed.
std::optional<Clock::time_point> DeadlineAfter(int ms) {
  if (ms <= 0) return std::nullopt;
  return Clock::now() + std::chrono::milliseconds(ms);
}

// Waits until the socket is ready or the deadline passes. An error or hang-up on the socket also
// ends the wait with 0; the caller's next curl call then reports it.
uint32_t WaitSocket(Request* r, short events,
                    const std::optional<Clock::time_point>& deadline) {
  pollfd fd{};
  fd.fd = r->socket;
  fd.events = events;
  for (;;) {
    // Worked out anew on each pass, so interrupting signals do not stretch the total wait.
    int left = MillisLeft(deadline);
    int n = poll(&fd, 1, left);
    if (n > 0) return 0;
    if (n == 0) return kHttpTimeout;
    if (errno != EINTR) return kHttpConnectionError;
  }
}

// Sends the whole buffer, going on after partial sends. One deadline spans the call, but it is
// tested only when curl would block, so a transfer that keeps moving is not cut off.
uint32_t SendAll(Request* r, const char* data, size_t size) {
  const auto deadline = DeadlineAfter(r->timeouts.send_ms);
  while (size > 0) {
    size_t sent = 0;
    CURLcode code = curl_easy_send(r->curl, data, size, &sent);
    if (code == CURLE_AGAIN) {
      if (uint32_t error = WaitSocket(r, POLLOUT, deadline)) return error;
      continue;
    }
    if (code != CURLE_OK) return kHttpConnectionError;
    data += sent;
    size -= sent;
  }
  return 0;
}

// Reads more bytes into r->pending; sets peer_closed at the end of the
// stream.
uint32_t ReceiveMore(Request* r) {
  // A fresh deadline for each call: the receive timeout limits the wait for the next bytes, not
  // for the whole response.
  const auto deadline = DeadlineAfter(r->timeouts.receive_ms);
  char buffer[16384];
  for (;;) {
    size_t got = 0;
    CURLcode code = curl_easy_recv(r->curl, buffer, sizeof(buffer), &got);
    if (code == CURLE_AGAIN) {
      if (uint32_t error = WaitSocket(r, POLLIN, deadline)) return error;
      continue;
    }
    if (code != CURLE_OK) return kHttpConnectionError;
    // CURLE_OK with no bytes is how curl reports that the peer closed the connection.
    if (got == 0) {
      r->peer_closed = true;
    } else {
      r->pending.append(buffer, got);
    }
    return 0;
  }
}

// One line ended by CR LF (returned without it), reading as needed.
uint32_t ReadLine(Request* r, std::string* line, size_t limit) {
  for (;;) {
    // Buffered bytes are searched before anything is read, because one receive can bring several
    // lines, or the head together with the start of the body.
    size_t end = r->pending.find("\r\n");
    if (end != std::string::npos) {
      *line = r->pending.substr(0, end);
      r->pending.erase(0, end + 2);
      return 0;
    }
    // Checked between reads, so a line can pass the limit by up to one receive: with 65536 bytes
    // pending and no line end, another 16384 may still be added before the refusal.
    if (r->pending.size() > limit) return kHttpInvalidServerResponse;
    if (r->peer_closed) return kHttpInvalidServerResponse;
    if (uint32_t error = ReceiveMore(r)) return error;
  }
}

constexpr size_t kMaxHeaderLine = 65536;

// Parses the status line and headers, then sets up how HttpReadData finds the end of the body.
// Bytes after the empty line stay in pending as the start of that body.
uint32_t ReadResponseHead(Request* r) {
  for (;;) {
    std::string line;
    if (uint32_t error = ReadLine(r, &line, kMaxHeaderLine)) return error;
    // "HTTP/1.x NNN reason"
    if (!absl::StartsWith(line, "HTTP/1.") || line.size() < 12 ||
        line[8] != ' ') {
      return kHttpInvalidServerResponse;
    }
    uint32_t status = 0;
    // In "HTTP/1.1 200 OK" the space is at index 8, the code at 9 to 11 and the next space at 12.
    // A line of exactly 12 characters, with no reason text, is accepted.
    if (!absl::SimpleAtoi(A(std::string_view(line).substr(9, 3)), &status) ||
        status < 100 || (line.size() > 12 && line[12] != ' ')) {
      return kHttpInvalidServerResponse;
    }
    std::optional<uint64_t> content_length;
    bool chunked = false;
    for (;;) {
      std::string header;
      if (uint32_t error = ReadLine(r, &header, kMaxHeaderLine)) return error;
      if (header.empty()) break;
      size_t colon = header.find(':');
      if (colon == std::string::npos) return kHttpInvalidServerResponse;
      std::string name = absl::AsciiStrToLower(header.substr(0, colon));
      std::string value(absl::StripAsciiWhitespace(header.substr(colon + 1)));
      if (name == "content-length") {
        uint64_t length = 0;
        if (!absl::SimpleAtoi(value, &length))
          return kHttpInvalidServerResponse;
        content_length = length;
      } else if (name == "transfer-encoding") {
        chunked = absl::EqualsIgnoreCase(value, "chunked");
      }
    }
    // A 1xx head, such as 100 Continue, comes before the real one, so the loop reads another head
    // from its status line on.
    if (status >= 100 && status < 200) continue;  // interim response
    r->status = status;
    // These responses have no body even if they carry a Content-Length, as the answer to HEAD may;
    // waiting for those bytes would hang or time out.
    const bool no_body = status == 204 || status == 304 || r->method == "HEAD";
    if (no_body) {
      r->body_done = true;
    } else if (chunked) {
      r->body_mode = BodyMode::kChunked;
      // Zero makes the first HttpReadData call start by reading a chunk-size line. Chunked is
      // tested before Content-Length, so it wins when both are present.
      r->body_left = 0;
    } else if (content_length.has_value()) {
      r->body_mode = BodyMode::kLength;
      r->body_left = *content_length;
      r->body_done = *content_length == 0;
    } else {
      r->body_mode = BodyMode::kUntilClose;
    }
    return 0;
  }
}

// Checks the kind before the downcast, which is valid only for a real Request. *error is written
// only on failure.
Request* AsRequest(HttpHandle* handle, uint32_t* error) {
  if (handle == nullptr || handle->kind == HandleKind::kClosed) {
    *error = kHttpInvalidHandle;
    return nullptr;
  }
  if (handle->kind != HandleKind::kRequest) {
    *error = kHttpIncorrectHandleType;
    return nullptr;
  }
  return static_cast<Request*>(handle);
}

// Opens the connection and completes TLS for a secure request, without sending any HTTP. The curl
// handle stays in the request even on failure, and the destructor frees it.
uint32_t Connect(Request* r) {
  GlobalInit();
  r->curl = curl_easy_init();
  if (r->curl == nullptr) return kHttpInternalError;
  std::string host = r->host;
  // A colon in the host means an IPv6 address, which a URL needs in brackets: "::1" becomes
  // "[::1]".
  if (host.find(':') != std::string::npos) host = absl::StrCat("[", host, "]");
  const std::string url =
      absl::StrCat(r->secure ? "https://" : "http://", host, ":", r->port, "/");
  curl_easy_setopt(r->curl, CURLOPT_URL, url.c_str());
  // Makes curl_easy_perform stop once connected, leaving the connection open for curl_easy_send
  // and curl_easy_recv.
  curl_easy_setopt(r->curl, CURLOPT_CONNECT_ONLY, 1L);
  // Keeps curl from using signals for its timeouts, which would disturb a multi-threaded process.
  curl_easy_setopt(r->curl, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(r->curl, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(r->curl, CURLOPT_SSL_VERIFYHOST, 2L);
  curl_easy_setopt(r->curl, CURLOPT_PROTOCOLS_STR, "http,https");
  // Set only when the build names a bundle; otherwise libcurl keeps its default certificate store.
  if (CaBundle()[0] != '\0')
    curl_easy_setopt(r->curl, CURLOPT_CAINFO, CaBundle());
  // Curl's connect timeout covers name lookup too, so both limits are summed: 5000 to resolve and
  // 60000 to connect give 65000. If both are 0 the option is left alone and curl's default
  // applies.
  long connect_ms = 0;
  if (r->timeouts.connect_ms > 0) connect_ms += r->timeouts.connect_ms;
  if (r->timeouts.resolve_ms > 0) connect_ms += r->timeouts.resolve_ms;
  if (connect_ms > 0)
    curl_easy_setopt(r->curl, CURLOPT_CONNECTTIMEOUT_MS, connect_ms);
  CURLcode code = curl_easy_perform(r->curl);
  if (code != CURLE_OK) return MapCurlError(code);
  curl_socket_t socket = CURL_SOCKET_BAD;
  if (curl_easy_getinfo(r->curl, CURLINFO_ACTIVESOCKET, &socket) != CURLE_OK ||
      socket == CURL_SOCKET_BAD) {
    return kHttpInternalError;
  }
  r->socket = socket;
  return 0;
}

}  // namespace

HttpHandle* HttpOpenSession(std::u16string_view user_agent, uint32_t* error) {
  std::optional<std::string> agent = Narrow(user_agent);
  // The agent is later copied into the request head, where a CR or LF would start a new header
  // line.
  if (!agent.has_value() || HasControlByte(*agent)) {
    *error = kHttpInvalidParameter;
    return nullptr;
  }
  auto* session = new Session;
  session->user_agent = *agent;
  *error = 0;
  return session;
}

// Replaces all four values on this handle alone; children opened earlier keep their copies. On a
// request already sent, the send and receive values still count for later calls, while the connect
// values come too late.
uint32_t HttpSetTimeouts(HttpHandle* handle, int resolve_ms, int connect_ms,
                         int send_ms, int receive_ms) {
  if (handle == nullptr || handle->kind == HandleKind::kClosed)
    return kHttpInvalidHandle;
  if (resolve_ms < 0 || connect_ms < 0 || send_ms < 0 || receive_ms < 0) {
    return kHttpInvalidParameter;
  }
  Timeouts timeouts{resolve_ms, connect_ms, send_ms, receive_ms};
  switch (handle->kind) {
    case HandleKind::kSession:
      static_cast<Session*>(handle)->timeouts = timeouts;
      return 0;
    case HandleKind::kConnection:
      static_cast<Connection*>(handle)->timeouts = timeouts;
      return 0;
    case HandleKind::kRequest:
      static_cast<Request*>(handle)->timeouts = timeouts;
      return 0;
    default:
      return kHttpInvalidHandle;
  }
}

uint32_t HttpCrackUrl(std::u16string_view url, HttpUrlParts* parts) {
  *parts = HttpUrlParts();
  std::optional<std::string> narrow = Narrow(url);
  if (!narrow.has_value()) return kHttpInvalidUrl;
  std::string_view text = *narrow;
  size_t scheme_end = text.find("://");
  if (scheme_end == std::string_view::npos) return kHttpUnrecognizedScheme;
  std::string scheme = absl::AsciiStrToLower(A(text.substr(0, scheme_end)));
  uint16_t port;
  if (scheme == "http") {
    port = 80;
  } else if (scheme == "https") {
    port = 443;
    parts->secure = true;
  } else {
    return kHttpUnrecognizedScheme;
  }
  std::string_view rest = text.substr(scheme_end + 3);
  size_t authority_end = rest.find_first_of("/?#");
  // With no "/", "?" or "#", authority_end is npos and substr takes all the rest.
  std::string_view authority = rest.substr(0, authority_end);
  std::string_view tail = authority_end == std::string_view::npos
                              ? std::string_view()
                              : rest.substr(authority_end);
  // User information is dropped, not returned. The last "@" counts, so one inside a password does
  // not end up in the host.
  size_t at = authority.rfind('@');
  if (at != std::string_view::npos) authority = authority.substr(at + 1);
  std::string_view host = authority;
  std::string_view port_text;
  // Brackets are handled apart because an IPv6 address has colons of its own, and only one after
  // "]" can begin a port.
  if (!authority.empty() && authority[0] == '[') {
    size_t close = authority.find(']');
    if (close == std::string_view::npos) return kHttpInvalidUrl;
    host = authority.substr(1, close - 1);
    std::string_view after = authority.substr(close + 1);
    if (!after.empty()) {
      if (after[0] != ':') return kHttpInvalidUrl;
      port_text = after.substr(1);
    }
  } else {
    size_t colon = authority.rfind(':');
    if (colon != std::string_view::npos) {
      host = authority.substr(0, colon);
      port_text = authority.substr(colon + 1);
    }
  }
  if (host.empty() || HasControlByte(host) ||
      host.find_first_of(" /\\") != std::string_view::npos) {
    return kHttpInvalidUrl;
  }
  if (!port_text.empty()) {
    uint32_t value = 0;
    // The digit test comes first because SimpleAtoi would also take a sign or surrounding spaces.
    // 0 and 65536 are refused, as is a number too large for 32 bits.
    if (port_text.find_first_not_of("0123456789") != std::string_view::npos ||
        !absl::SimpleAtoi(A(port_text), &value) || value == 0 ||
        value > 65535) {
      return kHttpInvalidUrl;
    }
    port = static_cast<uint16_t>(value);
  }
  if (HasControlByte(tail) || tail.find(' ') != std::string_view::npos)
    return kHttpInvalidUrl;
  size_t extra_start = tail.find_first_of("?#");
  std::string_view path = tail.substr(0, extra_start);
  std::string_view extra = extra_start == std::string_view::npos
                               ? std::string_view()
                               : tail.substr(extra_start);
  // The cuts fall only next to ASCII characters, so each piece of the valid UTF-8 text is itself
  // valid and can be converted back.
  parts->host = *Utf8ToUtf16Strict(host);
  parts->port = port;
  parts->path = *Utf8ToUtf16Strict(path);
  parts->extra = *Utf8ToUtf16Strict(extra);
  return 0;
}

// Only records the target; no network traffic happens until HttpSendRequest, so an unreachable
// host is not noticed here.
HttpHandle* HttpConnect(HttpHandle* handle, std::u16string_view host,
                        uint16_t port, uint32_t* error) {
  if (handle == nullptr || handle->kind == HandleKind::kClosed) {
    *error = kHttpInvalidHandle;
    return nullptr;
  }
  if (handle->kind != HandleKind::kSession) {
    *error = kHttpIncorrectHandleType;
    return nullptr;
  }
  std::optional<std::string> narrow = Narrow(host);
  // Spaces, slashes and control bytes are refused because the host goes into both the URL given to
  // curl and the Host header.
  if (!narrow.has_value() || narrow->empty() || HasControlByte(*narrow) ||
      narrow->find_first_of(" /\\") != std::string::npos) {
    *error = kHttpInvalidUrl;
    return nullptr;
  }
  auto* session = static_cast<Session*>(handle);
  auto* connection = new Connection;
  connection->user_agent = session->user_agent;
  connection->timeouts = session->timeouts;
  connection->host = *narrow;
  connection->port = port == 0 ? 80 : port;
  *error = 0;
  return connection;
}

HttpHandle* HttpOpenRequest(HttpHandle* handle, std::u16string_view method,
                            std::u16string_view object_name, bool secure,
                            uint32_t* error) {
  if (handle == nullptr || handle->kind == HandleKind::kClosed) {
    *error = kHttpInvalidHandle;
    return nullptr;
  }
  if (handle->kind != HandleKind::kConnection) {
    *error = kHttpIncorrectHandleType;
    return nullptr;
  }
  std::optional<std::string> verb = Narrow(method);
  std::optional<std::string> object = Narrow(object_name);
  // Method and object are written into the request line, where a space separates fields and CR LF
  // ends the line; either inside them would change what the server reads.
  if (!verb.has_value() || !object.has_value() || HasControlByte(*verb) ||
      verb->find(' ') != std::string::npos || HasControlByte(*object) ||
      object->find(' ') != std::string::npos) {
    *error = kHttpInvalidParameter;
    return nullptr;
  }
  auto* connection = static_cast<Connection*>(handle);
  auto* request = new Request;
  request->user_agent = connection->user_agent;
  request->timeouts = connection->timeouts;
  request->host = connection->host;
  request->port = connection->port;
  request->secure = secure;
  // An empty method means GET and an empty object means the root path.
  request->method = verb->empty() ? "GET" : *verb;
  request->object = object->empty() ? "/" : *object;
  *error = 0;
  return request;
}

// Takes one or more lines separated by CR LF, the last with or without it. Repeated names are all
// kept, since lines are appended and never replaced.
uint32_t HttpAddRequestHeaders(HttpHandle* handle,
                               std::u16string_view headers) {
  uint32_t error = 0;
  Request* r = AsRequest(handle, &error);
  if (r == nullptr) return error;
  if (r->state != RequestState::kOpen) return kHttpIncorrectHandleState;
  std::optional<std::string> narrow = Narrow(headers);
  if (!narrow.has_value()) return kHttpInvalidHeader;
  std::string_view text = *narrow;
  std::string accepted;
  bool transfer_encoding = false;
  while (!text.empty()) {
    size_t end = text.find("\r\n");
    std::string_view line = text.substr(0, end);
    text = end == std::string_view::npos ? std::string_view()
                                         : text.substr(end + 2);
    // Blank lines are skipped, not stored, because an empty line would end the request head early.
    if (line.empty()) continue;
    size_t colon = line.find(':');
    // Refuses a missing or empty name and blanks within it. The control-byte test covers the whole
    // line, so a lone CR or LF, or a tab in the value, is refused too.
    if (colon == 0 || colon == std::string_view::npos || HasControlByte(line) ||
        line.substr(0, colon).find_first_of(" \t") != std::string_view::npos) {
      return kHttpInvalidHeader;
    }
    if (absl::EqualsIgnoreCase(A(line.substr(0, colon)), "Transfer-Encoding")) {
      transfer_encoding = true;
    }
    absl::StrAppend(&accepted, A(line), "\r\n");
  }
  // Reached only when every line was good, so a bad line leaves the request's headers as they
  // were.
  r->headers += accepted;
  r->caller_transfer_encoding |= transfer_encoding;
  return 0;
}

// Connects and sends the request head. total_length is only announced here; the body itself
// follows through HttpWriteData.
uint32_t HttpSendRequest(HttpHandle* handle, uint32_t total_length) {
  uint32_t error = 0;
  Request* r = AsRequest(handle, &error);
  if (r == nullptr) return error;
  if (r->state != RequestState::kOpen) return kHttpIncorrectHandleState;
  // Set before any work, so each early return below leaves the request failed and it cannot be
  // sent twice.
  r->state = RequestState::kFailed;
  if (uint32_t connect_error = Connect(r)) return connect_error;
  // The Host header names the port only when it differs from the scheme's default: 443 is omitted
  // for a secure request but written for a plain one.
  const bool default_port = r->port == (r->secure ? 443 : 80);
  std::string host = r->host.find(':') != std::string::npos
                         ? absl::StrCat("[", r->host, "]")
                         : r->host;
  std::string head =
      absl::StrCat(r->method, " ", r->object, " HTTP/1.1\r\n", "Host: ", host,
                   default_port ? "" : absl::StrCat(":", r->port), "\r\n");
  if (!r->user_agent.empty())
    absl::StrAppend(&head, "User-Agent: ", r->user_agent, "\r\n");
  // Written even for a length of 0. With a caller's Transfer-Encoding the two headers would
  // contradict each other, so it is left out.
  if (!r->caller_transfer_encoding) {
    absl::StrAppend(&head, "Content-Length: ", total_length, "\r\n");
  }
  // Each stored header ends in CR LF, so one more makes the empty line that closes the head.
  absl::StrAppend(&head, r->headers, "\r\n");
  if (uint32_t send_error = SendAll(r, head.data(), head.size()))
    return send_error;
  r->state = RequestState::kSent;
  return 0;
}

// Sends the bytes exactly as given and may be called repeatedly. A caller that chose chunked
// encoding must therefore write the chunk sizes and line ends itself.
uint32_t HttpWriteData(HttpHandle* handle, const void* data, size_t size) {
  uint32_t error = 0;
  Request* r = AsRequest(handle, &error);
  if (r == nullptr) return error;
  if (r->state != RequestState::kSent) return kHttpIncorrectHandleState;
  if (data == nullptr && size > 0) return kHttpInvalidParameter;
  if (size == 0) return 0;
  if (uint32_t send_error = SendAll(r, static_cast<const char*>(data), size)) {
    r->state = RequestState::kFailed;
    return send_error;
  }
  return 0;
}

// Blocks until the final response head is parsed. The state becomes kReceived only then, which is
// what opens up the status and body calls.
uint32_t HttpReceiveResponse(HttpHandle* handle) {
  uint32_t error = 0;
  Request* r = AsRequest(handle, &error);
  if (r == nullptr) return error;
  if (r->state != RequestState::kSent) return kHttpIncorrectHandleState;
  if (uint32_t receive_error = ReadResponseHead(r)) {
    r->state = RequestState::kFailed;
    return receive_error;
  }
  r->state = RequestState::kReceived;
  return 0;
}

uint32_t HttpQueryStatusCode(HttpHandle* handle, uint32_t* status) {
  uint32_t error = 0;
  Request* r = AsRequest(handle, &error);
  if (r == nullptr) return error;
  if (r->state != RequestState::kReceived) return kHttpIncorrectHandleState;
  if (status == nullptr) return kHttpInvalidParameter;
  *status = r->status;
  return 0;
}

// Hands out the next piece of the body, waiting for more only when nothing is buffered. A short
// read is normal; for a nonzero size, success with *read at 0 means the body has ended, and
// further calls repeat that answer.
uint32_t HttpReadData(HttpHandle* handle, void* buffer, size_t size,
                      size_t* read) {
  uint32_t error = 0;
  Request* r = AsRequest(handle, &error);
  if (r == nullptr) return error;
  if (read == nullptr || (buffer == nullptr && size > 0))
    return kHttpInvalidParameter;
  *read = 0;
  if (r->state != RequestState::kReceived) return kHttpIncorrectHandleState;
  if (r->body_done || size == 0) return 0;
  char* out = static_cast<char*>(buffer);
  auto fail = [r](uint32_t code) {
    r->state = RequestState::kFailed;
    return code;
  };
  // The previous chunk is used up, or none has begun, so a size line comes next.
  if (r->body_mode == BodyMode::kChunked && r->body_left == 0) {
    std::string line;
    if (uint32_t e = ReadLine(r, &line, kMaxHeaderLine)) return fail(e);
    // Anything after ";" is a chunk extension and is ignored: "1a;x=y" leaves "1a", a chunk of 26
    // bytes.
    std::string_view digits = std::string_view(line).substr(0, line.find(';'));
    digits = std::string_view(absl::StripAsciiWhitespace(A(digits)).data(),
                              absl::StripAsciiWhitespace(A(digits)).size());
    uint64_t chunk = 0;
    // Fifteen hex digits keep the size below 2^60, well within 64 bits.
    if (digits.empty() || digits.size() > 15 ||
        !absl::SimpleHexAtoi(A(digits), &chunk)) {
      return fail(kHttpInvalidServerResponse);
    }
    if (chunk == 0) {
      // Trailers up to the empty line.
      for (;;) {
        if (uint32_t e = ReadLine(r, &line, kMaxHeaderLine)) return fail(e);
        if (line.empty()) break;
      }
      r->body_done = true;
      return 0;
    }
    r->body_left = chunk;
  }
  // Buffered bytes are used up before peer_closed is considered, so data that came with the close
  // is not lost.
  if (r->pending.empty()) {
    if (r->peer_closed) {
      if (r->body_mode == BodyMode::kUntilClose) {
        r->body_done = true;
        return 0;
      }
      return fail(kHttpConnectionError);
    }
    if (uint32_t e = ReceiveMore(r)) return fail(e);
    // Still empty after a successful receive means the peer closed. That is the normal end for
    // kUntilClose, but a truncated body when a length or chunk is still owed.
    if (r->pending.empty()) {
      if (r->body_mode == BodyMode::kUntilClose) {
        r->body_done = true;
        return 0;
      }
      return fail(kHttpConnectionError);
    }
  }
  size_t take = std::min(size, r->pending.size());
  if (r->body_mode != BodyMode::kUntilClose) {
    // Stops at the end of the body or chunk, since what follows in pending is framing. With 100
    // bytes pending, 26 left in the chunk and room for 64, 26 are taken.
    take = static_cast<size_t>(std::min<uint64_t>(take, r->body_left));
  }
  std::memcpy(out, r->pending.data(), take);
  r->pending.erase(0, take);
  *read = take;
  if (r->body_mode != BodyMode::kUntilClose) {
    r->body_left -= take;
    if (r->body_left == 0) {
      if (r->body_mode == BodyMode::kLength) {
        r->body_done = true;
      } else {
        // Chunk data is followed by its own CR LF, which must be consumed here or the next call
        // would read it as an empty size line.
        std::string line;
        if (uint32_t e = ReadLine(r, &line, kMaxHeaderLine)) return fail(e);
        if (!line.empty()) return fail(kHttpInvalidServerResponse);
      }
    }
  }
  return 0;
}

// Frees the object, so the pointer must not be used again. Children hold no link to their parent,
// so handles may be closed in any order.
uint32_t CloseHttpHandle(HttpHandle* handle) {
  if (handle == nullptr || handle->kind == HandleKind::kClosed)
    return kHttpInvalidHandle;
  switch (handle->kind) {
    case HandleKind::kSession:
      delete static_cast<Session*>(handle);
      break;
    case HandleKind::kConnection:
      delete static_cast<Connection*>(handle);
      break;
    case HandleKind::kRequest:
      delete static_cast<Request*>(handle);
      break;
    default:
      break;
  }
  return 0;
}

// Gives nullopt for a number not in the list, which lets the caller tell an unknown error from a
// known text.
std::optional<std::string> HttpErrorText(uint32_t error) {
  switch (error) {
    case 0:
      return "The operation completed successfully.";
    case kHttpInvalidHandle:
      return "The handle is invalid.";
    case kHttpInvalidParameter:
      return "The parameter is incorrect.";
    case kHttpTimeout:
      return "The operation timed out";
    case kHttpInternalError:
      return "An internal error occurred in the HTTP client";
    case kHttpInvalidUrl:
      return "The URL is invalid";
    case kHttpUnrecognizedScheme:
      return "The URL does not use a recognized protocol";
    case kHttpNameNotResolved:
      return "The server name or address could not be resolved";
    case kHttpIncorrectHandleType:
      return "The supplied handle is the wrong type for the requested "
             "operation";
    case kHttpIncorrectHandleState:
      return "The requested operation cannot be carried out because the handle "
             "is not in the correct state";
    case kHttpCannotConnect:
      return "A connection with the server could not be established";
    case kHttpConnectionError:
      return "The connection with the server was terminated abnormally";
    case kHttpHeaderNotFound:
      return "The requested header could not be located";
    case kHttpInvalidServerResponse:
      return "The server response could not be parsed";
    case kHttpInvalidHeader:
      return "The supplied header is invalid";
    case kHttpSecureFailure:
      return "A security error occurred";
    case kResourceTypeNotFound:
      return "The specified resource type cannot be found in the image file.";
    default:
      return std::nullopt;
  }
}

// No file here has a version resource: the path is not looked at, and the size is 0 with the
// matching error.
uint32_t FileVersionInfoSize(std::u16string_view path, uint32_t* error) {
  *error = kResourceTypeNotFound;
  return 0;
}

// Fails like the size query, and empties *data so that no earlier contents can pass for a result.
bool FileVersionInfo(std::u16string_view path, uint32_t size,
                     std::vector<uint8_t>* data, uint32_t* error) {
  data->clear();
  *error = kResourceTypeNotFound;
  return false;
}

// Fails without touching *info, so callers must check the result before reading it.
bool QueryFixedFileVersion(const std::vector<uint8_t>& data,
                           FixedFileVersion* info, uint32_t* error) {
  *error = kResourceTypeNotFound;
  return false;
}

// The query succeeds with the answer no, so callers take their ordinary path and need no error
// handling for it.
bool IsWow64Process(bool* wow64, uint32_t* error) {
  *wow64 = false;
  *error = 0;
  return true;
}

}  // namespace platform
