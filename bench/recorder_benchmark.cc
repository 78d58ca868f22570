// Costs of the recorder's hot paths.
//
//   - one instant event, one high-frequency increment and one summarized
//     value, from 1 to 16 threads, with and without exports running;
//   - bytes of memory per queued instant event;
//   - building and serializing the batch of 10^5 queued entries.
//
// Recorders run on the real clocks with a transport that drops every batch,
// and with abseil's mutex deadlock detection off, as the library runs.
#include <malloc.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <thread>

#include "absl/synchronization/mutex.h"
#include "absl/time/clock_interface.h"
#include "absl/time/steady_clock.h"
#include "benchmark/benchmark.h"
#include "logging/batch_builder.h"
#include "logging/corvane_record_manager.h"
#include "logging/corvane_recorder.h"
#include "metricsrecorder/metrics_queue.h"
#include "metricsrecorder/session.h"

namespace corvane {
namespace logging {
namespace {

using ::orrery::games::metricsrecorder::ExportOptions;
using ::orrery::games::metricsrecorder::InstantEntry;
using ::orrery::games::metricsrecorder::MakeMetricsQueue;
using ::orrery::games::metricsrecorder::MetricsQueue;
using ::orrery::games::metricsrecorder::TransportInterface;
using ::orrery_corvane::GlobalState;

class DroppingTransport : public TransportInterface {
 public:
  absl::Status Export(absl::string_view, ExportOptions) override {
    return absl::OkStatus();
  }
  absl::Status ForceExport(absl::string_view, ExportOptions) override {
    return absl::OkStatus();
  }
};

std::unique_ptr<CorvaneRecorder> NewRecorder() {
  absl::StatusOr<std::unique_ptr<CorvaneRecorder>> recorder =
      CorvaneRecorder::Create(
          std::make_unique<CorvaneRecordManager>(), MakeMetricsQueue,
          [] { return std::make_unique<DroppingTransport>(); },
          absl::Clock::RealTimeInstance(),
          cadrel::RealTimeSteadyClock::Instance());
  if (!recorder.ok()) std::abort();
  return *std::move(recorder);
}

// One recorder per benchmark run, shared by its threads; with `exports`, a
// background thread exports every 10 ms (a new session with a preceding
// export swaps and sends every queue, as the worker does).
class Shared {
 public:
  void Setup(bool exports) {
    recorder_ = NewRecorder();
    stop_.store(false);
    if (exports) {
      exporter_ = std::thread([this] {
        while (!stop_.load(std::memory_order_relaxed)) {
          recorder_->StartNewSession(nullptr, /*export_first=*/true);
          absl::SleepFor(absl::Milliseconds(10));
        }
      });
    }
  }
  void Teardown() {
    stop_.store(true);
    if (exporter_.joinable()) exporter_.join();
    recorder_.reset();
  }
  CorvaneRecorder& recorder() { return *recorder_; }

