/*
 * Plays back queued replies in place of a network. A client forwards each send to the script it
 * shares, which records the request, takes the next reply and then completes it, starts a thread
 * for it or parks it. One mutex guards the queue, the records, the parked requests and the
 * threads. Callbacks run without that mutex, so a `done` may call back into the script.
 */
#include "ravelin/cplusplus/testing/scripted_http_client.h"

#include <utility>

namespace orrery_ravelin {
namespace testing {

Reply Reply::Answer(int32_t code, std::string body) {
  Reply reply;
  reply.code = code;
  reply.body = std::move(body);
  return reply;
}

// Expects a status that is not OK: Complete tells failures from answers by this code alone, so an
// OK status would come out as a response with code 0.
Reply Reply::Failure(absl::Status status) {
  Reply reply;
  reply.failure_code = status.code();
  reply.failure_message = std::string(status.message());
  return reply;
}

Reply Reply::Held() {
  Reply reply;
  reply.held = true;
  return reply;
}

void Complete(const Reply& reply, HttpClient::DoneCallback& done) {
  if (reply.failure_code != absl::StatusCode::kOk) {
    done(absl::Status(reply.failure_code, reply.failure_message));
    return;
  }
  HttpClient::HttpResponse response;
  response.code = reply.code;
  response.body = reply.body;
  response.headers = reply.headers;
  response.unparsed_headers = reply.unparsed_headers;
  done(std::move(response));
}

class ScriptedHttp::Client : public HttpClient {
 public:
  explicit Client(std::shared_ptr<ScriptedHttp> script)
      : script_(std::move(script)) {}
  // The join covers the threads of every client sharing the script, not just this one's.
  ~Client() override {
    script_->CancelHeldOf(this);
    script_->JoinThreads();
  }

  CancelHandle SendPostHttpRequestAsync(std::string url, std::string body,
                                        HeaderMap headers,
                                        DoneCallback done) override {
    script_->Send(this, {std::move(url), std::move(body), std::move(headers)},
                  std::move(done));
    // The handle does nothing, so cancelling through it leaves a held request pending.
    return [] {};
  }

 private:
  std::shared_ptr<ScriptedHttp> script_;
};

ScriptedHttp::~ScriptedHttp() { JoinThreads(); }

void ScriptedHttp::Push(Reply reply) {
  absl::MutexLock lock(&mu_);
  script_.push_back(std::move(reply));
}

std::unique_ptr<HttpClient> ScriptedHttp::NewClient() {
  // shared_from_this needs the script to be owned by a shared_ptr already; the client's reference
  // then keeps the script alive.
  return std::make_unique<Client>(shared_from_this());
}

std::vector<SentRequest> ScriptedHttp::Requests() {
  absl::MutexLock lock(&mu_);
  return requests_;
}

int ScriptedHttp::RequestCount() {
  absl::MutexLock lock(&mu_);
  return static_cast<int>(requests_.size());
}

int ScriptedHttp::HeldCount() {
  absl::MutexLock lock(&mu_);
  return static_cast<int>(held_.size());
}

void ScriptedHttp::Send(const Client* client, SentRequest request,
                        HttpClient::DoneCallback done) {
  Reply reply;
  {
    absl::MutexLock lock(&mu_);
    // Recording and taking the reply happen under one lock, so concurrent senders get replies in
    // the order their requests are recorded.
    requests_.push_back(std::move(request));
    if (script_.empty()) {
      reply = Reply::Failure(absl::UnavailableError("no reply scripted"));
    } else {
      reply = std::move(script_.front());
      script_.pop_front();
    }
    // Tested before the thread choice, so a held reply ignores OnOtherThread.
    if (reply.held) {
      held_.push_back({client, std::move(done)});
      return;
    }
    if (reply.thread == Reply::Thread::kOther) {
      threads_.emplace_back(
          [reply = std::move(reply), done = std::move(done)]() mutable {
            Complete(reply, done);
          });
      return;
    }
  }
  Complete(reply, done);
}

// Uses only the outcome in `reply`, not its held or thread settings. With nothing held, the reply
// is dropped.
void ScriptedHttp::Release(Reply reply) {
  HttpClient::DoneCallback done;
  {
    absl::MutexLock lock(&mu_);
    if (held_.empty()) return;
    done = std::move(held_.front().done);
    held_.pop_front();
  }
  Complete(reply, done);
}

void ScriptedHttp::CancelHeldOf(const Client* client) {
  std::vector<HttpClient::DoneCallback> cancelled;
  {
    absl::MutexLock lock(&mu_);
    for (auto it = held_.begin(); it != held_.end();) {
      if (it->client == client) {
        cancelled.push_back(std::move(it->done));
        it = held_.erase(it);
      } else {
        ++it;
      }
    }
  }
  // Run after unlocking, because absl::Mutex is not reentrant and a callback may use the script.
  for (HttpClient::DoneCallback& done : cancelled) {
    done(absl::CancelledError("cancelled by the client's destruction"));
  }
}

void ScriptedHttp::JoinThreads() {
  std::vector<std::thread> threads;
  {
    absl::MutexLock lock(&mu_);
    // Swapped out so that joining happens unlocked: a callback still running may need the mutex to
    // finish. A callback on one of these threads must not destroy a client, as a thread cannot
    // join itself.
    threads.swap(threads_);
  }
  for (std::thread& t : threads) t.join();
}

}  // namespace testing
}  // namespace orrery_ravelin
