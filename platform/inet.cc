/*
 * Implements an HTTP client in the shape of WinINet on top of libcurl: opaque handles name
 * sessions, connections and requests, and failures leave an error number per thread. Options are
 * copied from session to connection to request as handles are made, and a request takes a last
 * snapshot when it is sent. Sending borrows a channel from the session's pool, configures it and
 * pumps libcurl until the final headers are in; reading pumps on for body bytes. Callbacks fill
 * the request object on the pumping thread, under the request's operation lock. Releasing the last
 * reference returns a completed channel to the pool.
 */
#include "platform/inet.h"

#include <curl/curl.h>
#include <openssl/x509_vfy.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <limits>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "absl/container/flat_hash_map.h"
#include "absl/strings/ascii.h"
#include "absl/strings/match.h"
#include "absl/strings/numbers.h"
#include "absl/strings/str_cat.h"
#include "absl/strings/str_split.h"
#include "absl/strings/string_view.h"
#include "absl/synchronization/mutex.h"
#include "platform/env.h"

#ifndef ORRERY_INET_CA_BUNDLE
#error \
    "ORRERY_INET_CA_BUNDLE must be defined by the build (empty for the system store)"
#endif

namespace platform {
namespace inet {
namespace {

using Clock = std::chrono::steady_clock;

// A blocked call looks at its cancel flag at least this often.
constexpr int kPollSliceMs = 40;
// The body buffer stops taking data from libcurl beyond this many unread
// bytes; the socket then waits until the caller reads.
constexpr size_t kBodyBufferLimit = 2 * 1024 * 1024;
constexpr uint32_t kDefaultIdlePerServer = 20;

// Kept per thread, so a failure on one thread cannot overwrite the number another is about to
// read. Successful calls do not clear it, so it has a meaning just after a call that failed.
thread_local uint32_t last_error = 0;

// Returns false so that a bool function can set the error and leave in one statement; functions
// that return a handle call it and then return nullptr.
bool Fail(uint32_t error) {
  last_error = error;
  return false;
}

// QueryInfo consults this before it looks at the request's state, and a nonzero return becomes
// that call's error. Atomic, so it can be set while other threads query.
std::atomic<QueryFaultHook> query_fault_hook{nullptr};

// The function-local static makes the global initialisation run once, even when several threads
// open their first session together. OpenSession calls this before it builds a Session, whose
// constructor already uses libcurl.
void EnsureCurl() {
  static const bool ok = curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK;
  (void)ok;
}

// Options a handle carries and hands on to the handles made from it.
struct Options {
  uint32_t connect_timeout_ms = 60000;
  // Send and receive limits count milliseconds without progress, not total time: a body that
  // trickles in for ten minutes is fine as long as no gap reaches 30000 ms. A value of 0 switches
  // the check in Pump off.
  uint32_t send_timeout_ms = 30000;
  uint32_t receive_timeout_ms = 30000;
  bool decoding = false;
  // Limits the idle channels kept per server, not the running requests: with 20, a burst of 25
  // requests runs at once and leaves at most 20 connections in the pool.
  uint32_t max_idle_per_server = kDefaultIdlePerServer;
};

// One libcurl easy handle with the multi handle that drives it; the multi
// handle's connection cache holds the handle's connection between requests.
struct Channel {
  CURLM* multi = nullptr;
  CURL* easy = nullptr;
  bool attached = false;

  Channel() : multi(curl_multi_init()), easy(curl_easy_init()) {}
  // The easy handle leaves the multi handle before either is cleaned up, and the multi handle goes
  // last because its cache owns the connection. Either pointer can be null when its creation
  // failed.
  ~Channel() {
    if (attached) curl_multi_remove_handle(multi, easy);
    if (easy != nullptr) curl_easy_cleanup(easy);
    if (multi != nullptr) curl_multi_cleanup(multi);
  }
  Channel(const Channel&) = delete;
  Channel& operator=(const Channel&) = delete;
};

using ServerKey = std::tuple<bool, std::string, int>;  // secure, host, port

// State that a session's connections and requests share through shared_ptr, so it outlives the
// session handle while one of them remains. DNS results and TLS sessions are shared between its
// channels, which can spare a new connection a look-up or a full handshake.
struct Session {
  std::string agent;
  bool direct = false;
  CURLSH* share = nullptr;
  // One lock for each kind of shared data, indexed by libcurl's own constant, so a DNS look-up
  // does not wait for access to TLS sessions.
  std::mutex share_locks[CURL_LOCK_DATA_LAST];

  absl::Mutex pool_mu;
  // Set by Close and not cleared again. Requests still running at that point then have their
  // channels destroyed on return, not pooled.
  bool closed ABSL_GUARDED_BY(pool_mu) = false;
  std::map<ServerKey, std::vector<std::unique_ptr<Channel>>> idle
      ABSL_GUARDED_BY(pool_mu);

  Session() {
    share = curl_share_init();
    curl_share_setopt(share, CURLSHOPT_LOCKFUNC, &Session::Lock);
    curl_share_setopt(share, CURLSHOPT_UNLOCKFUNC, &Session::Unlock);
    // libcurl hands this address back to Lock and Unlock, so the object must stay where it was
    // built; its mutex members already rule out copying and moving.
    curl_share_setopt(share, CURLSHOPT_USERDATA, this);
    curl_share_setopt(share, CURLSHOPT_SHARE, CURL_LOCK_DATA_DNS);
    curl_share_setopt(share, CURLSHOPT_SHARE, CURL_LOCK_DATA_SSL_SESSION);
  }
  ~Session() {
    {
      absl::MutexLock lock(&pool_mu);
      // Pooled easy handles stay attached to the share, because curl_easy_reset does not detach
      // it, and curl_share_cleanup refuses a share that is in use. The channels therefore go
      // first.
      idle.clear();
    }
    curl_share_cleanup(share);
  }

  // The access kind is ignored, so shared reads take the same exclusive lock as writes.
  static void Lock(CURL*, curl_lock_data data, curl_lock_access, void* self) {
    static_cast<Session*>(self)->share_locks[data].lock();
  }
  static void Unlock(CURL*, curl_lock_data data, void* self) {
    static_cast<Session*>(self)->share_locks[data].unlock();
  }

