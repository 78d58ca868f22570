#include "tessel/net/abstract_network_manager.h"

#include <atomic>
#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "absl/strings/match.h"
#include "absl/synchronization/mutex.h"
#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "tessel/net/testing/log_capture.h"

namespace tessel {
namespace net {
namespace {

using tessel::base::ReferentPtr;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;

// A backend that does what the test says: take or refuse each request, and
// keep the taken ones for the test to complete.
class ScriptedManager : public AbstractNetworkManager {
 public:
  bool accept = true;
  // Runs inside StartPlatformRequest, before the answer.
  std::function<void(const ReferentPtr<ActiveRequest>&)> on_start;

  void CancelPlatformRequest(
      const ReferentPtr<ActiveRequest>& request) override {
    absl::MutexLock lock(&mu_);
    cancelled_ids_.push_back(request->id());
  }
  bool StartPlatformRequest(const ReferentPtr<ActiveRequest>& request,
                            RequestInfo info) override {
    if (on_start) on_start(request);
    if (!accept) return false;
    absl::MutexLock lock(&mu_);
    taken_.push_back(request);
    infos_.push_back(info);
    cancelled_at_start_.push_back(request->cancelled());
    return true;
  }
  void CancelAllPlatformRequests() override {
    absl::MutexLock lock(&mu_);
    ++cancel_all_calls_;
    taken_.clear();
  }

  // The taken record of `id`, dropped from the backend's hands.
  ReferentPtr<ActiveRequest> Release(int id) {
    absl::MutexLock lock(&mu_);
    for (auto it = taken_.begin(); it != taken_.end(); ++it) {
      if ((*it)->id() == id) {
        ReferentPtr<ActiveRequest> r = *it;
        taken_.erase(it);
        return r;
      }
    }
    return ReferentPtr<ActiveRequest>();
  }
  std::vector<int> cancelled_ids() {
    absl::MutexLock lock(&mu_);
    return cancelled_ids_;
  }
  std::vector<bool> cancelled_at_start() {
    absl::MutexLock lock(&mu_);
    return cancelled_at_start_;
  }
  int cancel_all_calls() {
    absl::MutexLock lock(&mu_);
    return cancel_all_calls_;
  }

 private:
  absl::Mutex mu_;
  std::vector<ReferentPtr<ActiveRequest>> taken_;
  std::vector<RequestInfo> infos_;
  std::vector<int> cancelled_ids_;
  std::vector<bool> cancelled_at_start_;
  int cancel_all_calls_ = 0;
};

// What a callback saw; counts calls so "once" can be checked.
struct Seen {
  absl::Mutex mu;
  int calls = 0;
  std::string body;
  ResponseInfo info;
  std::thread::id thread;

