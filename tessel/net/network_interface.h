// The network layer's HTTP client interface.
//
// A client sends a request (a URL, a method, headers and a body) with a
// completion callback and gets back the request's id; it can cancel one
// request by id or everything at once. Every request's callback runs at most
// once: on a worker thread of the implementation for a normal completion, on
// the calling thread when the request is refused or cancelled. No lock of
// the network layer is held while a callback runs, so a callback may send
// further requests; it must not wait for the manager (CancelAllRequests,
// destruction) from inside.
//
// The outcome reaches the callback as a ResponseInfo: type 1 with the HTTP
// status when the server answered, type 0 with code 1 when the request was
// cancelled or code 2 (and a description) when it failed.
#ifndef TESSEL_NET_NETWORK_INTERFACE_H_
#define TESSEL_NET_NETWORK_INTERFACE_H_

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "tessel/base/referent.h"
#include "tessel/net/url.h"

namespace tessel {
namespace net {

// Request headers, ordered by name; names compare bytewise, so case matters.
using HeaderMap = std::map<std::string, std::string>;

// What a client sends besides the URL.
struct RequestInfo {
  int32_t method = 0;  // 3 POST, 4 PUT, 5 DELETE, any other value GET
  HeaderMap headers;
  std::string body;  // sent only with POST, PUT and DELETE
};

// The raw response header lines, the status line first, shared by
// reference between the callback and whoever keeps them.
class SharedHeaders : public tessel::base::Referent {
 public:
  explicit SharedHeaders(std::vector<std::string>&& lines)
      : lines_(std::move(lines)) {}
  const std::vector<std::string>& lines() const { return lines_; }

 private:
  std::vector<std::string> lines_;
};

// What the callback receives besides the body.
struct ResponseInfo {
  int32_t id = 0;
  int32_t type = 0;  // 1 answered, 0 no answer
  int32_t code = 0;  // the HTTP status; for type 0: 1 cancelled, 2 failed
  std::string description;  // failure text for {0, 2}
  tessel::base::ReferentPtr<SharedHeaders>
      headers;  // none without header lines
};

// Receives the response body (handed over) and the outcome. May be empty.
using ResponseCallback =
    std::function<void(std::string body, const ResponseInfo& info)>;

// The two further callables of SendWithCallbacks: stored with the request and
// destroyed with it, never invoked.
using ExtraCallback = std::function<void()>;

class NetworkInterface {
 public:
  virtual ~NetworkInterface() = default;

  // Sends a request; the id, or 0 when it was refused at once (the callback
  // has then already run).
  virtual int Send(const Url& url, RequestInfo request,
                   ResponseCallback callback) = 0;
  virtual int SendWithCallbacks(const Url& url, RequestInfo request,
                                ExtraCallback first, ExtraCallback second,
                                ResponseCallback callback) = 0;
  // Completes the request as cancelled on the calling thread. True for id 0;
  // false when the id is not outstanding or its callback already ran.
  virtual bool CancelRequest(int id) = 0;
  // Cancels everything and refuses every later request; returns once no
  // request of this manager exists any more.
  virtual void CancelAllRequests() = 0;
  // Called once by the owner after CancelAllRequests, just before it drops
  // its reference.
  virtual void PrepareForRelease() = 0;
};

}  // namespace net
}  // namespace tessel

#endif  // TESSEL_NET_NETWORK_INTERFACE_H_