  // Prefers the channel returned last, whose connection has had the least time to be dropped for
  // idleness. With none pooled, a new one is built after the lock is released; nullptr means that
  // libcurl could not create a handle.
  std::unique_ptr<Channel> Take(const ServerKey& key) {
    {
      absl::MutexLock lock(&pool_mu);
      auto it = idle.find(key);
      if (it != idle.end() && !it->second.empty()) {
        std::unique_ptr<Channel> channel = std::move(it->second.back());
        it->second.pop_back();
        return channel;
      }
    }
    auto channel = std::make_unique<Channel>();
    if (channel->multi == nullptr || channel->easy == nullptr) return nullptr;
    // One connection per channel: the cache keeps exactly the one in use.
    curl_multi_setopt(channel->multi, CURLMOPT_MAXCONNECTS, 1L);
    return channel;
  }

  // Expects a channel that is detached and reset, as Release prepares it. The key must equal the
  // one given to Take, because the cached connection leads to that server.
  void Return(const ServerKey& key, std::unique_ptr<Channel> channel,
              uint32_t cap) {
    absl::MutexLock lock(&pool_mu);
    if (closed) return;
    auto& list = idle[key];
    if (list.size() < cap) list.push_back(std::move(channel));
    // Otherwise the channel is destroyed here, closing its connection.
  }

  void Close() {
    // Declared before the lock, so it is destroyed after the lock is released: closing many
    // connections then does not hold up threads in Take or Return.
    std::map<ServerKey, std::vector<std::unique_ptr<Channel>>> drop;
    absl::MutexLock lock(&pool_mu);
    closed = true;
    drop.swap(idle);
  }
};

enum class Kind { kSession, kConnect, kRequest };

// The lock here guards the options alone. It is separate from a request's op_mu, so options can be
// set while a transfer is blocked.
struct Object {
  explicit Object(Kind k) : kind(k) {}
  virtual ~Object() = default;
  const Kind kind;
  absl::Mutex mu;
  Options options ABSL_GUARDED_BY(mu);
};

struct SessionObject : Object {
  SessionObject() : Object(Kind::kSession) {}
  std::shared_ptr<Session> session = std::make_shared<Session>();
};

struct ConnectObject : Object {
  ConnectObject() : Object(Kind::kConnect) {}
  std::shared_ptr<Session> session;
  std::string host;  // as libcurl wants it in a URL (IPv6 in brackets)
  // 0 stands for the scheme's default port, which OpenRequest settles once the secure flag is
  // known.
  int port = 0;
};

struct RequestObject : Object {
  RequestObject() : Object(Kind::kRequest) {}
  ~RequestObject() override { Release(); }

  std::shared_ptr<Session> session;
  std::string host;
  int port = 0;
  bool secure = false;
  std::string verb;
  std::string object;
  std::string
      target;  // the request line's target: the object, or the URL via a proxy
  std::vector<std::pair<std::string, std::string>> headers;
  // Points to the caller's flag and does not own it, so the flag must stay valid while a call on
  // this request can run: Pump reads through it in its loop. Null means that there is none.
  std::atomic<const std::atomic<bool>*> cancel{nullptr};
  std::atomic<bool> closed{false};

  // Everything below is touched only by the thread that holds `op_mu`
  // (and by libcurl's callbacks, which run inside that thread's calls).
  std::mutex op_mu;
  // kOpen accepts headers and one send, kSent accepts queries and reads, and kFailed accepts
  // neither. No step leads back to kOpen, so one handle carries one request.
  enum class State { kOpen, kSent, kFailed } state = State::kOpen;
  std::unique_ptr<Channel> channel;
  curl_slist* header_list = nullptr;
  std::string body;
  Options opts;  // snapshot taken at SendRequest

  int status = 0;
  std::string status_line;
  std::vector<std::string> lines;  // the final response's header lines
  bool headers_done = false;
  bool connected = false;

  std::string buffer;  // received body bytes; unread ones from `read_pos`
  size_t read_pos = 0;
  bool paused = false;
  bool done = false;
  CURLcode result = CURLE_OK;
  uint32_t pending_error = 0;  // a failure met after bytes were handed out
  curl_off_t uploaded = 0;
  curl_off_t received = 0;
  Clock::time_point last_progress;

  // While a ReadFile waits, the caller's buffer: body bytes go straight
  // there when nothing older is buffered, saving a copy.
  char* direct = nullptr;
  size_t direct_room = 0;
  size_t direct_filled = 0;

  size_t Buffered() const { return buffer.size() - read_pos; }

  // A connection can serve again only if its transfer ended without an error; otherwise unread
  // response bytes could still be on the way, and the channel is destroyed with its connection.
  // Bytes left in the request's own buffer do not prevent reuse, since the transfer itself is
  // done.
  void Release() {
    if (channel) {
      bool reusable = done && result == CURLE_OK && !paused;
      if (channel->attached) {
        curl_multi_remove_handle(channel->multi, channel->easy);
        channel->attached = false;
      }
      if (reusable && session) {
        // Clears this request's options, among them callback and body pointers into an object that
        // is about to go. The connection survives, because it lives in the multi handle's cache.
        curl_easy_reset(channel->easy);
        session->Return(ServerKey(secure, host, port), std::move(channel),
                        opts.max_idle_per_server);
      }
      channel.reset();
    }
    // Freed after the channel was reset or destroyed, because libcurl uses the list in place and
    // makes no copy.
    if (header_list != nullptr) {
      curl_slist_free_all(header_list);
      header_list = nullptr;
    }
  }
};

// The process-wide handle table. Handles are numbers that are never reused;
// the table is split by handle number into shards with a lock each, so the
// many lookups of requests running at once rarely meet on one lock.
constexpr int kShards = 16;

struct HandleShard {
  absl::Mutex mu;
  absl::flat_hash_map<uint64_t, std::shared_ptr<Object>> objects
      ABSL_GUARDED_BY(mu);
};

struct HandleTable {
  // Starts at 1, because number 0 would turn into a null handle, which Lookup treats as invalid.
  std::atomic<uint64_t> next{1};
  HandleShard shards[kShards];

