// The upload client's view of HTTP: post a body, hear back once.
//
//   HttpClient::CancelHandle cancel = client->SendPostHttpRequestAsync(
//       url, body, headers,
//       [](absl::StatusOr<HttpClient::HttpResponse> result) { ... });
//
// `done` runs exactly once per request: with an `HttpResponse` whenever the
// server answered (whatever its status code, 4xx and 5xx included), or with a
// failure status when no answer came (cancelled, refused, network failure).
// It may run on a worker thread of the client, on a thread that cancels, or
// on the calling thread before SendPostHttpRequestAsync returns, so it must
// not wait for anything the caller of a send or of a cancel holds.
//
// Destroying a client cancels its requests: each one still pending completes
// (as cancelled) before the destructor returns, and no `done` of that client
// runs after it has returned.
#ifndef RAVELIN_CPLUSPLUS_HTTP_CLIENT_H_
#define RAVELIN_CPLUSPLUS_HTTP_CLIENT_H_

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "absl/functional/any_invocable.h"
#include "absl/status/statusor.h"

namespace orrery_ravelin {

// Header names to values, in byte-wise (case-sensitive) order of the names.
using HeaderMap = std::map<std::string, std::string>;

class HttpClient {
 public:
  struct HttpResponse {
    int32_t code = 0;  // the HTTP status
    std::string body;  // bytes as delivered
    // Header lines split at their first colon; the value keeps everything
    // after it, the leading blank included.
    HeaderMap headers;
    // Header lines without a colon, in order.
    std::vector<std::string> unparsed_headers;

    // "HttpResponse[<code>]", then the headers in name order and the
    // unparsed lines, each on a line of its own indented by two tabs.
    std::string DebugString() const;
  };

  using DoneCallback = absl::AnyInvocable<void(absl::StatusOr<HttpResponse>)>;
  // Cancels the request it was returned for. Must not be called once the
  // client is destroyed.
  using CancelHandle = absl::AnyInvocable<void()>;

  virtual ~HttpClient() = default;

  virtual CancelHandle SendPostHttpRequestAsync(std::string url,
                                                std::string body,
                                                HeaderMap headers,
                                                DoneCallback done) = 0;
};

}  // namespace orrery_ravelin

#endif  // RAVELIN_CPLUSPLUS_HTTP_CLIENT_H_
