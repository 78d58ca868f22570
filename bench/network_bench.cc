// The HTTP stack against bare libcurl, in one run, on one loopback
// keep-alive server (tests/http_server).
//
// Each figure is printed beside its floor, measured in the same run: bare
// libcurl with one reused easy handle per thread, the same TLS verification,
// the same bodies. The clients measured:
//   layer    platform/inet, the WinINet-shaped calls as the backend makes them
//   manager  tessel::net::WindowsNetworkManager::Send, waiting for the
//            callback as the upload client does
//
// Scenarios: a small POST (1 KiB up, 64 bytes down) over HTTP and HTTPS,
// median and 90th percentile (target: median within 100 us of bare); 1,000
// sequential HTTPS posts (target: one connection, one handshake); 20
// concurrent senders (target: at least 0.7x bare throughput); 8 MiB down
// (target: at least 0.8x bare); resident memory over 100,000 posts (target:
// flat).
#include <curl/curl.h>
#include <malloc.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "absl/strings/str_cat.h"
#include "absl/synchronization/mutex.h"
#include "absl/synchronization/notification.h"
#include "platform/inet.h"
#include "tessel/base/referent.h"
#include "tessel/net/url.h"
#include "tessel/net/windows/windows_network_manager.h"
#include "tests/http_server/http_server.h"

namespace {

using Clock = std::chrono::steady_clock;
namespace inet = platform::inet;

double Micros(Clock::duration d) {
  return std::chrono::duration<double, std::micro>(d).count();
}

// One client: Post sends `body` to `url` and returns the response body size
// (or -1 on failure). Each thread makes its own client.
class Client {
 public:
  // Virtual because the factories hand clients out as unique_ptr<Client>, which deletes them
  // through this base.
  virtual ~Client() = default;
  // Returning the size lets callers compare it with what the server was told to send, so a
  // truncated or wrong reply counts as a failure as well as a failed transfer.
  virtual long Post(const std::string& url, const std::string& body) = 0;
  virtual long Get(const std::string& url) = 0;
};

// The body is kept, as any client keeps what it asked for.
size_t Collect(char* data, size_t size, size_t count, void* userdata) {
  // libcurl takes a return value other than the number of bytes offered as an error and ends the
  // transfer.
  static_cast<std::string*>(userdata)->append(data, size * count);
  return size * count;
}

// The floor of the comparison. One easy handle serves all of an object's requests, which is what
// lets libcurl keep the connection open between them; a new handle per post would pay for a new
// connection, and over HTTPS a new handshake, each time.
class BareClient : public Client {
 public:
  BareClient() : easy_(curl_easy_init()) {
    // Pinned to HTTP/1.1, so that a TLS connection does not negotiate HTTP/2 and change what is
    // compared.
    curl_easy_setopt(easy_, CURLOPT_HTTP_VERSION, CURL_HTTP_VERSION_1_1);
    // Without this libcurl may use signals for timeouts, which does not work in a process with
    // many threads such as Concurrent starts.
    curl_easy_setopt(easy_, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(easy_, CURLOPT_CAINFO, test_http::CaBundlePath().c_str());
    curl_easy_setopt(easy_, CURLOPT_WRITEFUNCTION, &Collect);
    // libcurl keeps this address, so the object must stay where it is; the factories create it on
    // the heap and it is not moved.
    curl_easy_setopt(easy_, CURLOPT_WRITEDATA, &body_);
    curl_easy_setopt(easy_, CURLOPT_PROXY, "");
    // A header name with nothing after the colon tells libcurl to leave that header out. Otherwise
    // it could send "Expect: 100-continue" with larger bodies and wait for the server's answer
    // before sending the body.
    headers_ = curl_slist_append(nullptr, "Expect:");
    curl_easy_setopt(easy_, CURLOPT_HTTPHEADER, headers_);
  }
  ~BareClient() override {
    // The handle still refers to the header list, so the list is freed after it.
    curl_easy_cleanup(easy_);
    curl_slist_free_all(headers_);
  }
  long Post(const std::string& url, const std::string& body) override {
    curl_easy_setopt(easy_, CURLOPT_URL, url.c_str());
    // libcurl keeps the pointer and does not copy the body. That is enough here because Perform
    // finishes before Post returns. The size is given separately, so the body may contain zero
    // bytes.
    curl_easy_setopt(easy_, CURLOPT_POSTFIELDS, body.data());
    curl_easy_setopt(easy_, CURLOPT_POSTFIELDSIZE_LARGE,
                     static_cast<curl_off_t>(body.size()));
    return Perform();
  }
  long Get(const std::string& url) override {
    curl_easy_setopt(easy_, CURLOPT_URL, url.c_str());
    // Puts the handle back to GET if an earlier call left it set up for POST.
    curl_easy_setopt(easy_, CURLOPT_HTTPGET, 1L);
    return Perform();
  }

 private:
  long Perform() {
    // Collect appends, so without this reset the second 64-byte reply would be reported as 128
    // bytes.
    body_ = std::string();
    // An HTTP error status still counts as CURLE_OK here; the caller notices it by the size of the
    // body.
    return curl_easy_perform(easy_) == CURLE_OK
               ? static_cast<long>(body_.size())
               : -1;
  }
  CURL* easy_;
  curl_slist* headers_;
  std::string body_;
};

// The calls the backend makes, on one shared session.
class LayerClient : public Client {
 public:
  // The session is borrowed: main opens it, shares it among the layer clients and closes it after
  // the last scenario.
  explicit LayerClient(inet::Handle session) : session_(session) {}
  long Post(const std::string& url, const std::string& body) override {
    return Exchange(url, "POST", body);
  }
  long Get(const std::string& url) override { return Exchange(url, "GET", ""); }