  // Consecutive handles land in different shards: 15 goes to shard 15, 16 to shard 0 and 17 to
  // shard 1.
  HandleShard& ShardOf(uint64_t id) { return shards[id % kShards]; }
};

HandleTable& Table() {
  // Allocated once and not destroyed, so handles can still be looked up or closed while static
  // objects are torn down at exit.
  static HandleTable* table = new HandleTable;
  return *table;
}

uint64_t HandleNumber(Handle handle) {
  return static_cast<uint64_t>(reinterpret_cast<uintptr_t>(handle));
}

Handle Insert(std::shared_ptr<Object> object) {
  HandleTable& t = Table();
  uint64_t id = t.next.fetch_add(1);
  HandleShard& shard = t.ShardOf(id);
  absl::MutexLock lock(&shard.mu);
  shard.objects.emplace(id, std::move(object));
  return reinterpret_cast<Handle>(static_cast<uintptr_t>(id));
}

// Hands out a shared reference, so the object survives the caller's use even if another thread
// closes the handle meanwhile. As numbers are not reused, a stale handle cannot reach a newer
// object.
std::shared_ptr<Object> Lookup(Handle handle) {
  if (handle == nullptr) return nullptr;
  HandleShard& shard = Table().ShardOf(HandleNumber(handle));
  absl::ReaderMutexLock lock(&shard.mu);
  auto it = shard.objects.find(HandleNumber(handle));
  if (it == shard.objects.end()) return nullptr;
  return it->second;
}

// The object of `handle` if it is of `kind`; otherwise sets the last error.
template <typename T>
std::shared_ptr<T> LookupAs(Handle handle, Kind kind) {
  std::shared_ptr<Object> object = Lookup(handle);
  if (!object) {
    last_error = kErrorInvalidHandle;
    return nullptr;
  }
  if (object->kind != kind) {
    last_error = kErrorIncorrectHandleType;
    return nullptr;
  }
  // Each subclass's constructor fixes its kind, so a matching kind makes this cast valid as long
  // as callers pass the kind that belongs to T.
  return std::static_pointer_cast<T>(object);
}

bool IsTokenChar(unsigned char c) {
  if (c <= 0x20 || c >= 0x7F) return false;
  return std::strchr("()<>@,;:\\\"/[]?={}", c) == nullptr;
}

bool IsToken(absl::string_view s) {
  if (s.empty()) return false;
  for (unsigned char c : s) {
    if (!IsTokenChar(c)) return false;
  }
  return true;
}

// A header value may hold visible bytes, spaces and tabs; no other control
// byte, so CR and LF never reach the wire from a value.
bool IsHeaderValue(absl::string_view s) {
  for (unsigned char c : s) {
    if ((c < 0x20 && c != '\t') || c == 0x7F) return false;
  }
  return true;
}

// A host as it may stand in a URL: a name or IPv4 address of letters,
// digits, '-', '.' and '_', or an IPv6 address (bracketed on return).
bool NormalizeHost(absl::string_view host, std::string* out) {
  if (host.empty() || host.size() > 255) return false;
  absl::string_view inner = host;
  bool bracketed = host.front() == '[';
  if (bracketed) {
    if (host.size() < 3 || host.back() != ']') return false;
    inner = host.substr(1, host.size() - 2);
  }
  // A colon marks an IPv6 address: ::1 and [::1] both come out as [::1], while [example] is
  // refused because it has brackets and no colon.
  bool has_colon = inner.find(':') != absl::string_view::npos;
  if (bracketed && !has_colon) return false;
  for (unsigned char c : inner) {
    bool ok = has_colon ? (absl::ascii_isxdigit(c) || c == ':' || c == '.')
                        : (absl::ascii_isalnum(c) || c == '-' || c == '.' ||
                           c == '_');
    if (!ok) return false;
  }
  *out = has_colon ? absl::StrCat("[", inner, "]") : std::string(inner);
  return true;
}

bool IsLoopbackHost(const std::string& host) {
  return absl::EqualsIgnoreCase(host, "localhost") ||
         absl::StartsWith(host, "127.") || host == "[::1]";
}

std::string Environment(const char* name) {
  return platform::GetEnvironmentVariable(name).value_or("");
}

// Whether `host` is in a no_proxy list: "*", or comma-separated names that
// match the host or a domain above it (a leading dot is optional).
bool NoProxyMatches(absl::string_view list, absl::string_view host) {
  if (absl::StartsWith(host, "[") && absl::EndsWith(host, "]")) {
    host = host.substr(1, host.size() - 2);
  }
  for (absl::string_view entry : absl::StrSplit(list, ',')) {
    entry = absl::StripAsciiWhitespace(entry);
    if (entry == "*") return true;
    if (absl::StartsWith(entry, ".")) entry.remove_prefix(1);
    if (entry.empty()) continue;
    if (absl::EqualsIgnoreCase(host, entry)) return true;
    if (host.size() > entry.size() &&
        host[host.size() - entry.size() - 1] == '.' &&
        absl::EqualsIgnoreCase(host.substr(host.size() - entry.size()),
                               entry)) {
      return true;
    }
  }
  return false;
}

// The system's proxy for a request, from the environment as command-line
// HTTP clients read it (http_proxy in lower case only; https_proxy,
// all_proxy, no_proxy in either case); empty for none. This machine's own
// addresses are never reached through a proxy.
std::string ProxyFor(bool secure, const std::string& host) {
  if (IsLoopbackHost(host)) return "";
  std::string no_proxy = Environment("no_proxy");
  if (no_proxy.empty()) no_proxy = Environment("NO_PROXY");
  if (NoProxyMatches(no_proxy, host)) return "";
  // The scheme's own variable wins over all_proxy, and lower case over upper case. An empty
  // variable counts as unset, so the search goes on to the next name.
  std::string proxy =
      secure ? Environment("https_proxy") : Environment("http_proxy");
  if (proxy.empty() && secure) proxy = Environment("HTTPS_PROXY");
  if (proxy.empty()) proxy = Environment("all_proxy");
  if (proxy.empty()) proxy = Environment("ALL_PROXY");
  return proxy;
}

// The easy handle must be the one that failed, and not yet reset, because two of the cases ask it
// for the system error or the certificate result.
uint32_t MapCurlError(CURLcode code, CURL* easy) {
  switch (code) {
    case CURLE_OK:
      return 0;
    case CURLE_UNSUPPORTED_PROTOCOL:  // also an HTTP/0.9 answer: no status line
    case CURLE_WEIRD_SERVER_REPLY:
    case CURLE_GOT_NOTHING:
      return kErrorInvalidServerResponse;
    case CURLE_URL_MALFORMAT:
      return kErrorInvalidUrl;
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_RESOLVE_PROXY:
      return kErrorNameNotResolved;
    case CURLE_COULDNT_CONNECT:
      return kErrorCannotConnect;
    case CURLE_OPERATION_TIMEDOUT:
      return kErrorTimeout;
    case CURLE_PARTIAL_FILE:
    case CURLE_SEND_ERROR:
      return kErrorConnectionAborted;
    case CURLE_RECV_ERROR: {
      long os_errno = 0;
      curl_easy_getinfo(easy, CURLINFO_OS_ERRNO, &os_errno);
      return os_errno == ECONNRESET || os_errno == 0 ? kErrorConnectionReset
                                                     : kErrorConnectionAborted;
    }
    case CURLE_BAD_CONTENT_ENCODING:
      return kErrorDecodingFailed;
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_SSL_ENGINE_NOTFOUND:
    case CURLE_SSL_ENGINE_SETFAILED:
    case CURLE_SSL_CIPHER:
    case CURLE_SSL_SHUTDOWN_FAILED:
      return kErrorSecureChannelError;
    case CURLE_SSL_ISSUER_ERROR:
      return kErrorInvalidCa;
    case CURLE_SSL_CACERT_BADFILE:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
    case CURLE_SSL_INVALIDCERTSTATUS:
      return kErrorSecInvalidCert;
    case CURLE_PEER_FAILED_VERIFICATION: {
      long verify = X509_V_OK;
      curl_easy_getinfo(easy, CURLINFO_SSL_VERIFYRESULT, &verify);
      switch (verify) {
        // The chain was good and libcurl's own check of the name failed
        // (it reports that as "unspecified").
        case X509_V_OK:
        case X509_V_ERR_UNSPECIFIED:
        case X509_V_ERR_HOSTNAME_MISMATCH:
        case X509_V_ERR_IP_ADDRESS_MISMATCH:
          return kErrorSecCertCnInvalid;
        case X509_V_ERR_CERT_HAS_EXPIRED:
        case X509_V_ERR_CERT_NOT_YET_VALID:
          return kErrorSecCertDateInvalid;
        case X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT:
        case X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT_LOCALLY:
        case X509_V_ERR_DEPTH_ZERO_SELF_SIGNED_CERT:
        case X509_V_ERR_SELF_SIGNED_CERT_IN_CHAIN:
        case X509_V_ERR_UNABLE_TO_VERIFY_LEAF_SIGNATURE:
          return kErrorInvalidCa;
        default:
          return kErrorSecInvalidCert;
      }
    }
    default:
      return kErrorInternalError;
  }
}

// libcurl callbacks; `userdata` is the RequestObject whose call runs them.
size_t OnHeader(char* data, size_t size, size_t count, void* userdata) {
  auto* r = static_cast<RequestObject*>(userdata);
  // Both data callbacks return the full count when they accept the data; a smaller one would make
  // libcurl abort the transfer.
  size_t n = size * count;
  r->received += n;
  r->last_progress = Clock::now();
  if (r->headers_done) return n;  // trailers of a chunked body are not kept
  absl::string_view line(data, n);
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) {
    line.remove_suffix(1);
  }
  if (absl::StartsWith(line, "HTTP/")) {
    // A new response (a 1xx interim one is followed by the final one).
    r->lines.clear();
    r->status_line = std::string(line);
    r->lines.push_back(r->status_line);
    r->status = 0;
    long code = 0;
    curl_easy_getinfo(r->channel->easy, CURLINFO_RESPONSE_CODE, &code);
    r->status = static_cast<int>(code);
    return n;
  }
  if (line.empty()) {
    // The blank line after an interim answer such as 100 leaves headers_done false, so SendRequest
    // keeps pumping until the final answer's headers have ended.
    if (r->status >= 200) r->headers_done = true;
    return n;
  }
  r->lines.emplace_back(line);
  return n;
}

size_t OnBody(char* data, size_t size, size_t count, void* userdata) {
  auto* r = static_cast<RequestObject*>(userdata);
  const size_t n = size * count;
  size_t direct = 0;
  // Direct delivery needs an empty buffer, or newer bytes would overtake older ones. With room for
  // 100 bytes and a piece of 250, 100 go to the caller and 150 into the buffer.
  if (r->direct_room > 0 && r->Buffered() == 0) {
    direct = std::min(n, r->direct_room);
    std::memcpy(r->direct, data, direct);
    r->direct += direct;
    r->direct_room -= direct;
    r->direct_filled += direct;
  } else if (r->Buffered() >= kBodyBufferLimit) {
    // Nothing of this piece taken: libcurl keeps it until the pause ends.
    r->paused = true;
    // The limit is tested before a piece is added, so the buffer can pass it by up to one piece.
    // ReadFile lifts the pause once it has drained the buffer below the limit.
    return CURL_WRITEFUNC_PAUSE;
  }
  if (direct < n) {
    // Bytes already read are cut off only when they make up at least half of the buffer, which
    // keeps the moving cheap: of 1000 bytes with 400 read nothing moves, with 500 read the other
    // 500 slide to the front.
    if (r->read_pos > 0 && r->read_pos >= r->buffer.size() / 2) {
      r->buffer.erase(0, r->read_pos);
      r->read_pos = 0;
    }
    r->buffer.append(data + direct, n - direct);
  }
  r->received += n;
  r->last_progress = Clock::now();
  return n;
}

// libcurl calls this once the connection is ready, just before it sends the request. Until then
// its own connect time-out applies; from here on Pump applies the send and receive limits, with
// the clock restarted so that connecting does not count.
int OnConnected(void* userdata, char*, char*, int, int) {
  auto* r = static_cast<RequestObject*>(userdata);
  r->connected = true;
  r->last_progress = Clock::now();
  return CURL_PREREQFUNC_OK;
}

// Drives the transfer until `ready()` holds or the transfer ends. On a
// failure (network, time-out, cancel) sets the last error and returns false.
template <typename Ready>
bool Pump(RequestObject* r, Ready ready) {
  Channel* ch = r->channel.get();
  // Each call starts a new idle period, so time the caller spends between two reads does not count
  // towards the receive limit.
  r->last_progress = Clock::now();
  // -1 means no reading yet, so the first look at the upload counter sets a base and is not taken
  // for progress.
  curl_off_t seen_up = -1;
  for (;;) {
    int running = 0;
    // The callbacks run inside this call, on this thread; they change the fields that ready()
    // tests.
    CURLMcode mc = curl_multi_perform(ch->multi, &running);
    if (mc != CURLM_OK) return Fail(kErrorInternalError);
    int queued = 0;
    while (CURLMsg* msg = curl_multi_info_read(ch->multi, &queued)) {
      if (msg->msg == CURLMSG_DONE) {
        // libcurl reports the end of a transfer once, so it is stored here for later ReadFile
        // calls.
        r->done = true;
        r->result = msg->data.result;
      }
    }
    // What arrived before a failure is handed out first; the failure shows
    // once the caller wants more than that.
    if (ready()) return true;
    if (r->done) {
      return r->result == CURLE_OK ? true
                                   : Fail(MapCurlError(r->result, ch->easy));
    }
    const std::atomic<bool>* flag = r->cancel.load();
    if (r->closed.load() || (flag != nullptr && flag->load())) {
      return Fail(kErrorOperationCancelled);
    }
    curl_off_t up = 0;
    curl_easy_getinfo(ch->easy, CURLINFO_SIZE_UPLOAD_T, &up);
    if (up != seen_up) {
      if (seen_up >= 0) r->last_progress = Clock::now();
      seen_up = up;
    }
    int wait_ms = kPollSliceMs;
    if (r->connected) {
      // The send limit applies while body bytes are still to go out, the receive limit afterwards.
      // A request without a body is under the receive limit from the start.
      bool sending = up < static_cast<curl_off_t>(r->body.size());
      uint32_t limit =
          sending ? r->opts.send_timeout_ms : r->opts.receive_timeout_ms;
      if (limit != 0) {
        auto idle = std::chrono::duration_cast<std::chrono::milliseconds>(
                        Clock::now() - r->last_progress)
                        .count();
        if (idle >= limit) return Fail(kErrorTimeout);
        // Waits no longer than the limit leaves: with a limit of 30000 ms and 29985 ms idle it is
        // 15 ms, not 40. The check above guarantees a positive rest.
        wait_ms = static_cast<int>(std::min<int64_t>(wait_ms, limit - idle));
      }
    }
    if (curl_multi_poll(ch->multi, nullptr, 0, wait_ms, nullptr) != CURLM_OK) {
      return Fail(kErrorInternalError);
    }
  }
}

// Sets the options anew for each request, since a pooled channel arrives reset. Failures are
// collected in ok without an early return, so the header list is stored on the request, and later
// freed, even when an option is refused.
bool ConfigureTransfer(RequestObject* r) {
  CURL* e = r->channel->easy;
  // The URL just tells libcurl where to connect. The caller's object travels separately as the
  // request target, so libcurl does not rewrite its path.
  std::string url = absl::StrCat(r->secure ? "https://" : "http://", r->host,
                                 ":", r->port, "/");
  bool ok = curl_easy_setopt(e, CURLOPT_URL, url.c_str()) == CURLE_OK;
  ok &= curl_easy_setopt(e, CURLOPT_PROTOCOLS_STR, "http,https") == CURLE_OK;
  ok &= curl_easy_setopt(e, CURLOPT_HTTP_VERSION, CURL_HTTP_VERSION_1_1) ==
        CURLE_OK;
  ok &= curl_easy_setopt(e, CURLOPT_SHARE, r->session->share) == CURLE_OK;
  // Keeps libcurl from using signals for time-outs, which do not work well in a process with
  // several threads.
  ok &= curl_easy_setopt(e, CURLOPT_NOSIGNAL, 1L) == CURLE_OK;
  ok &= curl_easy_setopt(e, CURLOPT_FOLLOWLOCATION, 0L) == CURLE_OK;
  ok &= curl_easy_setopt(e, CURLOPT_SSL_VERIFYPEER, 1L) == CURLE_OK;
  ok &= curl_easy_setopt(e, CURLOPT_SSL_VERIFYHOST, 2L) == CURLE_OK;
  const char* ca = ORRERY_INET_CA_BUNDLE;
  if (ca[0] != '\0') ok &= curl_easy_setopt(e, CURLOPT_CAINFO, ca) == CURLE_OK;
  // The proxy is chosen here, not by libcurl, so the request target can
  // follow it: through a proxy a plain request names the whole URL.
  std::string proxy = r->session->direct ? "" : ProxyFor(r->secure, r->host);
  // The empty string matters: it switches proxies off, while an unset option would let libcurl
  // read the proxy variables itself.
  ok &= curl_easy_setopt(e, CURLOPT_PROXY, proxy.c_str()) == CURLE_OK;
  if (!proxy.empty() && !r->secure) {
    r->target = absl::StrCat("http://", r->host,
                             r->port == 80 ? "" : absl::StrCat(":", r->port),
                             r->object);
  } else {
    r->target = r->object;
  }
  ok &= curl_easy_setopt(e, CURLOPT_REQUEST_TARGET, r->target.c_str()) ==
        CURLE_OK;
  // Otherwise the proxy's answer to CONNECT would reach OnHeader, where its status 200 and blank
  // line would set headers_done before the real server has answered.
  ok &= curl_easy_setopt(e, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L) == CURLE_OK;
  if (r->opts.connect_timeout_ms != 0) {
    ok &= curl_easy_setopt(e, CURLOPT_CONNECTTIMEOUT_MS,
                           static_cast<long>(r->opts.connect_timeout_ms)) ==
          CURLE_OK;
  }
  if (!r->session->agent.empty()) {
    ok &= curl_easy_setopt(e, CURLOPT_USERAGENT, r->session->agent.c_str()) ==
          CURLE_OK;
  }
  if (r->opts.decoding) {
    // libcurl now unpacks the body before OnBody sees it, so ReadFile counts decoded bytes, while
    // a Content-Length from QueryInfo still gives the size sent.
    ok &= curl_easy_setopt(e, CURLOPT_ACCEPT_ENCODING, "gzip, deflate") ==
          CURLE_OK;
    ok &= curl_easy_setopt(e, CURLOPT_HTTP_CONTENT_DECODING, 1L) == CURLE_OK;
  } else {
    // Without decoding the body is handed over as it came.
    ok &= curl_easy_setopt(e, CURLOPT_HTTP_CONTENT_DECODING, 0L) == CURLE_OK;
  }

  // The request's own headers; libcurl's defaults that it did not give
  // itself are suppressed ("Name:" removes a header, "Name;" sends it empty).
  auto has = [r](absl::string_view name) {
    for (const auto& h : r->headers) {
      if (absl::EqualsIgnoreCase(h.first, name)) return true;
    }
    return false;
  };
  curl_slist* list = nullptr;
  auto append = [&list, &ok](const std::string& line) {
    // On failure this returns null and leaves the old list intact. Keeping the old pointer in list
    // lets Release free it.
    curl_slist* next = curl_slist_append(list, line.c_str());
    if (next == nullptr) {
      ok = false;
      return;
    }
    list = next;
  };
  for (const auto& [name, value] : r->headers) {
    append(value.empty() ? absl::StrCat(name, ";")
                         : absl::StrCat(name, ": ", value));
  }
  // libcurl would add an Accept header by itself, a form Content-Type to a POST, and to a large
  // POST an Expect header that can hold back the body while it waits for an answer.
  for (const char* name : {"Accept", "Content-Type", "Expect"}) {
    if (!has(name)) append(absl::StrCat(name, ":"));
  }
  r->header_list = list;
  ok &= curl_easy_setopt(e, CURLOPT_HTTPHEADER, list) == CURLE_OK;

  // POST and PUT take the body path even when empty, so that they announce a length of 0.
  bool with_body = !r->body.empty() || r->verb == "POST" || r->verb == "PUT";
  if (r->verb == "HEAD" && !with_body) {
    // Makes libcurl finish after the headers; it would otherwise wait for a body that a HEAD
    // answer announces but does not carry.
    ok &= curl_easy_setopt(e, CURLOPT_NOBODY, 1L) == CURLE_OK;
  } else if (with_body) {
    ok &= curl_easy_setopt(e, CURLOPT_POST, 1L) == CURLE_OK;
    ok &= curl_easy_setopt(e, CURLOPT_POSTFIELDS, r->body.data()) == CURLE_OK;
    // The size is given explicitly because a body may contain NUL bytes.
    ok &= curl_easy_setopt(e, CURLOPT_POSTFIELDSIZE_LARGE,
                           static_cast<curl_off_t>(r->body.size())) == CURLE_OK;
    if (r->verb != "POST") {
      // Replaces the method word alone; the body is still handled as for a POST.
      ok &= curl_easy_setopt(e, CURLOPT_CUSTOMREQUEST, r->verb.c_str()) ==
            CURLE_OK;
    }
  } else {
    ok &= curl_easy_setopt(e, CURLOPT_HTTPGET, 1L) == CURLE_OK;
    if (r->verb != "GET") {
      ok &= curl_easy_setopt(e, CURLOPT_CUSTOMREQUEST, r->verb.c_str()) ==
            CURLE_OK;
    }
  }
  ok &= curl_easy_setopt(e, CURLOPT_HEADERFUNCTION, &OnHeader) == CURLE_OK;
  ok &= curl_easy_setopt(e, CURLOPT_HEADERDATA, r) == CURLE_OK;
  ok &= curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, &OnBody) == CURLE_OK;
  ok &= curl_easy_setopt(e, CURLOPT_WRITEDATA, r) == CURLE_OK;
  ok &= curl_easy_setopt(e, CURLOPT_PREREQFUNCTION, &OnConnected) == CURLE_OK;
  ok &= curl_easy_setopt(e, CURLOPT_PREREQDATA, r) == CURLE_OK;
  return ok;
}

// Splits a header block into its lines, all checked before any is kept.
bool ParseHeaderBlock(absl::string_view block,
                      std::vector<std::pair<std::string, std::string>>* out) {
  std::vector<std::pair<std::string, std::string>> parsed;
  while (!block.empty()) {
    // For A: 1, CR LF, B: 2 the first end is 4 and 6 bytes are removed; the second search finds
    // nothing, so the rest is the last line. A lone CR or LF does not end a line and is refused
    // below.
    size_t end = block.find("\r\n");
    absl::string_view line = block.substr(0, end);
    block.remove_prefix(end == absl::string_view::npos ? block.size()
                                                       : end + 2);
    if (line.empty()) continue;
    size_t colon = line.find(':');
    if (colon == absl::string_view::npos) return false;
    absl::string_view name = line.substr(0, colon);
    absl::string_view value = line.substr(colon + 1);
    // The value is checked before it is trimmed, because trimming would quietly remove a stray
    // line feed at its end.
    if (!IsToken(name) || !IsHeaderValue(value)) return false;
    value = absl::StripAsciiWhitespace(value);
    parsed.emplace_back(std::string(name), std::string(value));
  }
  out->insert(out->end(), parsed.begin(), parsed.end());
  return true;
}

}  // namespace

