// Costs of the crash annotation exports, as a host calls them.
//
//   - update_annotation with a dictionary key, and with a 16 KiB panic
//     message;
//   - one add_memory_range / remove_memory_range pair;
// from 1 and 8 threads, with the crash kit's log on and standard error on
// the null device, as a registered host runs. The floor beside them is what
// every such export costs at least: taking the handler lock and writing one
// log line.
//
// The handler object comes from an attach to a pipe nobody serves: it
// exists, with no handler process behind it.
#include <stdio.h>

#include <cstdlib>
#include <string>

#include "absl/synchronization/mutex.h"
#include "benchmark/benchmark.h"
#include "kestrine.h"
#include "mini_petrine/base/logging.h"

namespace {

absl::Mutex floor_lock;

void BM_FloorLockAndLogLine(benchmark::State& state) {
  for (auto _ : state) {
    absl::MutexLock lock(&floor_lock);
    LOG(INFO) << "update_annotation: "
              << "key"
              << " = "
              << "value";
  }
}
BENCHMARK(BM_FloorLockAndLogLine)->Threads(1)->Threads(8)->UseRealTime();

// The same with the 16 KiB value the panic message update logs.
void BM_FloorLockAndLogLine16KiB(benchmark::State& state) {
  const std::string message(16384, 'p');
  for (auto _ : state) {
    absl::MutexLock lock(&floor_lock);
    LOG(INFO) << "update_annotation: "
              << "panic_message"
              << " = " << message;
  }
}
BENCHMARK(BM_FloorLockAndLogLine16KiB)->Threads(1)->Threads(8)->UseRealTime();

void BM_UpdateAnnotationDictionaryKey(benchmark::State& state) {
  const std::string key = "key" + std::to_string(state.thread_index());
  for (auto _ : state) update_annotation(key.c_str(), "value");
}
BENCHMARK(BM_UpdateAnnotationDictionaryKey)
    ->Threads(1)
    ->Threads(8)
    ->UseRealTime();

void BM_UpdateAnnotationPanicMessage16KiB(benchmark::State& state) {
  const std::string message(16384, 'p');
  for (auto _ : state) update_annotation("panic_message", message.c_str());
}
BENCHMARK(BM_UpdateAnnotationPanicMessage16KiB)
    ->Threads(1)
    ->Threads(8)
    ->UseRealTime();

void BM_AddRemoveRangePair(benchmark::State& state) {
  static char memory[8][64];
  char* range = memory[state.thread_index() % 8];
  for (auto _ : state) {
    add_memory_range(range, 64);
    remove_memory_range(range, 64);
  }
}
BENCHMARK(BM_AddRemoveRangePair)->Threads(1)->Threads(8)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  char data_home[] = "/tmp/crash-annotation-bench-XXXXXX";
  if (mkdtemp(data_home) == nullptr) return 1;
  setenv("XDG_DATA_HOME", data_home, 1);
  // Registration turns the log on; its lines, and every later one, go to
  // the null device while the figures go to standard output.
  if (freopen("/dev/null", "a", stderr) == nullptr) return 1;
  attach_existing_crash_handler_with_version(
      "/tmp/crash-annotation-bench-nobody", "Bench", "1");
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
