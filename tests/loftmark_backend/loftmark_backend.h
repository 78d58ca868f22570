// A loopback HTTPS logging backend for tests of the upload path.
//
//   auto backend = loftmark_backend::Backend::Start();
//   backend->Enqueue(loftmark_backend::Answer::Status(401));
//   ... the client posts to backend->EndpointUrl() ...
//   backend->Requests()[0].batches[0].records(0).event_code()
//
// Every POST to "/log?fastpath=true" is read strictly as the upload client
// sends it: a `LogRequest` whose top-level fields are 1 (client info), 2 (log
// source), one field 3 per event, 4 (request time) and 7 (cookie), in that
// order and nothing else; each event made of fields 1 (time) and 6 (payload),
// then 16 (experiment ids) when present and 20 (test codes), in order; each
// payload a `CorvaneRecordBatch`. A request that is not of that shape is
// answered 400 and recorded with the reason (`problem`), so a test can
// insist that there is none. Any other method or target gets 404.
//
// Answers come from a script, one per request in arrival order; when the
// script is empty the default answer (200 with a `LogResponse` asking for no
// wait) is given. An answer can carry another status, a wait, an empty or a
// malformed body (the two bytes "OK"), a delay, never come (hang), or be a
// TCP reset. Refused connections and bad certificates are properties of the
// server: stop it, or start it with another certificate kind.
//
// The server certificate is signed by the test CA that the test build of the
// HTTP layer trusts (tests/http_server). A fixed port can be asked for, for
// clients whose endpoint is a build setting.
#ifndef TESTS_LOFTMARK_BACKEND_LOFTMARK_BACKEND_H_
#define TESTS_LOFTMARK_BACKEND_LOFTMARK_BACKEND_H_

#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "absl/base/thread_annotations.h"
#include "absl/status/status.h"
#include "absl/strings/string_view.h"
#include "absl/synchronization/mutex.h"
#include "absl/time/time.h"
#include "proto/corvane_records.pb.h"
#include "ravelin/proto/ravelin_client.pb.h"
#include "tests/http_server/http_server.h"

namespace loftmark_backend {

inline constexpr char kLogTarget[] = "/log?fastpath=true";

struct Answer {
  enum class Body { kLogResponse, kEmpty, kMalformed };

  static Answer Status(int status) {
    Answer answer;
    answer.status = status;
    return answer;
  }
  static Answer Wait(int64_t millis) {
    Answer answer;
    answer.wait_ms = millis;
    return answer;
  }
  static Answer Hang() {
    Answer answer;
    answer.hang = true;
    return answer;
  }
  static Answer Reset() {
    Answer answer;
    answer.reset = true;
    return answer;
  }

  int status = 200;
  Body body = Body::kLogResponse;
  // `next_upload_delay_millis` of the LogResponse body; nullopt leaves the
  // field out.
  std::optional<int64_t> wait_ms = 0;
  int delay_ms = 0;
  bool hang = false;
  bool reset = false;
};

struct Received {
  std::string method;
  std::string target;
  test_http::HeaderList headers;
  std::string body;
  // Empty when the request had the shape described above.
  std::string problem;
  orrery_ravelin::LogRequest request;
  // The payload of each event, decoded, in order.
  std::vector<orrery_corvane::CorvaneRecordBatch> batches;
  // What the backend answered (0 for a hang or a reset).
  int answered = 0;

  std::optional<std::string> Authorization() const;
};

struct Options {
  test_http::CertKind cert = test_http::CertKind::kValid;
  int port = 0;  // 0: any free port
  // Keep what arrives for Requests(); a long benchmark turns this off (the
  // count still grows). Unrecorded requests get every check all the same
  // (shape, the whole LogRequest, each payload as a CorvaneRecordBatch) and
  // the same answers; only keeping the body and the decoded messages is
  // skipped, and each server thread reuses its parse messages.
  bool record = true;
};

class Backend {
 public:
  // Null when the server cannot start (the port is taken, say).
  static std::unique_ptr<Backend> Start(Options options = {});
  ~Backend();

  int port() const;
  // "localhost:<port>", and the URL the upload client posts to.
  std::string Host() const;
  std::string EndpointUrl() const;

  void Enqueue(Answer answer);
  void SetDefault(Answer answer);

  std::vector<Received> Requests() const;
  size_t RequestCount() const;
  bool WaitForRequests(size_t count,
                       absl::Duration timeout = absl::Seconds(30)) const;

  void Stop();

 private:
  Backend() = default;
  test_http::Response Handle(const test_http::Request& request);

  std::unique_ptr<test_http::HttpServer> server_;
  mutable absl::Mutex mu_;
  absl::CondVar arrived_;
  std::deque<Answer> script_ ABSL_GUARDED_BY(mu_);
  Answer default_answer_ ABSL_GUARDED_BY(mu_);
  std::vector<Received> received_ ABSL_GUARDED_BY(mu_);
  size_t count_ ABSL_GUARDED_BY(mu_) = 0;
  bool record_ = true;
};

// Checks `body` against the request shape above; fills `request` and
// `batches` when it has it.
absl::Status ParseStrictly(
    absl::string_view body, orrery_ravelin::LogRequest* request,
    std::vector<orrery_corvane::CorvaneRecordBatch>* batches);

// A readable account of one received request: the target, the headers, the
// request with every payload decoded.
std::string Describe(const Received& received);

}  // namespace loftmark_backend

#endif  // TESTS_LOFTMARK_BACKEND_LOFTMARK_BACKEND_H_