Handle OpenSession(const char* agent, uint32_t access_type, uint32_t flags) {
  if (flags != 0 ||
      (access_type != kOpenTypePreconfig && access_type != kOpenTypeDirect)) {
    Fail(kErrorInvalidParameter);
    return nullptr;
  }
  // The agent is sent as a header value, so the same check applies. Null is stored as empty, and
  // ConfigureTransfer then sets no agent.
  if (agent != nullptr && !IsHeaderValue(agent)) {
    Fail(kErrorInvalidParameter);
    return nullptr;
  }
  EnsureCurl();
  auto object = std::make_shared<SessionObject>();
  if (object->session->share == nullptr) {
    Fail(kErrorInternalError);
    return nullptr;
  }
  object->session->agent = agent != nullptr ? agent : "";
  object->session->direct = access_type == kOpenTypeDirect;
  return Insert(std::move(object));
}

// Affects this handle and what is made from it later; children that exist already have their own
// copy. On a request, a change counts until SendRequest takes its snapshot.
bool SetOption(Handle handle, uint32_t option, uint32_t value) {
  std::shared_ptr<Object> object = Lookup(handle);
  if (!object) return Fail(kErrorInvalidHandle);
  absl::MutexLock lock(&object->mu);
  Options& o = object->options;
  switch (option) {
    case kOptionConnectTimeout:
      o.connect_timeout_ms = value;
      return true;
    case kOptionSendTimeout:
      o.send_timeout_ms = value;
      return true;
    case kOptionReceiveTimeout:
      o.receive_timeout_ms = value;
      return true;
    case kOptionHttpDecoding:
      o.decoding = value != 0;
      return true;
    case kOptionMaxConnsPerServer:
      if (object->kind == Kind::kRequest)
        return Fail(kErrorIncorrectHandleType);
      if (value == 0) return Fail(kErrorInvalidParameter);
      o.max_idle_per_server = value;
      return true;
    default:
      return Fail(kErrorInvalidOption);
  }
}

