/*
 * Sends POST bodies through a network manager the client owns and turns each completion into
 * either an HttpResponse or an error status. A send wraps the caller's `done` in a small callable
 * that the manager keeps, and the id the manager returns becomes the cancel handle. When the
 * completion arrives, its type decides which of the two results `done` gets. Destruction cancels
 * what is pending before the manager is released.
 */
#include "ravelin/cplusplus/tessel_http_client.h"

#include <memory>
#include <utility>
#include <vector>

#include "ravelin/cplusplus/http_response_lines.h"
#include "tessel/base/allocator.h"
#include "tessel/net/network_interface.h"
#include "tessel/net/url.h"
#include "tessel/net/windows/windows_network_manager.h"

namespace orrery_ravelin {
namespace {

constexpr int32_t kPost = 3;
constexpr int kManagerTier = 2;

// The network layer's completion, in the upload client's terms. Holds only
// the caller's `done`, never the client.
class OnNetworkResponse {
 public:
  explicit OnNetworkResponse(HttpClient::DoneCallback done)
      : done_(std::make_shared<HttpClient::DoneCallback>(std::move(done))) {}

  void operator()(std::string body, const tessel::net::ResponseInfo& info) {
    // Static so that `lines` has an empty vector to refer to when the completion carries no
    // headers.
    static const std::vector<std::string> kNoLines;
    const std::vector<std::string>& lines =
        info.headers ? info.headers->lines() : kNoLines;
    // A nonzero type means a server answered, so a 503 still arrives as a response; with type 0
    // the code selects the error status.
    if (info.type != 0) {
      HttpClient::HttpResponse response;
      response.code = info.code;
      response.body = std::move(body);
      SortHeaderLines(lines, &response);
      (*done_)(std::move(response));
      return;
    }
    (*done_)(NoAnswerStatus(info.code,
                            ResponseInfoText(info.id, info.type, info.code,
                                             info.description, lines)));
  }

 private:
  // Shared because the network layer's callback type must be copyable; it
  // is called once.
  std::shared_ptr<HttpClient::DoneCallback> done_;
};

}  // namespace

TesselHttpClient::TesselHttpClient()
    : network_manager_(tessel::net::CreateWindowsNetworkManager(
          tessel::base::GetAllocationManager()->GetTierAllocator(
              kManagerTier))) {}

TesselHttpClient::~TesselHttpClient() {
  if (!network_manager_) return;
  network_manager_->CancelAllRequests();
  network_manager_->PrepareForRelease();
  network_manager_ = nullptr;
}

HttpClient::CancelHandle TesselHttpClient::SendPostHttpRequestAsync(
    std::string url, std::string body, HeaderMap headers, DoneCallback done) {
  tessel::net::RequestInfo request;
  request.method = kPost;
  request.headers = std::move(headers);
  request.body = std::move(body);
  const int id = network_manager_->Send(tessel::net::Url(url), std::move(request),
                                        OnNetworkResponse(std::move(done)));
  // The handle holds a bare `this` and does not keep the client alive, so it may be called only
  // while the client exists.
  return [this, id] {
    if (network_manager_) network_manager_->CancelRequest(id);
  };
}

}  // namespace orrery_ravelin