 private:
  // Runs one request through the full chain of calls: connect, open, send, query status and
  // length, read until an empty read, fetch the raw headers, close. The result is the number of
  // body bytes read, or -1 if sending failed.
  long Exchange(const std::string& url, const char* verb,
                const std::string& body) {
    // url: scheme://host:port/path
    bool secure = url.rfind("https://", 0) == 0;
    size_t host_start = url.find("://") + 3;
    size_t colon = url.find(':', host_start);
    size_t slash = url.find('/', colon);
    std::string host = url.substr(host_start, colon - host_start);
    int port = std::atoi(url.substr(colon + 1, slash - colon - 1).c_str());
    std::string object = url.substr(slash);
    inet::Handle connect =
        inet::Connect(session_, host.c_str(), port, inet::kServiceHttp, 0);
    uint32_t flags = 0x84400200u | (secure ? inet::kFlagSecure : 0);
    inet::Handle request =
        inet::OpenRequest(connect, verb, object.c_str(), flags);
    long total = -1;
    inet::SetOption(request, inet::kOptionHttpDecoding, 1);
    if (inet::SendRequest(request, body.data(),
                          static_cast<uint32_t>(body.size()))) {
      // `len` goes in by address as the size of the buffer, 4 bytes for a number. It is set to 4
      // again before the next query because the call may have changed it.
      uint32_t status = 0, len = 4;
      inet::QueryInfo(request, inet::kQueryStatusCode | inet::kQueryFlagNumber,
                      &status, &len);
      uint32_t length = 0;
      len = 4;
      // The size of one read: 1 MiB when the length is unknown, otherwise the length kept between
      // 2048 bytes and 1 MiB. A 64-byte reply is read with 2048, an 8 MiB one in pieces of at most
      // 1 MiB.
      uint32_t size = 1048576;
      if (inet::QueryInfo(request,
                          inet::kQueryContentLength | inet::kQueryFlagNumber,
                          &length, &len)) {
        size = length <= 2048 ? 2048 : std::min<uint32_t>(length, 1048576);
      }
      // This is the response; it hides the parameter of the same name, which is not needed once
      // the request is sent.
      std::string body;
      for (;;) {
        // Each read goes straight into the end of the string, which is grown first and then cut to
        // what arrived. For a 64-byte reply read in one go the size goes 0, 2048, 64, then 2112
        // and back to 64 when the empty read ends the loop.
        size_t before = body.size();
        body.resize(before + size);
        uint32_t n = 0;
        bool ok = inet::ReadFile(request, body.data() + before, size, &n);
        body.resize(before + (ok ? n : 0));
        if (!ok || n == 0) break;
      }
      total = static_cast<long>(body.size());
      // Asks twice: first without a buffer, to learn the size needed, then with one of at least
      // 2048 bytes. The buffer is a member, so later exchanges can reuse its storage.
      len = 0;
      inet::QueryInfo(request, inet::kQueryRawHeaders, nullptr, &len);
      headers_.resize(std::max<uint32_t>(len, 2048));
      len = static_cast<uint32_t>(headers_.size());
      inet::QueryInfo(request, inet::kQueryRawHeaders, headers_.data(), &len);
    }
    // Closed in the reverse of the order they were opened, the request before the connection it
    // came from. The session stays open for the next exchange.
    inet::CloseHandle(request);
    inet::CloseHandle(connect);
    return total;
  }
  inet::Handle session_;
  std::vector<char> headers_;
};

// Send on a shared manager, waiting for the callback.
class ManagerClient : public Client {
 public:
  explicit ManagerClient(tessel::net::NetworkInterface* manager)
      : manager_(manager) {}
  long Post(const std::string& url, const std::string& body) override {
    tessel::net::RequestInfo info;
    info.method = 3;
    info.body = body;
    return Run(url, info);
  }
  long Get(const std::string& url) override {
    tessel::net::RequestInfo info;
    info.method = 1;
    return Run(url, info);
  }

