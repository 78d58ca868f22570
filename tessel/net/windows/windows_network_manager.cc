/*
 * Runs HTTP exchanges through WinINet on a pool of worker threads. StartPlatformRequest checks a
 * request, files it in the platform table under its ID, queues it and posts the pool's semaphore;
 * DoWork takes it off the queue on a worker, and Run carries it through connection, open, send and
 * read to CompleteRequest. Cancelling sets an atomic flag that the steps poll. Table and queue
 * refer to the same entry: the queue's reference passes to the worker, while the table's stays
 * until a purge or CancelAllPlatformRequests has seen the done semaphore, which Run posts at its
 * end.
 */
#include "tessel/net/windows/windows_network_manager.h"

#include <algorithm>
#include <limits>
#include <utility>

#include "absl/strings/str_cat.h"
#include "tessel/base/logging.h"

namespace tessel {
namespace net {
namespace {

namespace inet = platform::inet;
using tessel::base::ReferentPtr;

constexpr char kAgent[] = "Tessel Network Agent";
constexpr uint32_t kConnectTimeoutMs = 30000;
constexpr uint32_t kSendTimeoutMs = 300000;
constexpr uint32_t kReceiveTimeoutMs = 300000;
constexpr uint32_t kMaxConnsPerServer = 20;
constexpr size_t kThreads = 20;
constexpr uint32_t kOpenFlags = inet::kFlagReload | inet::kFlagNoCacheWrite |
                                inet::kFlagKeepConnection |
                                inet::kFlagNoUi;  // 0x84400200
constexpr uint32_t kMinReadSize = 2048;
constexpr uint32_t kMaxReadSize = 1048576;
// 64 MiB, or 67108864 bytes. It bounds the memory set aside in advance, not the size of a body,
// which may grow past it as data arrives.
constexpr uint32_t kMaxReserve = 64 << 20;

const RequestResult kOk{1, 200, ""};

// Type 1 alone is not enough: an answer such as {1, 404} came from the server but does not count
// as success here. The steps return kOk to mean "go on", which passes this test.
bool Succeeded(const RequestResult& r) {
  return r.type == 1 && r.code >= 200 && r.code <= 206;
}

// The result of the failed layer call just made. A failure never reads as
// success, even if no error number was left behind.
RequestResult LastErrorResult() {
  uint32_t error = inet::LastError();
  return WininetErrorToResult(error != 0 ? error : inet::kErrorInternalError);
}

// These are the methods that Verb() spells POST, PUT and DELETE; the two functions must agree. Any
// other number goes out as a GET without a body.
bool HasBody(int32_t method) {
  return method == 3 || method == 4 || method == 5;
}

const char* Verb(int32_t method) {
  switch (method) {
    case 3:
      return "POST";
    case 4:
      return "PUT";
    case 5:
      return "DELETE";
    default:
      return "GET";
  }
}

// Accepts printable ASCII other than the colon, which would end the name early on the header line.
// Spaces and control bytes fail, and so does an empty name.
bool IsHeaderName(const std::string& name) {
  if (name.empty()) return false;
  for (unsigned char c : name) {
    if (c <= 0x20 || c >= 0x7F || c == ':') return false;
  }
  return true;
}

// Tab is the one control byte allowed, and an empty value passes. Reading the bytes as unsigned
// char lets those from 0x80 up through; as signed values they would fall below 0x20 and be
// refused.
bool IsHeaderValue(const std::string& value) {
  for (unsigned char c : value) {
    if ((c < 0x20 && c != '\t') || c == 0x7F) return false;
  }
  return true;
}

}  // namespace

// The prefix starts as the general connect failure and is changed only for listed numbers, so an
// unlisted error still gets a usable text. For example 12029 becomes "Status_ConnectFailed:
// 12029", 12005 becomes "Status_Inval: 12005" and 122 becomes "Status_URLTooLong: 122".
RequestResult WininetErrorToResult(uint32_t error) {
  if (error == 0) return kOk;
  if (error == inet::kErrorOperationCancelled) return {0, 1, ""};
  static constexpr uint32_t kInval[] = {
      6,     18,    259,   12005, 12006, 12008, 12012, 12018,
      12019, 12020, 12023, 12033, 12047, 12158, 12159, 12167};
  static constexpr uint32_t kConnectOrInval[] = {
      12003, 12009, 12011, 12013, 12015, 12016, 12021, 12024, 12025, 12026,
      12028, 12032, 12034, 12036, 12037, 12039, 12040, 12041, 12043, 12045,
      12046, 12048, 12049, 12053, 12157, 12163, 12165, 12169, 12170, 12171};
  auto in = [error](const auto& list) {
    return std::find(std::begin(list), std::end(list), error) != std::end(list);
  };
  const char* prefix = "Status_ConnectFailed: ";
  if (error == 122) {
    prefix = "Status_URLTooLong: ";
  } else if (in(kInval)) {
    prefix = "Status_Inval: ";
  } else if (in(kConnectOrInval)) {
    prefix = "Status_ConnectFailed or Status_Inval: ";
  }
  return {0, 2, absl::StrCat(prefix, error)};
}

namespace wininet_internal {

std::string RequestObject(const Url& url) {
  std::string object = url.GetPath();
  std::string query = url.GetQuery();
  std::string fragment = url.GetFragment();
  if (!query.empty()) absl::StrAppend(&object, "?", query);
  if (!fragment.empty()) absl::StrAppend(&object, "#", fragment);
  // The fragment keeps spaces and non-ASCII bytes; on a request line they
  // would end the target early or be refused.
  std::string escaped;
  escaped.reserve(object.size());
  for (unsigned char c : object) {
    if (c <= 0x20 || c >= 0x7F) {
      static constexpr char kHex[] = "0123456789ABCDEF";
      escaped += '%';
      escaped += kHex[c >> 4];
      escaped += kHex[c & 15];
    } else {
      escaped += static_cast<char>(c);
    }
  }
  return escaped;
}

bool IsSecure(const Url& url) {
  return url.GetScheme() == "https" || url.GetEffectivePort() == 443;
}

// A "Cookie" entry with value "a=1" yields "Cookie: flush\r\nCookie: a=1\r\n". Names and values
// are pasted in unchecked; StartPlatformRequest has already refused those that could break a line.
std::string HeaderBlock(const HeaderMap& headers) {
  std::string block;
  if (headers.count("Cookie") != 0) block = "Cookie: flush\r\n";
  for (const auto& [name, value] : headers)
    absl::StrAppend(&block, name, ": ", value, "\r\n");
  return block;
}

// Clamps the announced length to between 2048 and 1048576 bytes: 1000 gives 2048, 5000 gives 5000
// and 2000000 gives 1048576. Without a length the largest size is used.
uint32_t ReadSize(bool has_length, uint32_t length) {
  if (!has_length) return kMaxReadSize;
  if (length <= kMinReadSize) return kMinReadSize;
  return std::min(length, kMaxReadSize);
}

// The ten bytes "A: 1\0B: 2\0" followed by another NUL give the two lines "A: 1" and "B: 2"; the
// extra NUL is an empty line and ends the scan. A zero length gives no lines.
std::vector<std::string> SplitHeaderLines(const char* buffer, uint32_t length) {
  std::vector<std::string> lines;
  const char* end = buffer + length;
  for (const char* p = buffer; p < end;) {
    const char* nul = std::find(p, end, '\0');
    if (nul == p) break;
    lines.emplace_back(p, nul);
    p = nul + 1;
  }
  return lines;
}

}  // namespace wininet_internal

WininetConnection::~WininetConnection() { inet::CloseHandle(handle_); }

WininetHttpRequest::WininetHttpRequest(ReferentPtr<ActiveRequest> request,
                                       RequestInfo info)
    : request_(std::move(request)),
      method_(info.method),
      headers_(std::move(info.headers)),
      body_(std::move(info.body)) {}

// Completes the request exactly once on every path, including one cancelled while it was still
// queued, which opens no connection. The request handle is closed here whichever step failed, so
// the steps can simply return.
RequestResult WininetHttpRequest::Run(WindowsNetworkManager* manager,
                                      const HeaderMap& headers) {
  RequestResult result;
  std::vector<std::string> lines;
  if (cancelled()) {
    result = {0, 1, ""};
  } else {
    // Scoped to this block so that the connection outlives the request handle opened on it, and is
    // let go before the request is reported complete.
    ReferentPtr<WininetConnection> connection;
    result = manager->GetConnection(request_->url(), &connection);
    if (Succeeded(result)) result = Perform(*connection, headers, &lines);
    if (handle_ != nullptr) {
      inet::CloseHandle(handle_);
      handle_ = nullptr;
    }
  }
  request_->CompleteRequest(result, &lines);
  request_ = ReferentPtr<ActiveRequest>();
  // Posted last: whoever waits on it may then rely on the completion having run and on the request
  // record having been dropped.
  done_.Post();
  return result;
}

RequestResult WininetHttpRequest::Perform(const WininetConnection& connection,
                                          const HeaderMap& headers,
                                          std::vector<std::string>* lines) {
  if (cancelled()) return {0, 1, ""};
  RequestResult result = Open(connection);
  if (!Succeeded(result)) return result;
  if (cancelled()) return {0, 1, ""};
  result = Send(headers);
  if (!Succeeded(result)) return result;
  if (cancelled()) return {0, 1, ""};
  return ReadResponse(lines);
}

// The layer is given the address of cancel_, so this object must outlive the handle. It does,
// because Run closes the handle while the worker still holds its reference.
RequestResult WininetHttpRequest::Open(const WininetConnection& connection) {
  std::string object = wininet_internal::RequestObject(request_->url());
  uint32_t flags = kOpenFlags | (connection.secure() ? inet::kFlagSecure : 0);
  handle_ = inet::OpenRequest(connection.handle(), Verb(method_),
                              object.c_str(), flags);
  if (handle_ == nullptr) return LastErrorResult();
  // A blocked call of the layer ends soon after a cancel.
  inet::SetCancelFlag(handle_, &cancel_);
  return kOk;
}

// Decoding is switched on before the send so that it applies to the response. The body is moved
// into the layer, which means a request can be sent just once.
RequestResult WininetHttpRequest::Send(const HeaderMap& headers) {
  std::string block = wininet_internal::HeaderBlock(headers);
  if (!block.empty()) {
    inet::AddRequestHeaders(handle_, block.data(),
                            static_cast<int64_t>(block.size()),
                            inet::kAddRequestFlagAdd);
  }
  if (!inet::SetOption(handle_, inet::kOptionHttpDecoding, 1))
    return LastErrorResult();
  bool sent = HasBody(method_)
                  ? inet::SendRequest(handle_, std::move(body_))
                  : inet::SendRequest(handle_, nullptr, 0);
  return sent ? kOk : LastErrorResult();
}

RequestResult WininetHttpRequest::ReadResponse(
    std::vector<std::string>* lines) {
  uint32_t status = 0;
  uint32_t len = sizeof status;
  if (!inet::QueryInfo(handle_, inet::kQueryStatusCode | inet::kQueryFlagNumber,
                       &status, &len)) {
    return {0, 2, "Status_DownloadFailed"};
  }
  const RequestResult answered{1, static_cast<int32_t>(status), ""};
  // Outside 200 to 206 neither the body nor the header lines are fetched: a 404 ends as {1, 404,
  // ""} with both left as they were.
  if (status < 200 || status > 206) return answered;

  uint32_t length = 0;
  len = sizeof length;
  bool has_length = inet::QueryInfo(
      handle_, inet::kQueryContentLength | inet::kQueryFlagNumber, &length,
      &len);
  const uint32_t read_size = wininet_internal::ReadSize(has_length, length);
  std::string* body = request_->response_body();
  // Each read lands straight at the end of the body. An announced length
  // is room made once (up to a bound: the length is the server's word).
  if (has_length)
    body->reserve(body->size() + std::min<uint32_t>(length, kMaxReserve));
  // Each round grows the body by read_size and cuts it back to what arrived: with a read size of
  // 2048 and 500 bytes received, it ends up 500 longer. A successful read of zero bytes marks the
  // end. A cancel between reads keeps the bytes gathered so far.
  for (;;) {
    if (cancelled()) return {0, 1, ""};
    const size_t before = body->size();
    body->resize(before + read_size);
    uint32_t n = 0;
    bool ok = inet::ReadFile(handle_, body->data() + before, read_size, &n);
    body->resize(before + (ok ? n : 0));
    if (!ok) {
      // What arrived stays in the body; the failure is reported, not
      // passed off as a complete answer.
      return LastErrorResult();
    }
    if (n == 0) break;
  }

  // The first query passes no buffer in order to learn the size, so failing with
  // kErrorInsufficientBuffer is the expected outcome. A length still at zero means there are no
  // header lines to fetch.
  len = 0;
  if (!inet::QueryInfo(handle_, inet::kQueryRawHeaders, nullptr, &len) &&
      inet::LastError() != inet::kErrorInsufficientBuffer) {
    return {0, 2, "Status_IoFailed_1"};
  }
  if (len == 0) return answered;
  std::string raw(std::max<uint32_t>(len, 2048), '\0');
  // The call takes len as the buffer's capacity, so it must hold the real size, which may have
  // been rounded up to 2048.
  len = static_cast<uint32_t>(raw.size());
  if (!inet::QueryInfo(handle_, inet::kQueryRawHeaders, raw.data(), &len)) {
    return {0, 2, "Status_IoFailed_2"};
  }
  *lines = wininet_internal::SplitHeaderLines(
      raw.data(), std::min<uint32_t>(len, raw.size()));
  return answered;
}

// The workers start before the session exists. That works because the queue stays empty until a
// caller can reach StartPlatformRequest, after construction.
WindowsNetworkManager::WindowsNetworkManager() : pool_(this) {
  pool_.Resize(kThreads);
  pool_.Resume();
  session_handle_ = inet::OpenSession(kAgent, inet::kOpenTypePreconfig, 0);
  TESSEL_CHECK(session_handle_ != 0) << "Couldn't open a WININET session.";
  inet::SetOption(session_handle_, inet::kOptionConnectTimeout,
                  kConnectTimeoutMs);
  inet::SetOption(session_handle_, inet::kOptionSendTimeout, kSendTimeoutMs);
  inet::SetOption(session_handle_, inet::kOptionReceiveTimeout,
                  kReceiveTimeoutMs);
  cache_.session = session_handle_;
}

// The order matters. Waiting for the requests first means that each Run has released its
// connection, so the session handle is closed after the handles opened under it.
WindowsNetworkManager::~WindowsNetworkManager() {
  CancelAllPlatformRequests();
  inet::CloseHandle(session_handle_);
  pool_.Resize(0);
}

// A successful TryWait uses up the entry's single done post, so the entry must be erased in the
// same step; a later Wait on it would block forever.
void WindowsNetworkManager::PurgeLocked() {
  for (auto it = platform_table_.begin(); it != platform_table_.end();) {
    if (it->second->done().TryWait()) {
      it = platform_table_.erase(it);
    } else {
      ++it;
    }
  }
}

// Returning false means nothing was stored or queued, and no worker will complete the request. The
// body limit keeps its size within 32 bits.
bool WindowsNetworkManager::StartPlatformRequest(
    const ReferentPtr<ActiveRequest>& request, RequestInfo info) {
  // A CR or LF in a header would split the request on the wire.
  for (const auto& [name, value] : info.headers) {
    if (!IsHeaderName(name) || !IsHeaderValue(value)) return false;
  }
  if (info.body.size() > std::numeric_limits<uint32_t>::max()) return false;
  absl::MutexLock lock(&requests_mu_);
  // Purging before the duplicate test lets an ID be used again once its earlier request has
  // finished.
  PurgeLocked();
  if (platform_table_.count(request->id()) != 0) {
    TESSEL_LOG(WARNING) << "Duplicate request ID detected, ignoring.";
    return false;
  }
  ReferentPtr<WininetHttpRequest> entry(new (GetAllocator())
                                            WininetHttpRequest(request, std::move(info)));
  // Cancelled before it got here (CancelRequest found no entry to flag):
  // it completes as cancelled without going out.
  if (request->cancelled()) entry->Cancel();
  platform_table_[request->id()] = entry;
  absl::MutexLock queue_lock(&queue_mu_);
  queue_.push_back(entry);
  // One post per queued entry, matching the one entry that DoWork takes for each call.
  pool_.work_semaphore().Post();
  return true;
}

// The queue lock is released before Run, so a long exchange does not hold up the other workers.
// The local reference keeps the entry alive until Run returns, even if CancelAllPlatformRequests
// clears the table as soon as done is posted.
void WindowsNetworkManager::DoWork() {
  ReferentPtr<WininetHttpRequest> request;
  {
    absl::MutexLock lock(&queue_mu_);
    if (queue_.empty()) return;
    request = std::move(queue_.front());
    queue_.pop_front();
  }
  HeaderMap headers = request->headers_;
  request->Run(this, headers);
}

RequestResult WindowsNetworkManager::GetConnection(
    const Url& url, ReferentPtr<WininetConnection>* connection) {
  const int port = url.GetEffectivePort();
  const std::string host = url.GetHost();
  const std::string key = absl::StrCat(url.GetScheme(), "://", host, ":", port);
  absl::MutexLock lock(&cache_.mu);
  auto it = cache_.entries.find(key);
  if (it != cache_.entries.end()) {
    *connection = it->second.Acquire();
    if (*connection) return kOk;
  }
  // The layer refuses an empty host and a port outside 0-65535 (12005).
  inet::Handle handle =
      inet::Connect(cache_.session, host.c_str(), port, inet::kServiceHttp, 0);
  if (handle == nullptr) return LastErrorResult();
  inet::SetOption(handle, inet::kOptionMaxConnsPerServer, kMaxConnsPerServer);
  // Depends on scheme and port alone, and both are in the key, so requests that share a connection
  // agree on it.
  bool secure = wininet_internal::IsSecure(url);
  *connection = ReferentPtr<WininetConnection>(
      new (GetAllocator()) WininetConnection(handle, secure));
  cache_.entries[key] = *connection;
  return kOk;
}

// Only sets the flag and does not wait; the worker still completes the request. Finding no entry
// is normal for a request that has finished or was not yet started.
void WindowsNetworkManager::CancelPlatformRequest(
    const ReferentPtr<ActiveRequest>& request) {
  absl::MutexLock lock(&requests_mu_);
  PurgeLocked();
  auto it = platform_table_.find(request->id());
  if (it != platform_table_.end()) it->second->Cancel();
}

// Flags every entry before waiting for the first, so the requests wind down side by side and not
// one after another. Each Wait uses up the entry's done post, hence the clear under the same lock.
void WindowsNetworkManager::CancelAllPlatformRequests() {
  absl::MutexLock lock(&requests_mu_);
  for (auto& entry : platform_table_) entry.second->Cancel();
  for (auto& entry : platform_table_) entry.second->done().Wait();
  platform_table_.clear();
}

ReferentPtr<WindowsNetworkManager> CreateWindowsNetworkManager(
    tessel::base::Allocator* allocator) {
  return ReferentPtr<WindowsNetworkManager>(new (allocator)
                                                WindowsNetworkManager());
}

}  // namespace net
}  // namespace tessel