Handle Connect(Handle session, const char* host, int port, uint32_t service,
               uint32_t flags) {
  auto s = LookupAs<SessionObject>(session, Kind::kSession);
  if (!s) return nullptr;
  if (service != kServiceHttp) {
    Fail(kErrorInvalidParameter);
    return nullptr;
  }
  auto c = std::make_shared<ConnectObject>();
  if (host == nullptr || !NormalizeHost(host, &c->host) || port < 0 ||
      port > 65535) {
    Fail(kErrorInvalidUrl);
    return nullptr;
  }
  c->session = s->session;
  c->port = port;
  {
    // The new object is not in the table yet, so no other thread can hold its lock, and taking
    // both locks cannot deadlock.
    absl::MutexLock from(&s->mu);
    absl::MutexLock to(&c->mu);
    c->options = s->options;
  }
  return Insert(std::move(c));
}

Handle OpenRequest(Handle connection, const char* verb, const char* object,
                   uint32_t flags) {
  auto c = LookupAs<ConnectObject>(connection, Kind::kConnect);
  if (!c) return nullptr;
  auto r = std::make_shared<RequestObject>();
  r->verb = verb != nullptr ? verb : "GET";
  if (!IsToken(r->verb)) {
    Fail(kErrorInvalidParameter);
    return nullptr;
  }
  r->object = object != nullptr && object[0] != '\0' ? object : "/";
  for (unsigned char ch : r->object) {
    // A space or control byte would break up the request line, so callers must percent-encode such
    // bytes and those from 0x7F up.
    if (ch <= 0x20 || ch >= 0x7F) {
      Fail(kErrorInvalidUrl);
      return nullptr;
    }
  }
  r->session = c->session;
  r->host = c->host;
  r->secure = (flags & kFlagSecure) != 0;
  r->port = c->port != 0 ? c->port : (r->secure ? 443 : 80);
  {
    absl::MutexLock from(&c->mu);
    absl::MutexLock to(&r->mu);
    r->options = c->options;
  }
  return Insert(std::move(r));
}