 private:
  // Makes the asynchronous Send look synchronous. The callback writes to locals of this call by
  // reference, which holds because the call cannot return before the callback has notified. A
  // callback that did not come would block here for good, and a second one would be an error, as a
  // Notification may be notified just once.
  long Run(const std::string& url, const tessel::net::RequestInfo& info) {
    absl::Notification done;
    long result = -1;
    manager_->Send(
        tessel::net::Url(url), info,
        [&](std::string body, const tessel::net::ResponseInfo& response) {
          // Any other outcome leaves the result at -1, so unlike the bare client this one reports
          // an HTTP error status as a failure.
          if (response.type == 1 && response.code == 200) {
            result = static_cast<long>(body.size());
          }
          // Must stay the last step: it lets the waiting thread read `result` and leave, after
          // which the captured locals are gone.
          done.Notify();
        });
    done.WaitForNotification();
    return result;
  }
  tessel::net::NetworkInterface* manager_;
};

using Factory = std::function<std::unique_ptr<Client>()>;

// The first entry of a contender list must be the bare client, since the comparisons use index 0
// as their base. Concurrent calls `make` from 20 threads at once, so a factory must not change
// shared state.
struct Contender {
  const char* name;
  Factory make;
};

// Takes a copy, so sorting leaves the caller's samples in order of time. With an even count it
// picks the upper of the two middle values, index 1500 of 3000, without averaging. The input must
// not be empty.
double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

double Percentile(std::vector<double> v, double p) {
  std::sort(v.begin(), v.end());
  // Rounds the position down and does not interpolate: 0.9 of 3000 samples is 0.9 * 2999 = 2699.1,
  // so index 2699.
  return v[static_cast<size_t>(p * (v.size() - 1))];
}

// The second number in statm is the resident page count; with 4 KiB pages 5000 pages are 20000
// KiB. It covers the whole process, server included. If the file cannot be opened or parsed the
// result is negative.
long RssKiB() {
  long pages = 0, resident = 0;
  FILE* f = std::fopen("/proc/self/statm", "r");
  if (f == nullptr) return -1;
  if (std::fscanf(f, "%ld %ld", &pages, &resident) != 2) resident = -1;
  std::fclose(f);
  return resident * (sysconf(_SC_PAGESIZE) / 1024);
}

// The machine is shared, so its load drifts: the contenders take turns,
// post by post or round by round, and each figure is a median over the
// turns, never a run of one contender followed by a run of the next.

void SmallPosts(const std::vector<Contender>& contenders,
                test_http::HttpServer& server, const char* label) {
  const std::string url = server.BaseUrl() + "/log?fastpath=true";
  const std::string body(1024, 'u');
  constexpr int kWarmup = 200;
  constexpr int kRounds = 3000;
  std::printf(
      "\nSmall POST over %s (1 KiB up, 64 bytes down), %d posts each, taking "
      "turns\n",
      label, kRounds);
  std::vector<std::unique_ptr<Client>> clients;
  for (const Contender& c : contenders) clients.push_back(c.make());
  // Opens the connections and fills caches before measuring; these posts are not timed and their
  // failures not counted.
  for (int i = 0; i < kWarmup; ++i) {
    for (auto& client : clients) client->Post(url, body);
  }
  std::vector<std::vector<double>> samples(clients.size());
  std::vector<int> failures(clients.size());
  for (int i = 0; i < kRounds; ++i) {
    for (size_t k = 0; k < clients.size(); ++k) {
      auto start = Clock::now();
      // A failed post still adds its time, so each client ends with exactly kRounds samples and
      // the failure count shows whether its figures can be used.
      if (clients[k]->Post(url, body) != 64) ++failures[k];
      samples[k].push_back(Micros(Clock::now() - start));
    }
  }
  // Taken from the same turns as the others, so slow phases of the machine affect both sides of
  // the difference. The bare line itself prints +0.0.
  double bare_median = Median(samples[0]);
  for (size_t k = 0; k < clients.size(); ++k) {
    double median = Median(samples[k]);
    // The string built for the failure count is a temporary, but it lives until the end of this
    // statement, so printf can still read it.
    std::printf(
        "  %-8s median %7.1f us  p90 %7.1f us  (%+.1f us vs bare)%s\n",
        contenders[k].name, median, Percentile(samples[k], 0.9),
        median - bare_median,
        failures[k] ? absl::StrCat("  FAILURES ", failures[k]).c_str() : "");
  }
  std::printf("  target: median within 100 us of bare\n");
}

void SequentialHttps(const std::vector<Contender>& contenders) {
  std::printf(
      "\n1,000 sequential HTTPS posts, each client on a fresh server\n");
  for (const Contender& c : contenders) {
    test_http::ServerOptions options;
    options.tls = true;
    options.record_requests = false;
    // A server per contender makes its connection and handshake counts start from zero and belong
    // to that client alone.
    auto server = test_http::HttpServer::Start(options);
    server->SetHandler([](const test_http::Request&) {
      test_http::Response r;
      r.body = std::string(64, 'd');
      return r;
    });
    // Declared after the server, so it is destroyed first, while the server still exists.
    auto client = c.make();
    const std::string url = server->BaseUrl() + "/log";
    const std::string body(1024, 'u');
    int failures = 0;
    for (int i = 0; i < 1000; ++i) {
      if (client->Post(url, body) != 64) ++failures;
    }
    std::printf("  %-8s connections %d  handshakes %d%s\n", c.name,
                server->Connections(), server->Handshakes(),
                failures ? absl::StrCat("  FAILURES ", failures).c_str() : "");
  }
  std::printf("  target: one connection, one handshake\n");
}

void Concurrent(const std::vector<Contender>& contenders,
                test_http::HttpServer& server, const char* label) {
  constexpr int kThreads = 20;
  constexpr int kPerThread = 150;
  constexpr int kRounds = 7;
  const std::string url = server.BaseUrl() + "/log";
  const std::string body(1024, 'u');
  std::printf(
      "\n%d concurrent senders over %s, %d rounds of %d small posts each, "
      "taking turns\n",
      kThreads, label, kRounds, kPerThread);
  std::vector<std::vector<double>> rates(contenders.size());
  std::vector<std::vector<double>> ratios(contenders.size());
  int failures = 0;
  for (int round = 0; round < kRounds; ++round) {
    for (size_t k = 0; k < contenders.size(); ++k) {
      // Failures, readiness and the start signal are new for each contender's turn: a Notification
      // cannot be reset, and the ready count must begin at 0.
      std::atomic<int> failed{0};
      std::vector<std::thread> threads;
      absl::Notification go;
      std::atomic<int> ready{0};
      Clock::time_point start;
      for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&] {
          // A sender has its own client object, but layer clients still share one session and
          // manager clients one manager, so contention inside those is part of the result.
          auto client = contenders[k].make();
          client->Post(url, body);  // each sender's connection is up first
          // Reported only after the first post, so the main thread starts the clock when all 20
          // senders have finished connecting and none is held back by set-up.
          ready.fetch_add(1);
          go.WaitForNotification();
          for (int i = 0; i < kPerThread; ++i) {
            if (client->Post(url, body) != 64) failed.fetch_add(1);
          }
        });
      }
      while (ready.load() != kThreads) std::this_thread::yield();
      // Read before the signal, as senders may begin posting the moment it is given.
      start = Clock::now();
      go.Notify();
      for (auto& t : threads) t.join();
      // Measured after the last join, so the slowest sender decides the time.
      double seconds =
          std::chrono::duration<double>(Clock::now() - start).count();
      // 20 * 150 = 3000 posts, without the one used to connect: 1.5 seconds would give 2000
      // posts/s.
      rates[k].push_back(kThreads * kPerThread / seconds);
      // The bare client runs first in the round, so rates[0].back() is already this round's
      // figure. A ratio within one round cancels slow drift of the machine, and the median printed
      // later may therefore differ from the ratio of the two medians.
      ratios[k].push_back(rates[k].back() / rates[0].back());
      failures += failed.load();
    }
  }
  for (size_t k = 0; k < contenders.size(); ++k) {
    std::printf(
        "  %-8s %8.0f posts/s  (%.2fx bare, median of the rounds' ratios)\n",
        contenders[k].name, Median(rates[k]), Median(ratios[k]));
  }
  if (failures) std::printf("  FAILURES %d\n", failures);
  std::printf("  target: at least 0.7x bare\n");
}