 private:
  std::unique_ptr<CorvaneRecorder> recorder_;
  std::thread exporter_;
  std::atomic<bool> stop_{false};
};

Shared& shared() {
  static Shared* s = new Shared;
  return *s;
}

template <typename Op>
void RunShared(benchmark::State& state, bool exports, Op op) {
  if (state.thread_index() == 0) shared().Setup(exports);
  // Google Benchmark starts the timed loop of every thread together, after
  // thread 0's setup above.
  int64_t i = 0;
  for (auto _ : state) {
    op(shared().recorder(), state.thread_index(), i++);
  }
  state.SetItemsProcessed(state.iterations());
  if (state.thread_index() == 0) shared().Teardown();
}

void BM_InstantEvent(benchmark::State& state) {
  RunShared(state, state.range(0) != 0,
            [](CorvaneRecorder& r, int thread, int64_t) {
              r.AddInstantEvent(100 + thread);
            });
}

void BM_HighFrequencyIncrement(benchmark::State& state) {
  RunShared(state, state.range(0) != 0,
            [](CorvaneRecorder& r, int thread, int64_t) {
              r.IncrementHighFrequencyEvent(200 + thread, 1);
            });
}

void BM_SummarizedValue(benchmark::State& state) {
  RunShared(state, state.range(0) != 0,
            [](CorvaneRecorder& r, int thread, int64_t i) {
              r.IncrementSummarizedMetric(300 + thread, i & 0xFFFF);
            });
}

// Instant events queue one entry each: without exports the queue only
// grows, so their runs have a fixed length.
BENCHMARK(BM_InstantEvent)
    ->ArgName("exports")
    ->Arg(0)
    ->Arg(1)
    ->ThreadRange(1, 16)
    ->Iterations(200000)
    ->UseRealTime();
BENCHMARK(BM_HighFrequencyIncrement)
    ->ArgName("exports")
    ->Arg(0)
    ->Arg(1)
    ->ThreadRange(1, 16)
    ->UseRealTime();
BENCHMARK(BM_SummarizedValue)
    ->ArgName("exports")
    ->Arg(0)
    ->Arg(1)
    ->ThreadRange(1, 16)
    ->UseRealTime();

// What one stamp is made of: the two clock readings and one uncontended
// lock, for reading the figures above.
void BM_WallClockRead(benchmark::State& state) {
  absl::Clock* clock = absl::Clock::RealTimeInstance();
  for (auto _ : state) benchmark::DoNotOptimize(clock->TimeNow());
}
BENCHMARK(BM_WallClockRead);

void BM_SteadyClockRead(benchmark::State& state) {
  cadrel::SteadyClock* clock = cadrel::RealTimeSteadyClock::Instance();
  for (auto _ : state) benchmark::DoNotOptimize(clock->SteadyNow());
}
BENCHMARK(BM_SteadyClockRead);

void BM_UncontendedMutex(benchmark::State& state) {
  absl::Mutex mu;
  for (auto _ : state) {
    mu.Lock();
    mu.Unlock();
  }
}
BENCHMARK(BM_UncontendedMutex);

// Bytes handed out by malloc, from the heap and as separate mappings.
size_t HeapInUse() {
  const struct mallinfo2 info = mallinfo2();
  return info.uordblks + info.hblkhd;
}

// Heap bytes that one queued instant event holds (entry, vector growth).
void BM_BytesPerQueuedInstantEvent(benchmark::State& state) {
  constexpr int kEvents = 1000000;
  double bytes_per_event = 0;
  for (auto _ : state) {
    std::unique_ptr<CorvaneRecorder> recorder = NewRecorder();
    const size_t before = HeapInUse();
    for (int i = 0; i < kEvents; ++i) recorder->AddInstantEvent(100 + (i & 7));
    const size_t after = HeapInUse();
    bytes_per_event = static_cast<double>(after - before) / kEvents;
    state.PauseTiming();
    recorder.reset();
    state.ResumeTiming();
  }
  state.counters["bytes_per_event"] = bytes_per_event;
}
BENCHMARK(BM_BytesPerQueuedInstantEvent)
    ->Iterations(3)
    ->Unit(benchmark::kMillisecond);

// Building and serializing one batch of 10^5 queued instant entries, spread
// over enough event codes that the per-code limit keeps all of them.
void BM_BuildAndSerializeBatch(benchmark::State& state) {
  constexpr int kEntries = 100000;
  constexpr int kPerCode = 25;
  absl::Clock* clock = absl::Clock::RealTimeInstance();
  cadrel::SteadyClock* steady = cadrel::RealTimeSteadyClock::Instance();
  BatchingContext context{std::make_unique<CorvaneRecordManager>(),
                          CorvaneRecorderConfig(), clock, steady};
  orrery::games::metricsrecorder::Session session(
      "abcdefghijklmnopqrstuvwxyzabcdefghij", clock->TimeNow(),
      steady->SteadyNow(), nullptr);
  GlobalState global_state;
  size_t bytes = 0;
  int records = 0;
  double build_ms = 0;
  double serialize_ms = 0;
  for (auto _ : state) {
    state.PauseTiming();
    std::unique_ptr<MetricsQueue> queue = MakeMetricsQueue();
    const absl::Time now = clock->TimeNow();
    for (int i = 0; i < kEntries; ++i) {
      InstantEntry entry;
      entry.event_code = 1000 + i / kPerCode;
      entry.sequence_number = i;
      entry.time = now;
      entry.time_since_session_start = absl::Microseconds(i);
      if (i % 2 == 0) entry.descriptor = i;
      queue->AddInstantEvent(std::move(entry));
    }
    state.ResumeTiming();
    const absl::Time start = absl::Now();
    std::optional<ExportBatch> batch =
        BuildBatch(context, std::move(queue), &session, &global_state);
    const absl::Time built = absl::Now();
    std::string serialized;
    batch->batch.SerializeToString(&serialized);
    const absl::Time done = absl::Now();
    build_ms += absl::ToDoubleMilliseconds(built - start);
    serialize_ms += absl::ToDoubleMilliseconds(done - built);
    bytes = serialized.size();
    records = batch->batch.records_size();
    benchmark::DoNotOptimize(serialized);
  }
  state.counters["build_ms"] = build_ms / state.iterations();
  state.counters["serialize_ms"] = serialize_ms / state.iterations();
  state.counters["records"] = records;
  state.counters["bytes"] = static_cast<double>(bytes);
}
BENCHMARK(BM_BuildAndSerializeBatch)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace logging
}  // namespace corvane

int main(int argc, char** argv) {
  // As the library does at load: abseil's own release builds run without it.
  absl::SetMutexDeadlockDetectionMode(absl::OnDeadlockCycle::kIgnore);
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