bool AddRequestHeaders(Handle request, const char* headers, int64_t length,
                       uint32_t modifiers) {
  auto r = LookupAs<RequestObject>(request, Kind::kRequest);
  if (!r) return false;
  if (headers == nullptr ||
      (modifiers != 0 && modifiers != kAddRequestFlagAdd) || length < -1) {
    return Fail(kErrorInvalidParameter);
  }
  // -1 means text that ends at its NUL. With an explicit length, a NUL inside reaches the parser
  // and is refused there.
  absl::string_view block =
      length == -1 ? absl::string_view(headers)
                   : absl::string_view(headers, static_cast<size_t>(length));
  std::lock_guard<std::mutex> op(r->op_mu);
  if (r->state != RequestObject::State::kOpen)
    return Fail(kErrorIncorrectHandleState);
  if (!ParseHeaderBlock(block, &r->headers)) return Fail(kErrorInvalidHeader);
  return true;
}

// Does not take op_mu, so the flag can be set or replaced while another thread is blocked on this
// request.
bool SetCancelFlag(Handle request, const std::atomic<bool>* flag) {
  auto r = LookupAs<RequestObject>(request, Kind::kRequest);
  if (!r) return false;
  r->cancel.store(flag);
  return true;
}

bool SendRequest(Handle request, const void* body, uint32_t body_length) {
  if (body == nullptr && body_length != 0) {
    // Checked before anything else, as the owning form has no such case.
    if (!LookupAs<RequestObject>(request, Kind::kRequest)) return false;
    return Fail(kErrorInvalidParameter);
  }
  return SendRequest(request,
                     body_length == 0
                         ? std::string()
                         : std::string(static_cast<const char*>(body),
                                       body_length));
}

