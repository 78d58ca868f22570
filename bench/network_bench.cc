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
#include "tests/http_server/http_server.h"
#include "tessel/base/referent.h"
#include "tessel/net/url.h"
#include "tessel/net/windows/windows_network_manager.h"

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
  virtual ~Client() = default;
  virtual long Post(const std::string& url, const std::string& body) = 0;
  virtual long Get(const std::string& url) = 0;
};

// The body is kept, as any client keeps what it asked for.
size_t Collect(char* data, size_t size, size_t count, void* userdata) {
  static_cast<std::string*>(userdata)->append(data, size * count);
  return size * count;
}

class BareClient : public Client {
 public:
  BareClient() : easy_(curl_easy_init()) {
    curl_easy_setopt(easy_, CURLOPT_HTTP_VERSION, CURL_HTTP_VERSION_1_1);
    curl_easy_setopt(easy_, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(easy_, CURLOPT_CAINFO, test_http::CaBundlePath().c_str());
    curl_easy_setopt(easy_, CURLOPT_WRITEFUNCTION, &Collect);
    curl_easy_setopt(easy_, CURLOPT_WRITEDATA, &body_);
    curl_easy_setopt(easy_, CURLOPT_PROXY, "");
    headers_ = curl_slist_append(nullptr, "Expect:");
    curl_easy_setopt(easy_, CURLOPT_HTTPHEADER, headers_);
  }
  ~BareClient() override {
    curl_easy_cleanup(easy_);
    curl_slist_free_all(headers_);
  }
  long Post(const std::string& url, const std::string& body) override {
    curl_easy_setopt(easy_, CURLOPT_URL, url.c_str());
    curl_easy_setopt(easy_, CURLOPT_POSTFIELDS, body.data());
    curl_easy_setopt(easy_, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
    return Perform();
  }
  long Get(const std::string& url) override {
    curl_easy_setopt(easy_, CURLOPT_URL, url.c_str());
    curl_easy_setopt(easy_, CURLOPT_HTTPGET, 1L);
    return Perform();
  }

 private:
  long Perform() {
    body_ = std::string();
    return curl_easy_perform(easy_) == CURLE_OK ? static_cast<long>(body_.size()) : -1;
  }
  CURL* easy_;
  curl_slist* headers_;
  std::string body_;
};

// The calls the backend makes, on one shared session.
class LayerClient : public Client {
 public:
  explicit LayerClient(inet::Handle session) : session_(session) {}
  long Post(const std::string& url, const std::string& body) override {
    return Exchange(url, "POST", body);
  }
  long Get(const std::string& url) override { return Exchange(url, "GET", ""); }

 private:
  long Exchange(const std::string& url, const char* verb, const std::string& body) {
    // url: scheme://host:port/path
    bool secure = url.rfind("https://", 0) == 0;
    size_t host_start = url.find("://") + 3;
    size_t colon = url.find(':', host_start);
    size_t slash = url.find('/', colon);
    std::string host = url.substr(host_start, colon - host_start);
    int port = std::atoi(url.substr(colon + 1, slash - colon - 1).c_str());
    std::string object = url.substr(slash);
    inet::Handle connect = inet::Connect(session_, host.c_str(), port, inet::kServiceHttp, 0);
    uint32_t flags = 0x84400200u | (secure ? inet::kFlagSecure : 0);
    inet::Handle request = inet::OpenRequest(connect, verb, object.c_str(), flags);
    long total = -1;
    inet::SetOption(request, inet::kOptionHttpDecoding, 1);
    if (inet::SendRequest(request, body.data(), static_cast<uint32_t>(body.size()))) {
      uint32_t status = 0, len = 4;
      inet::QueryInfo(request, inet::kQueryStatusCode | inet::kQueryFlagNumber, &status, &len);
      uint32_t length = 0;
      len = 4;
      uint32_t size = 1048576;
      if (inet::QueryInfo(request, inet::kQueryContentLength | inet::kQueryFlagNumber,
                          &length, &len)) {
        size = length <= 2048 ? 2048 : std::min<uint32_t>(length, 1048576);
      }
      std::string body;
      for (;;) {
        size_t before = body.size();
        body.resize(before + size);
        uint32_t n = 0;
        bool ok = inet::ReadFile(request, body.data() + before, size, &n);
        body.resize(before + (ok ? n : 0));
        if (!ok || n == 0) break;
      }
      total = static_cast<long>(body.size());
      len = 0;
      inet::QueryInfo(request, inet::kQueryRawHeaders, nullptr, &len);
      headers_.resize(std::max<uint32_t>(len, 2048));
      len = static_cast<uint32_t>(headers_.size());
      inet::QueryInfo(request, inet::kQueryRawHeaders, headers_.data(), &len);
    }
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
  explicit ManagerClient(tessel::net::NetworkInterface* manager) : manager_(manager) {}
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
  long Run(const std::string& url, const tessel::net::RequestInfo& info) {
    absl::Notification done;
    long result = -1;
    manager_->Send(tessel::net::Url(url), info,
                   [&](std::string body, const tessel::net::ResponseInfo& response) {
                     if (response.type == 1 && response.code == 200) {
                       result = static_cast<long>(body.size());
                     }
                     done.Notify();
                   });
    done.WaitForNotification();
    return result;
  }
  tessel::net::NetworkInterface* manager_;
};

using Factory = std::function<std::unique_ptr<Client>()>;

struct Contender {
  const char* name;
  Factory make;
};

double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

double Percentile(std::vector<double> v, double p) {
  std::sort(v.begin(), v.end());
  return v[static_cast<size_t>(p * (v.size() - 1))];
}

long RssKiB() {
  long pages = 0, resident = 0;
  FILE* f = std::fopen("/proc/self/statm", "r");
  if (f == nullptr) return -1;
  if (std::fscanf(f, "%ld %ld", &pages, &resident) != 2) resident = -1;
  std::fclose(f);
  return resident * (sysconf(_SC_PAGESIZE) / 1024);
}

void SmallPosts(const std::vector<Contender>& contenders, test_http::HttpServer& server,
                const char* label) {
  const std::string url = server.BaseUrl() + "/log?fastpath=true";
  const std::string body(1024, 'u');
  constexpr int kWarmup = 200;
  constexpr int kRounds = 3000;
  std::printf("\nSmall POST over %s (1 KiB up, 64 bytes down), %d posts each\n", label,
              kRounds);
  double bare_median = 0;
  for (const Contender& c : contenders) {
    auto client = c.make();
    for (int i = 0; i < kWarmup; ++i) client->Post(url, body);
    std::vector<double> samples;
    samples.reserve(kRounds);
    int failures = 0;
    for (int i = 0; i < kRounds; ++i) {
      auto start = Clock::now();
      if (client->Post(url, body) != 64) ++failures;
      samples.push_back(Micros(Clock::now() - start));
    }
    double median = Median(samples);
    if (bare_median == 0) bare_median = median;
    std::printf("  %-8s median %7.1f us  p90 %7.1f us  (%+.1f us vs bare)%s\n", c.name,
                median, Percentile(samples, 0.9), median - bare_median,
                failures ? absl::StrCat("  FAILURES ", failures).c_str() : "");
  }
  std::printf("  target: median within 100 us of bare\n");
}

void SequentialHttps(const std::vector<Contender>& contenders) {
  std::printf("\n1,000 sequential HTTPS posts, each client on a fresh server\n");
  for (const Contender& c : contenders) {
    test_http::ServerOptions options;
    options.tls = true;
    options.record_requests = false;
    auto server = test_http::HttpServer::Start(options);
    server->SetHandler([](const test_http::Request&) {
      test_http::Response r;
      r.body = std::string(64, 'd');
      return r;
    });
    auto client = c.make();
    const std::string url = server->BaseUrl() + "/log";
    const std::string body(1024, 'u');
    int failures = 0;
    for (int i = 0; i < 1000; ++i) {
      if (client->Post(url, body) != 64) ++failures;
    }
    std::printf("  %-8s connections %d  handshakes %d%s\n", c.name, server->Connections(),
                server->Handshakes(),
                failures ? absl::StrCat("  FAILURES ", failures).c_str() : "");
  }
  std::printf("  target: one connection, one handshake\n");
}

void Concurrent(const std::vector<Contender>& contenders, test_http::HttpServer& server) {
  constexpr int kThreads = 20;
  constexpr int kPerThread = 400;
  const std::string url = server.BaseUrl() + "/log";
  const std::string body(1024, 'u');
  std::printf("\n%d concurrent senders over HTTPS, %d small posts each\n", kThreads,
              kPerThread);
  double bare = 0;
  for (const Contender& c : contenders) {
    std::atomic<int> failures{0};
    std::vector<std::thread> threads;
    auto start = Clock::now();
    for (int t = 0; t < kThreads; ++t) {
      threads.emplace_back([&] {
        auto client = c.make();
        for (int i = 0; i < kPerThread; ++i) {
          if (client->Post(url, body) != 64) failures.fetch_add(1);
        }
      });
    }
    for (auto& t : threads) t.join();
    double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    double rate = kThreads * kPerThread / seconds;
    if (bare == 0) bare = rate;
    std::printf("  %-8s %8.0f posts/s  (%.2fx bare)%s\n", c.name, rate, rate / bare,
                failures ? absl::StrCat("  FAILURES ", failures.load()).c_str() : "");
  }
  std::printf("  target: at least 0.7x bare\n");
}

void BigDownload(const std::vector<Contender>& contenders, bool tls) {
  test_http::ServerOptions options;
  options.tls = tls;
  auto server = test_http::HttpServer::Start(options);
  const std::string big(8 << 20, 'x');
  server->SetHandler([&big](const test_http::Request&) {
    test_http::Response r;
    r.body = big;
    return r;
  });
  constexpr int kRounds = 20;
  const std::string url = server->BaseUrl() + "/big";
  std::printf("\n8 MiB down over %s, %d downloads each\n", tls ? "HTTPS" : "HTTP", kRounds);
  double bare = 0;
  for (const Contender& c : contenders) {
    auto client = c.make();
    client->Get(url);
    std::vector<double> rates;
    int failures = 0;
    for (int i = 0; i < kRounds; ++i) {
      auto start = Clock::now();
      if (client->Get(url) != static_cast<long>(big.size())) ++failures;
      double seconds = std::chrono::duration<double>(Clock::now() - start).count();
      rates.push_back(big.size() / seconds / (1 << 20));
    }
    double rate = Median(rates);
    if (bare == 0) bare = rate;
    std::printf("  %-8s %8.0f MiB/s  (%.2fx bare)%s\n", c.name, rate, rate / bare,
                failures ? absl::StrCat("  FAILURES ", failures).c_str() : "");
  }
  std::printf("  target: at least 0.8x bare\n");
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
    for (int i = 0; i < 10000; ++i) client->Post(url, body);
    long start = RssKiB();
    long mid = 0;
    for (int i = 0; i < kPosts; ++i) {
      client->Post(url, body);
      if (i == kPosts / 2) mid = RssKiB();
    }
    long end = RssKiB();
    std::printf("  %-8s RSS after warm-up %ld KiB, at half %ld KiB, at end %ld KiB (%+ld KiB)\n",
                c.name, start, mid, end, end - start);
  }
  std::printf("  target: flat\n");
}

}  // namespace

int main() {
  // As the shared library does at load: Debian's abseil would otherwise run
  // its lock-order checks on every lock.
  absl::SetMutexDeadlockDetectionMode(absl::OnDeadlockCycle::kIgnore);
  curl_global_init(CURL_GLOBAL_DEFAULT);
  inet::Handle session = inet::OpenSession("Bench Agent", inet::kOpenTypeDirect, 0);
  auto manager = tessel::net::CreateWindowsNetworkManager(nullptr);
  std::vector<Contender> contenders = {
      {"bare", [] { return std::make_unique<BareClient>(); }},
      {"layer", [session] { return std::make_unique<LayerClient>(session); }},
      {"manager", [&manager] { return std::make_unique<ManagerClient>(manager.get()); }},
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
  test_http::ServerOptions tls_options = plain_options;
  tls_options.tls = true;
  auto tls = test_http::HttpServer::Start(tls_options);
  tls->SetHandler(small_body);

  std::printf("network_bench: each client beside bare libcurl, same run, loopback\n");
  SmallPosts(contenders, *plain, "HTTP");
  SmallPosts(contenders, *tls, "HTTPS");
  SequentialHttps(contenders);
  Concurrent(contenders, *tls);
  BigDownload(contenders, false);
  BigDownload(contenders, true);
  Memory(contenders);
  manager->CancelAllRequests();
  manager->PrepareForRelease();
  manager = nullptr;
  inet::CloseHandle(session);
  return 0;
}
