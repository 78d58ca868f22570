// A pool worker for tests: counts its DoWork calls and can hold them inside
// DoWork until released.
#ifndef TESSEL_BASE_TESTING_SCRIPTED_WORKER_H_
#define TESSEL_BASE_TESTING_SCRIPTED_WORKER_H_

#include "absl/synchronization/mutex.h"
#include "tessel/base/worker_pool.h"

namespace tessel {
namespace base {
namespace testing {

class ScriptedWorker : public WorkerPool::Worker {
 public:
  void DoWork() override {
    absl::MutexLock lock(&mutex_);
    ++calls_;
    ++inside_;
    mutex_.Await(absl::Condition(
        +[](bool* blocked) { return !*blocked; }, &blocked_));
    --inside_;
  }
  const char* GetName() override { return "ScriptedWorker"; }

  // While set, DoWork calls stay inside until Release.
  void Block() {
    absl::MutexLock lock(&mutex_);
    blocked_ = true;
  }
  void Release() {
    absl::MutexLock lock(&mutex_);
    blocked_ = false;
  }

  int calls() {
    absl::MutexLock lock(&mutex_);
    return calls_;
  }
  // Waits until DoWork has been called `count` times in all.
  void AwaitCalls(int count) {
    absl::MutexLock lock(&mutex_);
    auto reached = [this, count]() ABSL_EXCLUSIVE_LOCKS_REQUIRED(mutex_) {
      return calls_ >= count;
    };
    mutex_.Await(absl::Condition(&reached));
  }
  // Waits until `count` calls are inside DoWork at once.
  void AwaitInside(int count) {
    absl::MutexLock lock(&mutex_);
    auto reached = [this, count]() ABSL_EXCLUSIVE_LOCKS_REQUIRED(mutex_) {
      return inside_ >= count;
    };
    mutex_.Await(absl::Condition(&reached));
  }

 private:
  absl::Mutex mutex_;
  int calls_ ABSL_GUARDED_BY(mutex_) = 0;
  int inside_ ABSL_GUARDED_BY(mutex_) = 0;
  bool blocked_ ABSL_GUARDED_BY(mutex_) = false;
};

}  // namespace testing
}  // namespace base
}  // namespace tessel

#endif  // TESSEL_BASE_TESTING_SCRIPTED_WORKER_H_
