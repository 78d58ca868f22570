// Costs of the URL value type.
//
//   - constructing a tessel::net::Url from typical and awkward texts (a plain
//     https endpoint, mixed case with user information and a default port, a
//     2 KB path of 40 segments with escapes and dot segments, IPv4 and IPv6
//     hosts, a Windows path, an international host);
//   - copying a Url, and SetHost and SetPort on one;
//   - construction from 1 and from 8 threads (items per second);
//   - heap allocations per construction ("allocs" counter).
//
// Each figure stands beside a floor measured in the same run: BM_Floor
// copies the same text into a new std::string (one allocation and a memcpy,
// which a construction does at least).
//
//   bench/url_benchmark --benchmark_repetitions=5
//       --benchmark_report_aggregates_only=true
#include <cstdlib>
#include <new>
#include <string>

#include "benchmark/benchmark.h"
#include "tessel/net/url.h"

namespace {

// Per thread, so that counting does not make threads contend.
thread_local long allocations = 0;

}  // namespace

// Counts every allocation of the calling thread; a benchmark reads the count
// around its loop.
void* operator new(size_t size) {
  ++allocations;
  if (void* p = std::malloc(size == 0 ? 1 : size)) return p;
  throw std::bad_alloc();
}
void* operator new[](size_t size) {
  ++allocations;
  if (void* p = std::malloc(size == 0 ? 1 : size)) return p;
  throw std::bad_alloc();
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, size_t) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete[](void* p, size_t) noexcept { std::free(p); }

namespace {

std::string LongPath() {
  // 40 segments, about 2 KB: escapes, dot segments, a nested escape.
  std::string path = "http://h.example/";
  for (int i = 0; i < 40; ++i) {
    switch (i % 4) {
      case 0:
        path += "seg%41ment%7e" + std::string(30, 'a') + "/";
        break;
      case 1:
        path += "./";
        path += std::string(40, 'b') + "%2F/";
        break;
      case 2:
        path += "c%20d%%30" + std::string(35, 'c') + "/../e/";
        break;
      case 3:
        path += "%2e" + std::string(45, 'f') + "/";
        break;
    }
  }
  return path;
}

const std::string& Input(int which) {
  static const std::string* const inputs = new std::string[8]{
      "https://loftmark.example.net/log?fastpath=true",
      "HTTP://User@Host:080/%7Efoo/./bar/../baz?q r#f g",
      LongPath(),
      "http://0x7F.1/",
      "http://[1:0:0:2:0:0:0:3]/",
      "C:\\dir\\f",
      "http://B\xC3\xBC"
      "cher.example/",
  };
  return inputs[which];
}

const char* const kNames[] = {"https_endpoint",
                              "mixed_case_default_port",
                              "path_2kb_40_segments",
                              "ipv4_hex",
                              "ipv6",
                              "windows_path",
                              "idn_host"};

void BM_Construct(benchmark::State& state) {
  const std::string& text = Input(static_cast<int>(state.range(0)));
  state.SetLabel(kNames[state.range(0)]);
  const long before = allocations;
  for (auto _ : state) {
    tessel::net::Url url(text);
    benchmark::DoNotOptimize(url);
  }
  state.counters["allocs"] = benchmark::Counter(
      static_cast<double>(allocations - before) / state.iterations());
  state.counters["bytes_in"] = static_cast<double>(text.size());
}
BENCHMARK(BM_Construct)->DenseRange(0, 6);

void BM_Floor(benchmark::State& state) {
  const std::string& text = Input(static_cast<int>(state.range(0)));
  state.SetLabel(kNames[state.range(0)]);
  for (auto _ : state) {
    std::string copy(text);
    benchmark::DoNotOptimize(copy);
  }
}
BENCHMARK(BM_Floor)->DenseRange(0, 6);

void BM_Copy(benchmark::State& state) {
  const tessel::net::Url url(Input(0));
  const long before = allocations;
  for (auto _ : state) {
    tessel::net::Url copy(url);
    benchmark::DoNotOptimize(copy);
  }
  state.counters["allocs"] = benchmark::Counter(
      static_cast<double>(allocations - before) / state.iterations());
}
BENCHMARK(BM_Copy);

void BM_SetHost(benchmark::State& state) {
  tessel::net::Url url(Input(0));
  const std::string hosts[2] = {"other.example.net", "loftmark.example.net"};
  int i = 0;
  for (auto _ : state) {
    url.SetHost(hosts[i ^= 1]);
    benchmark::DoNotOptimize(url);
  }
}
BENCHMARK(BM_SetHost);

void BM_SetPort(benchmark::State& state) {
  tessel::net::Url url(Input(0));
  int i = 0;
  for (auto _ : state) {
    url.SetPort((i ^= 1) ? 8443 : 443);
    benchmark::DoNotOptimize(url);
  }
}
BENCHMARK(BM_SetPort);

// The same construction from several threads: items per second should grow
// with the threads, since construction shares nothing mutable.
void BM_ConstructThreads(benchmark::State& state) {
  const std::string& text = Input(0);
  for (auto _ : state) {
    tessel::net::Url url(text);
    benchmark::DoNotOptimize(url);
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_ConstructThreads)->Threads(1)->Threads(8)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