// Returns once the final headers are in; body bytes that came with them wait in the buffer. A
// status such as 404 is a success here, and the caller learns of it through QueryInfo.
bool SendRequest(Handle request, std::string body) {
  auto r = LookupAs<RequestObject>(request, Kind::kRequest);
  if (!r) return false;
  if (body.size() > std::numeric_limits<uint32_t>::max())
    return Fail(kErrorInvalidParameter);
  std::lock_guard<std::mutex> op(r->op_mu);
  if (r->state != RequestObject::State::kOpen)
    return Fail(kErrorIncorrectHandleState);
  r->state = RequestObject::State::kFailed;  // until the headers are in
  {
    absl::MutexLock lock(&r->mu);
    r->opts = r->options;
  }
  // libcurl reads the body in place, from here, for as long as the transfer
  // runs; the request object outlives it.
  r->body = std::move(body);
  r->channel = r->session->Take(ServerKey(r->secure, r->host, r->port));
  if (!r->channel) return Fail(kErrorInternalError);
  if (!ConfigureTransfer(r.get())) return Fail(kErrorInternalError);
  if (curl_multi_add_handle(r->channel->multi, r->channel->easy) != CURLM_OK) {
    return Fail(kErrorInternalError);
  }
  r->channel->attached = true;
  RequestObject* raw = r.get();
  if (!Pump(raw, [raw] { return raw->headers_done; })) return false;
  if (!r->headers_done) {
    // The transfer ended without a final answer.
    return Fail(kErrorInvalidServerResponse);
  }
  r->state = RequestObject::State::kSent;
  return true;
}