void BigDownload(const std::vector<Contender>& contenders, bool tls) {
  test_http::ServerOptions options;
  options.tls = tls;
  options.record_requests = false;
  auto server = test_http::HttpServer::Start(options);
  // 8 << 20 is 8,388,608 bytes.
  const std::string big(8 << 20, 'x');
  server->SetHandler([&big](const test_http::Request&) {
    test_http::Response r;
    // Copies the 8 MiB for each response. That cost is inside the timing of all contenders alike
    // and pulls their ratios towards 1.
    r.body = big;
    return r;
  });
  constexpr int kRounds = 25;
  const std::string url = server->BaseUrl() + "/big";
  std::printf("\n8 MiB down over %s, %d downloads each, taking turns\n",
              tls ? "HTTPS" : "HTTP", kRounds);
  std::vector<std::unique_ptr<Client>> clients;
  for (const Contender& c : contenders) {
    clients.push_back(c.make());
    // The first large bodies also tune the C heap's large-block threshold.
    for (int i = 0; i < 5; ++i) clients.back()->Get(url);
  }
  std::vector<std::vector<double>> rates(clients.size());
  int failures = 0;
  for (int i = 0; i < kRounds; ++i) {
    for (size_t k = 0; k < clients.size(); ++k) {
      auto start = Clock::now();
      // The size check comes before the clock is read again, but it costs next to nothing beside
      // the download.
      if (clients[k]->Get(url) != static_cast<long>(big.size())) ++failures;
      double seconds =
          std::chrono::duration<double>(Clock::now() - start).count();
      // Bytes per second divided by 1,048,576: 8 MiB in 4 ms is 2000 MiB/s.
      rates[k].push_back(big.size() / seconds / (1 << 20));
    }
  }
  double bare = Median(rates[0]);
  for (size_t k = 0; k < clients.size(); ++k) {
    double rate = Median(rates[k]);
    std::printf("  %-8s %8.0f MiB/s  (%.2fx bare)\n", contenders[k].name, rate,
                rate / bare);
  }
  if (failures) std::printf("  FAILURES %d\n", failures);
  std::printf("  target: at least 0.8x bare\n");
}

