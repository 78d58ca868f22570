// Costs of the network support layer's hot paths, each beside the standard
// library's counterpart measured in the same run:
//
//   - WeakReferentHandle::Acquire (and dropping the result) from 1 and 8
//     threads on one shared object, against std::weak_ptr::lock;
//   - copying and dropping a ReferentPtr, against std::shared_ptr;
//   - the worker pool's hand-off: one post of the work semaphore to a resumed
//     pool of 20 until DoWork signals back, against a mutex and condition
//     variable hand-off to one std::thread and back (median per round trip).
#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "benchmark/benchmark.h"
#include "tessel/base/referent.h"
#include "tessel/base/semaphore.h"
#include "tessel/base/worker_pool.h"

namespace tessel {
namespace base {
namespace {

class Object : public WeakReferent {
 public:
  int value = 1;
};

struct StdObject {
  int value = 1;
};

// One object per benchmark, shared by its threads.
ReferentPtr<Object>* shared_object = nullptr;
WeakReferentHandle<Object>* shared_handle = nullptr;
std::shared_ptr<StdObject>* shared_std = nullptr;
std::weak_ptr<StdObject>* shared_weak = nullptr;

void BM_WeakReferentHandleAcquire(benchmark::State& state) {
  if (state.thread_index() == 0) {
    shared_object = new ReferentPtr<Object>(new Object);
    shared_handle = new WeakReferentHandle<Object>(*shared_object);
  }
  for (auto _ : state) {
    ReferentPtr<Object> alive = shared_handle->Acquire();
    benchmark::DoNotOptimize(alive.get());
  }
  if (state.thread_index() == 0) {
    delete shared_handle;
    delete shared_object;
  }
}
BENCHMARK(BM_WeakReferentHandleAcquire)->Threads(1)->Threads(8)->UseRealTime();

void BM_StdWeakPtrLock(benchmark::State& state) {
  if (state.thread_index() == 0) {
    shared_std = new std::shared_ptr<StdObject>(std::make_shared<StdObject>());
    shared_weak = new std::weak_ptr<StdObject>(*shared_std);
  }
  for (auto _ : state) {
    std::shared_ptr<StdObject> alive = shared_weak->lock();
    benchmark::DoNotOptimize(alive.get());
  }
  if (state.thread_index() == 0) {
    delete shared_weak;
    delete shared_std;
  }
}
BENCHMARK(BM_StdWeakPtrLock)->Threads(1)->Threads(8)->UseRealTime();

void BM_ReferentPtrCopyDrop(benchmark::State& state) {
  ReferentPtr<Object> held(new Object);
  for (auto _ : state) {
    ReferentPtr<Object> copy(held);
    benchmark::DoNotOptimize(copy.get());
  }
}
BENCHMARK(BM_ReferentPtrCopyDrop);

void BM_StdSharedPtrCopyDrop(benchmark::State& state) {
  std::shared_ptr<StdObject> held = std::make_shared<StdObject>();
  for (auto _ : state) {
    std::shared_ptr<StdObject> copy(held);
    benchmark::DoNotOptimize(copy.get());
  }
}
BENCHMARK(BM_StdSharedPtrCopyDrop);

// Signals every DoWork back to the poster.
class SignallingWorker : public WorkerPool::Worker {
 public:
  void DoWork() override { done.Post(); }
  const char* GetName() override { return "SignallingWorker"; }
  Semaphore done;
};

void ReportMedian(benchmark::State& state, std::vector<double>& microseconds) {
  if (microseconds.empty()) return;
  std::nth_element(microseconds.begin(),
                   microseconds.begin() + microseconds.size() / 2,
                   microseconds.end());
  state.counters["median_us"] = microseconds[microseconds.size() / 2];
}

void BM_WorkerPoolHandOff(benchmark::State& state) {
  SignallingWorker worker;
  WorkerPool pool(&worker);
  pool.Resize(20);
  pool.Resume();
  std::vector<double> microseconds;
  microseconds.reserve(1 << 20);
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    pool.work_semaphore().Post();
    worker.done.Wait();
    const std::chrono::duration<double, std::micro> took =
        std::chrono::steady_clock::now() - start;
    microseconds.push_back(took.count());
  }
  pool.Resize(0);
  ReportMedian(state, microseconds);
}
BENCHMARK(BM_WorkerPoolHandOff)->UseRealTime();

void BM_StdConditionVariableHandOff(benchmark::State& state) {
  std::mutex mutex;
  std::condition_variable changed;
  int posted = 0;
  int served = 0;
  bool stop = false;
  std::thread server([&] {
    std::unique_lock<std::mutex> lock(mutex);
    for (;;) {
      changed.wait(lock, [&] { return stop || posted > served; });
      if (stop) return;
      ++served;
      changed.notify_all();
    }
  });
  std::vector<double> microseconds;
  microseconds.reserve(1 << 20);
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    {
      std::unique_lock<std::mutex> lock(mutex);
      ++posted;
      changed.notify_all();
      changed.wait(lock, [&] { return served == posted; });
    }
    const std::chrono::duration<double, std::micro> took =
        std::chrono::steady_clock::now() - start;
    microseconds.push_back(took.count());
  }
  {
    std::lock_guard<std::mutex> lock(mutex);
    stop = true;
  }
  changed.notify_all();
  server.join();
  ReportMedian(state, microseconds);
}
BENCHMARK(BM_StdConditionVariableHandOff)->UseRealTime();

}  // namespace
}  // namespace base
}  // namespace tessel

BENCHMARK_MAIN();
