// An HttpClient for tests that answers from a script and records what it was
// asked to send.
//
//   auto http = std::make_shared<ScriptedHttp>();
//   http->Push(Reply::Answer(200, body));
//   PortableLoftmarkUploader uploader(http->NewClient(), tokens, url, &clock);
//   ... uploader.Upload(store) ...
//   http->Requests()[0].headers
//
// Each request takes the next reply of the script (a request with no reply
// left fails as UNAVAILABLE "no reply scripted"). A reply completes the
// request on the sending thread, before the send returns, or on a thread of
// its own; a held reply leaves the request pending until the test calls
// Release, or until the client is destroyed, which completes it as
// CANCELLED, as a real client does.
#ifndef RAVELIN_CPLUSPLUS_TESTING_SCRIPTED_HTTP_CLIENT_H_
#define RAVELIN_CPLUSPLUS_TESTING_SCRIPTED_HTTP_CLIENT_H_

#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "absl/base/thread_annotations.h"
#include "absl/status/status.h"
#include "absl/status/statusor.h"
#include "absl/synchronization/mutex.h"
#include "ravelin/cplusplus/http_client.h"

namespace orrery_ravelin {
namespace testing {

struct Reply {
  enum class Thread { kCaller, kOther };

  static Reply Answer(int32_t code, std::string body = "");
  static Reply Failure(absl::Status status);
  // Pending until Release (or the client's destruction).
  static Reply Held();

  Reply& OnOtherThread() {
    thread = Thread::kOther;
    return *this;
  }
  Reply& WithHeaders(HeaderMap h, std::vector<std::string> unparsed = {}) {
    headers = std::move(h);
    unparsed_headers = std::move(unparsed);
    return *this;
  }

  bool held = false;
  Thread thread = Thread::kCaller;
  // A failure is kept as its parts and made afresh for each completion: a
  // status rep shared between threads would look like a race to
  // ThreadSanitizer (its reference count lives in uninstrumented abseil).
  absl::StatusCode failure_code = absl::StatusCode::kOk;  // OK: an answer
  std::string failure_message;
  int32_t code = 0;
  std::string body;
  HeaderMap headers;
  std::vector<std::string> unparsed_headers;
};

struct SentRequest {
  std::string url;
  std::string body;
  HeaderMap headers;
};

class ScriptedHttp : public std::enable_shared_from_this<ScriptedHttp> {
 public:
  ~ScriptedHttp();

  void Push(Reply reply);
  // A client answering from this script; several may share it.
  std::unique_ptr<HttpClient> NewClient();

  std::vector<SentRequest> Requests();
  int RequestCount();
  // Completes the oldest held request with `reply` (on the calling thread).
  void Release(Reply reply);
  // Number of requests held and not yet completed.
  int HeldCount();

 private:
  class Client;
  struct Held {
    const Client* client;
    HttpClient::DoneCallback done;
  };

  void Send(const Client* client, SentRequest request,
            HttpClient::DoneCallback done);
  void CancelHeldOf(const Client* client);
  void JoinThreads();

  absl::Mutex mu_;
  std::deque<Reply> script_ ABSL_GUARDED_BY(mu_);
  std::vector<SentRequest> requests_ ABSL_GUARDED_BY(mu_);
  std::deque<Held> held_ ABSL_GUARDED_BY(mu_);
  std::vector<std::thread> threads_ ABSL_GUARDED_BY(mu_);
};

// Runs `reply` into `done`.
void Complete(const Reply& reply, HttpClient::DoneCallback& done);

}  // namespace testing
}  // namespace orrery_ravelin

#endif  // RAVELIN_CPLUSPLUS_TESTING_SCRIPTED_HTTP_CLIENT_H_
