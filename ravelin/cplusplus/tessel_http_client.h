// The upload client's HTTP over the network layer.
//
// Each TesselHttpClient creates a network manager of its own (its WinINet
// session and its 20 worker threads), placed with the allocator of tier 2
// of the process's allocation manager, and posts through it. A server's
// answer, whatever its status, reaches `done` as an HttpResponse; a request
// without an answer as CANCELLED (cancelled), INTERNAL (failed, local
// refusals included) or UNKNOWN, with the completion described in the
// message ("ResponseInfo[id: ...]").
//
// The completion callable holds no pointer to the client, so it may outlive
// it. Destroying the client cancels every request still running (their
// `done` runs, as cancelled, on the destroying thread or has run on a
// worker) and waits until none exists, then releases the manager, whose last
// reference stops its workers: once the destructor returns no `done` of this
// client runs any more.
#ifndef RAVELIN_CPLUSPLUS_TESSEL_HTTP_CLIENT_H_
#define RAVELIN_CPLUSPLUS_TESSEL_HTTP_CLIENT_H_

#include <string>

#include "ravelin/cplusplus/http_client.h"
#include "tessel/base/referent_ptr.h"
#include "tessel/net/abstract_network_manager.h"

namespace orrery_ravelin {

class TesselHttpClient : public HttpClient {
 public:
  TesselHttpClient();
  ~TesselHttpClient() override;

  TesselHttpClient(const TesselHttpClient&) = delete;
  TesselHttpClient& operator=(const TesselHttpClient&) = delete;

  // Parses `url` on every call; the handle cancels the request while the
  // client lives.
  CancelHandle SendPostHttpRequestAsync(std::string url, std::string body,
                                        HeaderMap headers,
                                        DoneCallback done) override;

 private:
  tessel::base::ReferentPtr<tessel::net::AbstractNetworkManager>
      network_manager_;
};

}  // namespace orrery_ravelin

#endif  // RAVELIN_CPLUSPLUS_TESSEL_HTTP_CLIENT_H_
