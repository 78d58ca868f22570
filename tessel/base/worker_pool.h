// A pool of threads that each, again and again, wait for announced work and
// then ask one worker object for one unit of it.
//
//   WorkerPool pool(&worker);   // suspended, no threads
//   pool.Resize(20);
//   pool.Resume();
//   pool.work_semaphore().Post();   // announce one unit: one DoWork call
//   ...
//   pool.Resize(0);             // stop and join every thread
//
// Every thread loops: wait for a work permit, wait for a run permit, call
// DoWork, give the run permit back. While the pool is suspended (from
// construction until Resume) there are no run permits, so no DoWork runs
// however much work is announced. A stop (Resize to fewer threads, or
// destruction) ends every thread: each waiting thread is given one work and
// one run permit and so calls DoWork once more before it sees the stop; work
// announced but not taken stays counted for threads started later.
//
// DoWork runs on several threads at once and must guard its own state; when
// it finds nothing to do it returns at once. Resize, Resume and destruction
// run under the pool lock and join threads, so none of them may be called
// from inside DoWork.
#ifndef TESSEL_BASE_WORKER_POOL_H_
#define TESSEL_BASE_WORKER_POOL_H_

#include <atomic>
#include <cstddef>
#include <functional>
#include <thread>
#include <vector>

#include "absl/synchronization/mutex.h"
#include "tessel/base/allocator.h"
#include "tessel/base/semaphore.h"

namespace tessel {
namespace base {

class WorkerPool : public Allocatable {
 public:
  class Worker {
   public:
    // Performs at most one unit of work and returns.
    virtual void DoWork() = 0;
    // The worker's name; the pool never calls it.
    virtual const char* GetName() = 0;
    virtual ~Worker() = default;
  };

  // `worker` (not owned) must be non-null: a null one is a fatal check
  // failure that aborts the process.
  explicit WorkerPool(Worker* worker);
  WorkerPool(const WorkerPool&) = delete;
  WorkerPool& operator=(const WorkerPool&) = delete;
  // Stops and joins every thread.
  virtual ~WorkerPool();

  // Makes the pool have exactly `count` threads. Fewer than now stops all of
  // them first and starts `count` new ones. A thread that cannot be started
  // throws std::system_error ("thread constructor failed"); the threads
  // started before it stay.
  void Resize(size_t count);
  // Ends the suspended state: one run permit per thread. Once only.
  void Resume();

  // One permit per announced unit of work; the owner posts it.
  Semaphore& work_semaphore() { return work_semaphore_; }

  size_t GetThreadCount();

 protected:
  // The body of every pool thread.
  virtual void ThreadLoop();

 private:
  friend class WorkerPoolTestPeer;

  using ThreadList = std::vector<std::thread, ContainerAllocator<std::thread>>;

  void StopThreads() ABSL_EXCLUSIVE_LOCKS_REQUIRED(lock_);

  absl::Mutex lock_;
  Worker* const worker_;
  ThreadList threads_ ABSL_GUARDED_BY(lock_);
  Semaphore work_semaphore_;
  Semaphore run_semaphore_;
  std::atomic<bool> suspended_{true};
  std::atomic<bool> exit_requested_{false};
  std::atomic<bool> stopping_{false};
  // Each started thread runs its own copy.
  std::function<bool()> thread_body_;
};

}  // namespace base
}  // namespace tessel

#endif  // TESSEL_BASE_WORKER_POOL_H_
