// The platform-neutral half of the network layer's HTTP client.
//
// AbstractNetworkManager implements NetworkInterface once for every
// platform: it numbers requests (one process-wide counter, so ids are unique
// across managers: the first is 1 and 0 is never an id), keeps the table of
// outstanding requests, makes each request's callback run at most once,
// handles cancellation, can log every request and can fail a configured
// fraction of requests to simulate failures. The exchange itself is a
// backend's: a class derived from this one implements StartPlatformRequest
// and CancelPlatformRequest (and, to wait for running exchanges,
// CancelAllPlatformRequests) and reports each outcome through
// ActiveRequest::CompleteRequest.
//
// Outcomes the manager produces itself:
//   simulated failure            {1, 400}, Send returns 0
//   Send after CancelAllRequests {0, 1},   Send returns 0
//   backend refused the request  {0, 2, "Bad client request"}, Send returns
//                                the id (a local refusal is no HTTP answer)
// each delivered on the calling thread before Send returns.
//
// Locking: the requests lock guards the outstanding table, the refuse flag
// and the failure draw; it is held only for those, never while a callback
// or a backend operation runs. A backend's own locks come after it. The
// requests share that lock, the table and the live-request count with their
// manager through a small state object, so a request never needs a
// reference to the manager itself (a request whose worker held the last
// reference would otherwise destroy the manager on the manager's own worker
// thread).
#ifndef TESSEL_NET_ABSTRACT_NETWORK_MANAGER_H_
#define TESSEL_NET_ABSTRACT_NETWORK_MANAGER_H_

#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

#include "absl/base/thread_annotations.h"
#include "absl/container/flat_hash_map.h"
#include "absl/synchronization/mutex.h"
#include "tessel/base/referent.h"
#include "tessel/base/setting.h"
#include "tessel/net/network_interface.h"
#include "tessel/net/url.h"

namespace tessel {
namespace net {

// What a backend reports: {1, status} answered, {0, 1} cancelled,
// {0, 2, text} failed.
struct RequestResult {
  int32_t type = 0;
  int32_t code = 0;
  std::string description;
};

class ActiveRequest;

// Shared by a manager and its requests (see the file comment).
class RequestTable : public tessel::base::Referent {
 public:
  absl::Mutex mu;
  // False once the manager's destruction has begun.
  bool manager_alive ABSL_GUARDED_BY(mu) = true;
  absl::flat_hash_map<int32_t, tessel::base::ReferentPtr<ActiveRequest>>
      outstanding ABSL_GUARDED_BY(mu);
  // ActiveRequest records of the manager that exist.
  std::atomic<int32_t> live{0};
};

// One request from Send until its record is dropped.
class ActiveRequest : public tessel::base::Referent {
 public:
  ActiveRequest(int32_t id, const Url& url, ExtraCallback first,
                ExtraCallback second, ResponseCallback callback,
                tessel::base::ReferentPtr<RequestTable> table);
  ~ActiveRequest() override;

  ActiveRequest(const ActiveRequest&) = delete;
  ActiveRequest& operator=(const ActiveRequest&) = delete;

  int32_t id() const { return id_; }
  const Url& url() const { return url_; }
  // The backend appends received data here.
  std::string* response_body() { return &response_body_; }

  // Runs the callback once with `result` and the header lines (null or
  // empty: none), and takes the request out of its manager's table. False
  // when the callback already ran, or the request has none.
  bool CompleteRequest(const RequestResult& result,
                       std::vector<std::string>* header_lines);

  // True once CancelRequest has completed this request as cancelled; a
  // backend that gets the request only afterwards must not run it.
  bool cancelled() const { return cancelled_.load(std::memory_order_acquire); }

 private:
  friend class AbstractNetworkManager;

  const int32_t id_;
  const Url url_;
  std::string response_body_;
  ExtraCallback first_extra_;
  ExtraCallback second_extra_;
  ResponseCallback callback_;
  std::atomic<bool> completed_;
  std::atomic<bool> cancelled_{false};
  tessel::base::ReferentPtr<RequestTable> table_;
};

class AbstractNetworkManager : public NetworkInterface,
                               public tessel::base::WeakReferent {
 public:
  AbstractNetworkManager();
  ~AbstractNetworkManager() override;

  int Send(const Url& url, RequestInfo request,
           ResponseCallback callback) override;
  int SendWithCallbacks(const Url& url, RequestInfo request,
                        ExtraCallback first, ExtraCallback second,
                        ResponseCallback callback) override;
  bool CancelRequest(int id) override;
  void CancelAllRequests() override;
  void PrepareForRelease() override {}

  // Backend operations.
  virtual void CancelPlatformRequest(
      const tessel::base::ReferentPtr<ActiveRequest>& request) = 0;
  virtual bool StartPlatformRequest(
      const tessel::base::ReferentPtr<ActiveRequest>& request,
      RequestInfo info) = 0;
  virtual bool StartPlatformRequestWithCallbacks(
      const tessel::base::ReferentPtr<ActiveRequest>& request,
      RequestInfo info) {
    return false;
  }
  virtual void CancelAllPlatformRequests() {}

  // The number of this manager's request records that exist.
  int32_t live_requests() const { return table_->live.load(); }

  // The URL as log lines write it: a password shows as "***".
  static std::string LoggableUrl(const Url& url);

 protected:
  // Takes the request with `id` out of the outstanding table; none if absent.
  tessel::base::ReferentPtr<ActiveRequest> TakeActiveRequest(int id);

 private:
  enum class Start { kPlatform, kPlatformWithCallbacks };
  int StartRequest(const Url& url, RequestInfo request,
                   ExtraCallback first, ExtraCallback second,
                   ResponseCallback callback, Start which);

  tessel::base::ReferentPtr<RequestTable> table_;
  bool refuse_ ABSL_GUARDED_BY(table_->mu) = false;
  tessel::base::Setting<bool> log_requests_;
  tessel::base::Setting<double> simulate_failures_;
  uint32_t random_state_ ABSL_GUARDED_BY(table_->mu) = 1;
};

}  // namespace net
}  // namespace tessel

#endif  // TESSEL_NET_ABSTRACT_NETWORK_MANAGER_H_
