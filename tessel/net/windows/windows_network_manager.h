// The network manager's WinINet backend.
//
// WindowsNetworkManager performs each HTTP exchange with the WinINet calls
// (platform/inet) on one of 20 worker threads of its own pool: open the
// request on a connection, add the headers, send, query the status, read the
// body, query the header lines. A request can be cancelled between any two
// steps and during a blocked call (the cancel flag reaches the layer, which
// ends the call within 100 ms); WinINet failures become RequestResult values
// through WininetErrorToResult.
//
// On the wire: the agent "Tessel Network Agent", connect time-out 30 s, send
// and receive time-outs 300 s (idle), gzip and deflate decoded, no
// redirects, https for the scheme "https" and for port 443.
//
// Connections: a connection handle is shared by the requests that overlap
// in time on one scheme, host and port (a weak cache); the layer below keeps
// the sockets between requests.
//
// Lock order: the abstract manager's requests lock, then this manager's
// requests lock, then its queue lock; the connection-cache mutex alone.
// Workers never take this manager's requests lock, which is why
// CancelAllPlatformRequests may wait for them while holding it.
#ifndef TESSEL_NET_WINDOWS_WINDOWS_NETWORK_MANAGER_H_
#define TESSEL_NET_WINDOWS_WINDOWS_NETWORK_MANAGER_H_

#include <atomic>
#include <cstdint>
#include <deque>
#include <map>
#include <string>
#include <vector>

#include "absl/base/thread_annotations.h"
#include "absl/synchronization/mutex.h"
#include "platform/inet.h"
#include "tessel/base/allocator.h"
#include "tessel/base/referent.h"
#include "tessel/base/semaphore.h"
#include "tessel/base/worker_pool.h"
#include "tessel/net/abstract_network_manager.h"

namespace tessel {
namespace net {

// A WinINet connection handle, closed with the last request that uses it.
class WininetConnection : public tessel::base::WeakReferent {
 public:
  WininetConnection(platform::inet::Handle handle, bool secure)
      : handle_(handle), secure_(secure) {}
  ~WininetConnection() override;

  platform::inet::Handle handle() const { return handle_; }
  bool secure() const { return secure_; }

 private:
  const platform::inet::Handle handle_;
  const bool secure_;
};

// One request as the backend runs it.
class WininetHttpRequest : public tessel::base::Referent {
 public:
  WininetHttpRequest(tessel::base::ReferentPtr<ActiveRequest> request,
                     RequestInfo info);

  // The steps, each with its result.
  RequestResult Run(class WindowsNetworkManager* manager,
                    const HeaderMap& headers);

  void Cancel() { cancel_.exchange(true); }
  bool cancelled() const { return cancel_.load(); }
  tessel::base::Semaphore& done() { return done_; }

 private:
  RequestResult Perform(const WininetConnection& connection,
                        const HeaderMap& headers,
                        std::vector<std::string>* lines);
  RequestResult Open(const WininetConnection& connection);
  RequestResult Send(const HeaderMap& headers);
  RequestResult ReadResponse(std::vector<std::string>* lines);

  // Dropped once the request is completed, so a finished entry waiting in
  // the platform table keeps no record (and no live count) alive.
  tessel::base::ReferentPtr<ActiveRequest> request_;
  const int32_t method_;
  const HeaderMap headers_;
  // Handed over to the layer by the one send.
  std::string body_;
  platform::inet::Handle handle_ = nullptr;
  std::atomic<bool> cancel_{false};
  tessel::base::Semaphore done_;

  friend class WindowsNetworkManager;
};

class WindowsNetworkManager : public AbstractNetworkManager,
                              public tessel::base::WorkerPool::Worker {
 public:
  WindowsNetworkManager();
  ~WindowsNetworkManager() override;

  void CancelPlatformRequest(
      const tessel::base::ReferentPtr<ActiveRequest>& request) override;
  bool StartPlatformRequest(
      const tessel::base::ReferentPtr<ActiveRequest>& request,
      RequestInfo info) override;
  void CancelAllPlatformRequests() override;

  void DoWork() override;
  const char* GetName() override { return "WindowsNetworkManager"; }

  // The connection for `url`'s scheme, host and effective port: the one an
  // overlapping request holds, else a new one.
  RequestResult GetConnection(
      const Url& url, tessel::base::ReferentPtr<WininetConnection>* connection);

 private:
  void PurgeLocked() ABSL_EXCLUSIVE_LOCKS_REQUIRED(requests_mu_);

  platform::inet::Handle session_handle_ = nullptr;

  struct ConnectionCache {
    platform::inet::Handle session = nullptr;
    absl::Mutex mu;
    std::map<std::string, tessel::base::WeakReferentHandle<WininetConnection>>
        entries ABSL_GUARDED_BY(mu);
  } cache_;

  absl::Mutex requests_mu_;
  std::map<int32_t, tessel::base::ReferentPtr<WininetHttpRequest>>
      platform_table_ ABSL_GUARDED_BY(requests_mu_);

  absl::Mutex queue_mu_ ABSL_ACQUIRED_AFTER(requests_mu_);
  std::deque<tessel::base::ReferentPtr<WininetHttpRequest>> queue_
      ABSL_GUARDED_BY(queue_mu_);

  tessel::base::WorkerPool pool_;
};

// Makes a manager placed with `allocator` (the default allocator when null),
// with its session open and its 20 threads running.
tessel::base::ReferentPtr<WindowsNetworkManager> CreateWindowsNetworkManager(
    tessel::base::Allocator* allocator);

// A WinINet error number as a result: 0 ok {1, 200}, 12017 cancelled {0, 1},
// any other {0, 2, prefix + number}.
RequestResult WininetErrorToResult(uint32_t error);

namespace wininet_internal {

// The request object: path, "?" query when there is one, "#" fragment when
// there is one, with bytes that cannot stand on a request line escaped.
std::string RequestObject(const Url& url);
// Whether `url` is opened with INTERNET_FLAG_SECURE.
bool IsSecure(const Url& url);
// The block of request header lines, "Cookie: flush" first when there is a
// Cookie header.
std::string HeaderBlock(const HeaderMap& headers);
// The read size for a response whose Content-Length is `length` (has_length
// false: none).
uint32_t ReadSize(bool has_length, uint32_t length);
// Splits the raw header buffer (NUL-terminated lines, `length` bytes) into
// its lines, up to the first empty one.
std::vector<std::string> SplitHeaderLines(const char* buffer, uint32_t length);

}  // namespace wininet_internal

}  // namespace net
}  // namespace tessel

#endif  // TESSEL_NET_WINDOWS_WINDOWS_NETWORK_MANAGER_H_