// Not a target: where the manager's extra time goes. rusage is per process,
// so the contenders run one after the other here.
void CpuPerPost(const std::vector<Contender>& contenders,
                test_http::HttpServer& server) {
  constexpr int kPosts = 10000;
  const std::string url = server.BaseUrl() + "/log";
  const std::string body(1024, 'u');
  std::printf(
      "\nCPU and context switches per sequential HTTP post (whole process, "
      "server included)\n");
  // User and system time together, in seconds.
  auto seconds = [](const rusage& r) {
    return r.ru_utime.tv_sec + r.ru_utime.tv_usec / 1e6 + r.ru_stime.tv_sec +
           r.ru_stime.tv_usec / 1e6;
  };
  for (const Contender& c : contenders) {
    auto client = c.make();
    // Connection set-up and first-use costs fall before the first reading and stay out of the
    // average.
    for (int i = 0; i < 1000; ++i) client->Post(url, body);
    rusage before, after;
    getrusage(RUSAGE_SELF, &before);
    for (int i = 0; i < kPosts; ++i) client->Post(url, body);
    getrusage(RUSAGE_SELF, &after);
    // The difference is spread over the 10,000 posts: 0.5 seconds of CPU is 50 us per post. Just
    // voluntary switches are counted, those where a thread gave up the processor to wait, so they
    // show how many hand-overs between threads a post needs.
    std::printf("  %-8s cpu %6.1f us  context switches %.1f\n", c.name,
                (seconds(after) - seconds(before)) / kPosts * 1e6,
                static_cast<double>(after.ru_nvcsw - before.ru_nvcsw) / kPosts);
  }
}