bool QueryInfo(Handle request, uint32_t info_level, void* buffer,
               uint32_t* length) {
  auto r = LookupAs<RequestObject>(request, Kind::kRequest);
  if (!r) return false;
  if (length == nullptr) return Fail(kErrorInvalidParameter);
  if (QueryFaultHook hook = query_fault_hook.load()) {
    if (uint32_t error = hook(info_level, *length)) return Fail(error);
  }
  std::lock_guard<std::mutex> op(r->op_mu);
  if (r->state != RequestObject::State::kSent)
    return Fail(kErrorIncorrectHandleState);
  bool number = (info_level & kQueryFlagNumber) != 0;
  uint32_t level = info_level & ~kQueryFlagNumber;

  std::string text;
  switch (level) {
    case kQueryStatusCode:
      text = absl::StrCat(r->status);
      break;
    case kQueryStatusText: {
      // "HTTP/1.1 200 OK": the text after the second space.
      size_t sp = r->status_line.find(' ');
      // In HTTP/1.1 200 OK the spaces are at 8 and 12, so the text starts at 13. Without a reason
      // phrase it stays empty, and the query still succeeds.
      sp = sp == std::string::npos ? sp : r->status_line.find(' ', sp + 1);
      if (sp != std::string::npos) text = r->status_line.substr(sp + 1);
      break;
    }
    case kQueryContentLength: {
      bool found = false;
      // The loop does not stop at a match, so of repeated headers the last one counts.
      for (const std::string& line : r->lines) {
        size_t colon = line.find(':');
        if (colon != std::string::npos &&
            absl::EqualsIgnoreCase(absl::string_view(line).substr(0, colon),
                                   "Content-Length")) {
          text =
              std::string(absl::StripAsciiWhitespace(line.substr(colon + 1)));
          found = true;
        }
      }
      if (!found) return Fail(kErrorHeaderNotFound);
      break;
    }
    case kQueryRawHeaders: {
      if (number) return Fail(kErrorInvalidQueryRequest);
      // Each line ends in a NUL and one more closes the block: lines of 15 and 4 bytes need 16 + 5
      // + 1 = 22. The length returned on success leaves out the closing NUL, here 21.
      std::string block;
      for (const std::string& line : r->lines) {
        block += line;
        block.push_back('\0');
      }
      block.push_back('\0');
      if (buffer == nullptr || *length < block.size()) {
        *length = static_cast<uint32_t>(block.size());
        return Fail(kErrorInsufficientBuffer);
      }
      std::memcpy(buffer, block.data(), block.size());
      *length = static_cast<uint32_t>(block.size() - 1);
      return true;
    }
    default:
      return Fail(kErrorInvalidQueryRequest);
  }
  if (number) {
    uint64_t value = 0;
    if (!absl::SimpleAtoi(text, &value))
      return Fail(kErrorInvalidServerResponse);
    if (buffer == nullptr || *length < sizeof(uint32_t)) {
      *length = sizeof(uint32_t);
      return Fail(kErrorInsufficientBuffer);
    }
    // The result has 32 bits, so a larger Content-Length is reported as 4294967295; a query
    // without the number flag gives all its digits.
    uint32_t v = value > std::numeric_limits<uint32_t>::max()
                     ? std::numeric_limits<uint32_t>::max()
                     : static_cast<uint32_t>(value);
    std::memcpy(buffer, &v, sizeof v);
    *length = sizeof v;
    return true;
  }
  // The size needed counts the NUL and the length returned does not: for 200, a buffer of 3 fails
  // and asks for 4, and a buffer of 4 succeeds and reports 3.
  if (buffer == nullptr || *length < text.size() + 1) {
    *length = static_cast<uint32_t>(text.size() + 1);
    return Fail(kErrorInsufficientBuffer);
  }
  std::memcpy(buffer, text.c_str(), text.size() + 1);
  *length = static_cast<uint32_t>(text.size());
  return true;
}

// Keeps pumping until the buffer is full, the body ends or the transfer fails, so a count below
// size means one of the last two. A size of 0 succeeds with 0 bytes and says nothing about the
// end.
bool ReadFile(Handle request, void* buffer, uint32_t size, uint32_t* read) {
  auto r = LookupAs<RequestObject>(request, Kind::kRequest);
  if (!r) return false;
  if (read == nullptr || (buffer == nullptr && size != 0)) {
    return Fail(kErrorInvalidParameter);
  }
  *read = 0;
  std::lock_guard<std::mutex> op(r->op_mu);
  if (r->state != RequestObject::State::kSent)
    return Fail(kErrorIncorrectHandleState);
  // Reports, once, the failure that the previous call held back; later reads then get a state
  // error.
  if (r->pending_error != 0) {
    uint32_t error = r->pending_error;
    r->pending_error = 0;
    r->state = RequestObject::State::kFailed;
    return Fail(error);
  }
  char* out = static_cast<char*>(buffer);
  uint32_t filled = 0;
  RequestObject* raw = r.get();
  while (filled < size) {
    size_t take = std::min<size_t>(size - filled, raw->Buffered());
    if (take > 0) {
      std::memcpy(out + filled, raw->buffer.data() + raw->read_pos, take);
      raw->read_pos += take;
      filled += static_cast<uint32_t>(take);
      if (raw->read_pos == raw->buffer.size()) {
        raw->buffer.clear();
        raw->read_pos = 0;
      }
      if (raw->paused && raw->Buffered() < kBodyBufferLimit) {
        // Cleared before the call, because resuming can run OnBody at once, and that may pause
        // again. No direct buffer is set at this point, so the piece held back goes into the
        // buffer and the loop picks it up.
        raw->paused = false;
        curl_easy_pause(raw->channel->easy, CURLPAUSE_CONT);
      }
      continue;
    }
    if (raw->done) {
      if (raw->result == CURLE_OK) break;  // the end of the body
      Fail(MapCurlError(raw->result, raw->channel->easy));
    } else {
      // Lends the caller's memory to OnBody for this one Pump. It is withdrawn below whether Pump
      // succeeds or not, since the memory is the caller's again after the return.
      raw->direct = out + filled;
      raw->direct_room = size - filled;
      raw->direct_filled = 0;
      bool ok = Pump(
          raw, [raw] { return raw->direct_filled > 0 || raw->Buffered() > 0; });
      filled += static_cast<uint32_t>(raw->direct_filled);
      raw->direct = nullptr;
      raw->direct_room = 0;
      raw->direct_filled = 0;
      if (ok) continue;
    }
    if (filled > 0) {
      // If 10 bytes are wanted and the connection breaks after 3, this call returns true with 3
      // and the next one fails with the stored error.
      raw->pending_error = LastError();
      break;
    }
    raw->state = RequestObject::State::kFailed;
    return false;
  }
  *read = filled;
  return true;
}

bool CloseHandle(Handle handle) {
  std::shared_ptr<Object> object;
  if (handle == nullptr) return Fail(kErrorInvalidHandle);
  {
    HandleShard& shard = Table().ShardOf(HandleNumber(handle));
    absl::MutexLock lock(&shard.mu);
    auto it = shard.objects.find(HandleNumber(handle));
    if (it == shard.objects.end()) return Fail(kErrorInvalidHandle);
    // Moved out of the table, so that a last release, which may close a connection, happens after
    // the shard lock is free. A second close of the same handle finds nothing and fails.
    object = std::move(it->second);
    shard.objects.erase(it);
  }
  switch (object->kind) {
    case Kind::kSession:
      // Requests in progress go on, since they share the Session; this empties the pool and stops
      // it from filling again.
      static_cast<SessionObject*>(object.get())->session->Close();
      break;
    case Kind::kRequest:
      // A call blocked on this request sees the flag and ends; the last
      // reference releases the connection.
      static_cast<RequestObject*>(object.get())->closed.store(true);
      break;
    case Kind::kConnect:
      break;
  }
  return true;
}

uint32_t LastError() { return last_error; }

void SetQueryFaultHookForTesting(QueryFaultHook hook) {
  query_fault_hook.store(hook);
}

}  // namespace inet
}  // namespace platform