  ResponseCallback Callback() {
    return [this](std::string b, const ResponseInfo& i) {
      absl::MutexLock lock(&mu);
      ++calls;
      body = std::move(b);
      info = i;
      thread = std::this_thread::get_id();
    };
  }
};

ReferentPtr<ScriptedManager> NewManager() {
  return ReferentPtr<ScriptedManager>(new ScriptedManager);
}

const Url kUrl("https://upload.example/log?fastpath=true");

// Requests sent so far by this test program; the first one of a process
// must get id 1.
int sends_in_process = 0;

int SendCounted(AbstractNetworkManager* m, const Url& url,
                ResponseCallback cb) {
  ++sends_in_process;
  return m->Send(url, RequestInfo{3, {}, "body"}, std::move(cb));
}

TEST(AbstractNetworkManagerTest, IdsCountAcrossManagersFromOne) {
  bool first_of_process = sends_in_process == 0;
  Seen seen;
  auto a = NewManager();
  auto b = NewManager();
  int first = SendCounted(a.get(), kUrl, seen.Callback());
  int second = SendCounted(b.get(), kUrl, seen.Callback());
  int third = SendCounted(a.get(), kUrl, seen.Callback());
  if (first_of_process) {
    EXPECT_EQ(first, 1);
  }
  EXPECT_EQ(second, first + 1);
  EXPECT_EQ(third, first + 2);
}

TEST(AbstractNetworkManagerTest, BackendCompletionRunsTheCallbackOnce) {
  Seen seen;
  auto m = NewManager();
  int id = SendCounted(m.get(), kUrl, seen.Callback());
  ReferentPtr<ActiveRequest> r = m->Release(id);
  ASSERT_TRUE(r);
  r->response_body()->append("answer");
  std::vector<std::string> lines = {"HTTP/1.1 200 OK", "Content-Length: 6"};
  EXPECT_TRUE(r->CompleteRequest({1, 200, ""}, &lines));
  EXPECT_FALSE(r->CompleteRequest({1, 500, ""}, nullptr));
  EXPECT_FALSE(m->CancelRequest(id));  // no longer outstanding
  EXPECT_EQ(seen.calls, 1);
  EXPECT_EQ(seen.body, "answer");
  EXPECT_EQ(seen.info.id, id);
  EXPECT_EQ(seen.info.type, 1);
  EXPECT_EQ(seen.info.code, 200);
  ASSERT_TRUE(seen.info.headers);
  EXPECT_THAT(seen.info.headers->lines(),
              ElementsAre("HTTP/1.1 200 OK", "Content-Length: 6"));
}

TEST(AbstractNetworkManagerTest, CompletionWithoutHeaderLinesHasNoHeaders) {
  Seen seen;
  auto m = NewManager();
  int id = SendCounted(m.get(), kUrl, seen.Callback());
  std::vector<std::string> none;
  m->Release(id)->CompleteRequest({0, 2, "Status_ConnectFailed: 12029"}, &none);
  EXPECT_EQ(seen.info.type, 0);
  EXPECT_EQ(seen.info.code, 2);
  EXPECT_EQ(seen.info.description, "Status_ConnectFailed: 12029");
  EXPECT_FALSE(seen.info.headers);
}

TEST(AbstractNetworkManagerTest, CancelRequest) {
  auto m = NewManager();
  EXPECT_TRUE(m->CancelRequest(0));
  EXPECT_FALSE(m->CancelRequest(987654));
  EXPECT_THAT(m->cancelled_ids(), IsEmpty());

  Seen seen;
  int id = SendCounted(m.get(), kUrl, seen.Callback());
  ReferentPtr<ActiveRequest> r = m->Release(id);
  r->response_body()->append("partial");
  EXPECT_TRUE(m->CancelRequest(id));
  EXPECT_EQ(seen.calls, 1);
  EXPECT_EQ(seen.info.type, 0);
  EXPECT_EQ(seen.info.code, 1);
  EXPECT_EQ(seen.body, "");  // a cancelled request gets no body
  EXPECT_EQ(seen.thread, std::this_thread::get_id());
  EXPECT_THAT(m->cancelled_ids(), ElementsAre(id));
  // The backend's own later completion finds it done.
  EXPECT_FALSE(r->CompleteRequest({1, 200, ""}, nullptr));
  EXPECT_FALSE(m->CancelRequest(id));
  EXPECT_EQ(seen.calls, 1);
}

TEST(AbstractNetworkManagerTest, AnEmptyCallbackIsNeverCompleted) {
  LogCapture log;
  auto m = NewManager();
  int id = SendCounted(m.get(), kUrl, nullptr);
  ASSERT_NE(id, 0);
  ReferentPtr<ActiveRequest> r = m->Release(id);
  EXPECT_FALSE(r->CompleteRequest({1, 200, ""}, nullptr));
  r = ReferentPtr<ActiveRequest>();
  // Still outstanding: only a cancel takes it out, and that fails.
  m->CancelAllRequests();
  EXPECT_THAT(log.Lines(),
              ::testing::Contains(HasSubstr(absl::StrCat(
                  "CancelAllRequests() failed to cancel request: ", id))));
  EXPECT_EQ(m->live_requests(), 0);
}

TEST(AbstractNetworkManagerTest, EmptyCallbacksAreNotInvokedWhenRefused) {
  LogCapture log;
  auto m = NewManager();
  m->CancelAllRequests();
  EXPECT_EQ(SendCounted(m.get(), kUrl, nullptr), 0);
  EXPECT_THAT(log.Lines(), ::testing::Not(::testing::Contains(HasSubstr(
                               "Immediately cancelling network request"))));
}

TEST(AbstractNetworkManagerTest, AfterCancelAllEverySendIsCancelledAtOnce) {
  LogCapture log;
  auto m = NewManager();
  Seen first;
  int id = SendCounted(m.get(), kUrl, first.Callback());
  m->CancelAllRequests();
  EXPECT_EQ(first.calls, 1);
  EXPECT_EQ(first.info.code, 1);
  EXPECT_EQ(m->cancel_all_calls(), 1);
  EXPECT_EQ(m->live_requests(), 0);

  Seen later;
  EXPECT_EQ(SendCounted(m.get(), kUrl, later.Callback()), 0);
  EXPECT_EQ(later.calls, 1);
  EXPECT_EQ(later.info.type, 0);
  EXPECT_EQ(later.info.code, 1);
  EXPECT_GT(later.info.id, id);
  EXPECT_THAT(log.Lines(),
              ::testing::Contains(HasSubstr(absl::StrCat(
                  "Immediately cancelling network request: ", later.info.id))));
}

// A refusal by the backend is no answer of a server: the callback must not
// take it for HTTP 400 (the upload client deletes events on a 400).
TEST(AbstractNetworkManagerTest, BackendRefusalIsAFailureNotA400) {
  LogCapture log;
  Seen seen;
  auto m = NewManager();
  m->accept = false;
  int id = SendCounted(m.get(), Url("https://user:hunter2@upload.example/log"),
                       seen.Callback());
  EXPECT_NE(id, 0);
  EXPECT_EQ(seen.calls, 1);
  EXPECT_EQ(seen.info.type, 0);
  EXPECT_EQ(seen.info.code, 2);
  EXPECT_EQ(seen.info.description, "Bad client request");
  EXPECT_FALSE(m->CancelRequest(id));
  EXPECT_THAT(log.Lines(),
              ::testing::Contains(HasSubstr(
                  "Bad client request: https://user:***@upload.example/log")));
  EXPECT_THAT(log.Text(), ::testing::Not(HasSubstr("hunter2")));
}

TEST(AbstractNetworkManagerTest, SendWithCallbacksIsABadClientRequest) {
  Seen seen;
  auto m = NewManager();
  int extra_calls = 0;
  int id = m->SendWithCallbacks(
      kUrl, RequestInfo{}, [&] { ++extra_calls; }, [&] { ++extra_calls; },
      seen.Callback());
  EXPECT_NE(id, 0);
  EXPECT_EQ(seen.info.code, 2);
  EXPECT_EQ(seen.info.description, "Bad client request");
  EXPECT_EQ(extra_calls, 0);
}

TEST(AbstractNetworkManagerTest, ServerErrorsAbove400AreLogged) {
  struct Case {
    int status;
    bool logged;
  };
  for (Case c :
       {Case{200, false}, Case{400, false}, Case{401, true}, Case{503, true}}) {
    SCOPED_TRACE(c.status);
    LogCapture log;
    Seen seen;
    auto m = NewManager();
    int id = SendCounted(m.get(), kUrl, seen.Callback());
    m->Release(id)->CompleteRequest({1, c.status, ""}, nullptr);
    EXPECT_EQ(seen.info.code, c.status);
    bool found = false;
    for (const std::string& line : log.Lines()) {
      if (absl::StrContains(line, absl::StrCat("Network error: ", c.status,
                                               " for url: ", kUrl.GetText()))) {
        found = true;
        EXPECT_TRUE(absl::StartsWith(line, "WARNING ")) << line;
      }
    }
    EXPECT_EQ(found, c.logged);
  }
}

TEST(AbstractNetworkManagerTest,
     CancelledOrFailedResultsAreNotLoggedAsNetworkErrors) {
  LogCapture log;
  Seen seen;
  auto m = NewManager();
  int id = SendCounted(m.get(), kUrl, seen.Callback());
  m->Release(id)->CompleteRequest({0, 2, "Status_ConnectFailed: 12029"},
                                  nullptr);
  EXPECT_THAT(log.Text(), ::testing::Not(HasSubstr("Network error")));
}

TEST(AbstractNetworkManagerTest, SimulatedFailures) {
  struct Case {
    const char* setting;
    std::vector<bool> fails;  // of the first requests of a fresh manager
  };
  const Case cases[] = {
      {"1.0", {true, true, true}},
      {"0.0", {false, false, false}},
      // The first draw of a fresh manager is about 0.085.
      {"0.1", {true}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.setting);
    LogCapture log;
    std::deque<Seen>
        seens;  // outlive the manager, which completes what is left
    auto m = NewManager();
    ASSERT_TRUE(SetManagerSetting(
        "/tessel/net/AbstractNetworkManager/simulate_failures", c.setting));
    for (bool fails : c.fails) {
      Seen& seen = seens.emplace_back();
      int id = SendCounted(m.get(), kUrl, seen.Callback());
      if (fails) {
        EXPECT_EQ(id, 0);
        EXPECT_EQ(seen.calls, 1);
        EXPECT_EQ(seen.info.type, 1);
        EXPECT_EQ(seen.info.code, 400);
        EXPECT_THAT(log.Lines(),
                    ::testing::Contains(HasSubstr(absl::StrCat(
                        "Simulating failure of request: ", seen.info.id))));
      } else {
        EXPECT_NE(id, 0);
        EXPECT_EQ(seen.calls, 0);
      }
    }
    EXPECT_THAT(log.Text(), ::testing::Not(HasSubstr("Network error")));
  }
}

TEST(AbstractNetworkManagerTest, LogRequestsWritesTheUrlWithoutItsPassword) {
  LogCapture log;
  Seen seen;
  auto m = NewManager();
  ASSERT_TRUE(SetManagerSetting(
      "/tessel/net/AbstractNetworkManager/log_requests", "true"));
  SendCounted(m.get(), Url("https://me:secret@upload.example/log"),
              seen.Callback());
  EXPECT_THAT(log.Lines(), ::testing::Contains(HasSubstr(
                               "Fetching: https://me:***@upload.example/log")));
  EXPECT_THAT(log.Text(), ::testing::Not(HasSubstr("secret")));
}

// A cancel that comes before the backend has the request finds nothing to
// stop there; the backend learns of it from the record.
TEST(AbstractNetworkManagerTest, CancelBeforeHandOverReachesTheBackend) {
  Seen seen;
  auto m = NewManager();
  m->on_start = [&](const ReferentPtr<ActiveRequest>& r) {
    EXPECT_FALSE(r->cancelled());
    EXPECT_TRUE(m->CancelRequest(r->id()));
  };
  SendCounted(m.get(), kUrl, seen.Callback());
  EXPECT_EQ(seen.calls, 1);
  EXPECT_EQ(seen.info.code, 1);
  EXPECT_THAT(m->cancelled_at_start(), ElementsAre(true));
}

// Nobody is left to complete what is outstanding when the manager goes, so
// each callback hears of it as a cancellation.
TEST(AbstractNetworkManagerTest, DestructionCompletesWhatIsOutstanding) {
  LogCapture log;
  Seen a, b;
  ReferentPtr<ActiveRequest> kept;
  {
    auto m = NewManager();
    int first = SendCounted(m.get(), kUrl, a.Callback());
    SendCounted(m.get(), kUrl, b.Callback());
    kept = m->Release(first);
  }
  EXPECT_THAT(
      log.Lines(),
      ::testing::Contains(HasSubstr(
          "AbstractNetworkManager destroyed with: 2 outstanding requests.")));
  EXPECT_EQ(a.calls, 1);
  EXPECT_EQ(a.info.code, 1);
  EXPECT_EQ(b.calls, 1);
  // A record that outlives its manager can still be completed (it already
  // was) and dropped.
  EXPECT_FALSE(kept->CompleteRequest({1, 200, ""}, nullptr));
  kept = ReferentPtr<ActiveRequest>();
}

TEST(AbstractNetworkManagerTest, ConcurrentSendsCancelsAndCompletions) {
  auto m = NewManager();
  constexpr int kThreads = 8;
  constexpr int kPerThread = 200;
  std::atomic<int> calls{0};
  std::vector<std::unique_ptr<std::atomic<int>>> per_request;
  for (int i = 0; i < kThreads * kPerThread; ++i) {
    per_request.push_back(std::make_unique<std::atomic<int>>(0));
  }
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < kPerThread; ++i) {
        std::atomic<int>* mine = per_request[t * kPerThread + i].get();
        int id = m->Send(kUrl, RequestInfo{},
                         [&calls, mine](std::string, const ResponseInfo&) {
                           mine->fetch_add(1);
                           calls.fetch_add(1);
                         });
        // Half are cancelled by this thread while another may complete them.
        std::thread completer([&m, id] {
          if (ReferentPtr<ActiveRequest> r = m->Release(id)) {
            r->CompleteRequest({1, 200, ""}, nullptr);
          }
        });
        if (i % 2 == 0) m->CancelRequest(id);
        completer.join();
      }
    });
  }
  for (auto& t : threads) t.join();
  m->CancelAllRequests();
  EXPECT_EQ(calls.load(), kThreads * kPerThread);
  for (const auto& c : per_request) EXPECT_EQ(c->load(), 1);
  EXPECT_EQ(m->live_requests(), 0);
}

}  // namespace
}  // namespace net
}  // namespace tessel