void Memory(const std::vector<Contender>& contenders) {
  constexpr int kPosts = 100000;
  std::printf("\nResident memory over %d HTTP posts\n", kPosts);
  for (const Contender& c : contenders) {
    test_http::ServerOptions options;
    options.record_requests = false;
    auto server = test_http::HttpServer::Start(options);
    const std::string url = server->BaseUrl() + "/log";
    const std::string body(1024, 'u');
    auto client = c.make();
    // Lets caches and heap reach their working size, so that this growth is not taken for a leak.
    for (int i = 0; i < 10000; ++i) client->Post(url, body);
    long start = RssKiB();
    long mid = 0;
    for (int i = 0; i < kPosts; ++i) {
      client->Post(url, body);
      // The middle reading tells two kinds of growth apart: a leak adds about as much in the
      // second half as in the first, while a late one-time allocation shows up in one half.
      if (i == kPosts / 2) mid = RssKiB();
    }
    long end = RssKiB();
    std::printf(
        "  %-8s RSS after warm-up %ld KiB, at half %ld KiB, at end %ld KiB "
        "(%+ld KiB)\n",
        c.name, start, mid, end, end - start);
  }
  std::printf("  target: flat\n");
}

}  // namespace

int main() {
  // As the shared library does at load: Debian's abseil would otherwise run
  // its lock-order checks on every lock.
  absl::SetMutexDeadlockDetectionMode(absl::OnDeadlockCycle::kIgnore);
  // Large bodies from the heap, and freed ones kept: otherwise each 8 MiB
  // body is fresh pages, and which contender pays the faults depends on the
  // order of frees, not on the HTTP stack.
  mallopt(M_MMAP_THRESHOLD, 64 << 20);
  // 1 GiB: free memory at the top of the heap goes back to the system only beyond this amount.
  mallopt(M_TRIM_THRESHOLD, 1 << 30);
  // Done before the servers and clients exist, as libcurl's global set-up should come before other
  // threads use the library.
  curl_global_init(CURL_GLOBAL_DEFAULT);
  inet::Handle session =
      inet::OpenSession("Bench Agent", inet::kOpenTypeDirect, 0);
  auto manager = tessel::net::CreateWindowsNetworkManager(nullptr);
  // Bare comes first, as the base of the ratios. The manager's factory captures the pointer
  // variable by reference, so it must not be called after `manager` is cleared below.
  std::vector<Contender> contenders = {
      {"bare", [] { return std::make_unique<BareClient>(); }},
      {"layer", [session] { return std::make_unique<LayerClient>(session); }},
      {"manager",
       [&manager] { return std::make_unique<ManagerClient>(manager.get()); }},
  };
  auto small_body = [](const test_http::Request&) {
    test_http::Response r;
    r.body = std::string(64, 'd');
    return r;
  };
  test_http::ServerOptions plain_options;
  plain_options.record_requests = false;
  auto plain = test_http::HttpServer::Start(plain_options);
  plain->SetHandler(small_body);
  // Copied from the plain options, so the two servers differ in TLS alone.
  test_http::ServerOptions tls_options = plain_options;
  tls_options.tls = true;
  auto tls = test_http::HttpServer::Start(tls_options);
  tls->SetHandler(small_body);

  std::printf(
      "network_bench: each client beside bare libcurl, same run, loopback\n");
  SmallPosts(contenders, *plain, "HTTP");
  SmallPosts(contenders, *tls, "HTTPS");
  SequentialHttps(contenders);
  Concurrent(contenders, *plain, "HTTP");
  Concurrent(contenders, *tls, "HTTPS");
  CpuPerPost(contenders, *plain);
  Memory(contenders);
  BigDownload(contenders, false);
  BigDownload(contenders, true);
  // The scenarios destroy their clients before they return, so nothing uses the manager or the
  // session now. Requests are cancelled first, then the manager is prepared and its reference
  // dropped, and the layer's session is closed last.
  manager->CancelAllRequests();
  manager->PrepareForRelease();
  manager = nullptr;
  inet::CloseHandle(session);
  return 0;
}
