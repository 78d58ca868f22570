// What a host pays per recording call: add_instant_event through
// libyarrowel.so, from 1 to 16 threads, with the queue growing for the whole
// run as it does between two exports (an export runs only between runs).
//
// The floor, measured in the same run: the same number of threads appending
// an entry of the recorder's size to one std::vector under one std::mutex,
// with the same read of the two clocks first.
//
// Batches the recorder exports go to its debug transport; standard output is
// sent to the null device for that, and the figures are written to standard
// error.
#include <fcntl.h>
#include <time.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <iostream>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "benchmark/benchmark.h"
#include "yarrowel.h"

namespace {

constexpr int64_t kCallsPerThread = 500000;

// The shape of a queued instant event: code, sequence number, wall time,
// session time, descriptor, metric value, details pointer.
struct FloorEntry {
  int64_t event_code;
  int64_t sequence_number;
  int64_t time;
  std::optional<int64_t> time_since_session_start;
  std::optional<int64_t> descriptor;
  std::optional<int64_t> metric_value;
  std::shared_ptr<const void> details;
};

std::mutex floor_mutex;
std::vector<FloorEntry> floor_queue;
int64_t floor_sequence = 0;

int64_t ReadClock(clockid_t id) {
  timespec ts;
  clock_gettime(id, &ts);
  return ts.tv_sec * 1000000000 + ts.tv_nsec;
}

void BM_AddInstantEvent(benchmark::State& state) {
  for (auto _ : state) add_instant_event(30000);
  state.SetItemsProcessed(state.iterations());
}

void BM_FloorMutexVectorAppend(benchmark::State& state) {
  for (auto _ : state) {
    FloorEntry entry{30000,
                     0,
                     ReadClock(CLOCK_REALTIME),
                     ReadClock(CLOCK_MONOTONIC),
                     std::nullopt,
                     std::nullopt,
                     nullptr};
    std::lock_guard<std::mutex> lock(floor_mutex);
    entry.sequence_number = ++floor_sequence;
    floor_queue.push_back(std::move(entry));
  }
  state.SetItemsProcessed(state.iterations());
}

// Between runs: send what the recorder queued, and empty the floor's queue,
// so that every run starts from an empty queue and grows it.
void ExportBetweenRuns(const benchmark::State&) {
  start_new_session();
  std::lock_guard<std::mutex> lock(floor_mutex);
  std::vector<FloorEntry>().swap(floor_queue);
}

void ThreadCounts(benchmark::internal::Benchmark* b) {
  for (int threads : {1, 2, 4, 8, 16}) b->Threads(threads);
  b->Iterations(kCallsPerThread)->UseRealTime()->Setup(ExportBetweenRuns);
}

BENCHMARK(BM_AddInstantEvent)->Apply(ThreadCounts);
BENCHMARK(BM_FloorMutexVectorAppend)->Apply(ThreadCounts);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (!initialize_recorder(1518, nullptr, 0)) {
    std::fprintf(stderr, "initialize_recorder failed\n");
    return 1;
  }
  // The figures go to standard error; the batches the debug transport
  // prints, to the null device.
  std::fflush(stdout);
  const int null_fd = open("/dev/null", O_WRONLY);
  if (null_fd < 0 || dup2(null_fd, STDOUT_FILENO) < 0) return 1;
  benchmark::ConsoleReporter reporter;
  reporter.SetOutputStream(&std::cerr);
  reporter.SetErrorStream(&std::cerr);
  benchmark::RunSpecifiedBenchmarks(&reporter);
  shutdown_recorder();
  return 0;
}
