#include "tessel/base/worker_pool.h"

#include <sched.h>

#include <system_error>

#include "tessel/base/logging.h"

namespace tessel {
namespace base {

WorkerPool::WorkerPool(Worker* worker)
    : worker_(TESSEL_CHECK_NOTNULL(worker)),
      threads_(ContainerAllocator<std::thread>(GetAllocator())),
      thread_body_([this] {
        ThreadLoop();
        return true;
      }) {}

WorkerPool::~WorkerPool() {
  {
    absl::MutexLock lock(&lock_);
    StopThreads();
  }
  // The members go in reverse order: the thread body, the run semaphore,
  // the work semaphore, then the list storage and its allocator reference.
  thread_body_ = nullptr;
}

void WorkerPool::ThreadLoop() {
  for (;;) {
    if (stopping_.load()) {
      if (exit_requested_.load()) return;
      sched_yield();
      continue;
    }
    work_semaphore_.Wait();
    run_semaphore_.Wait();
    worker_->DoWork();
    run_semaphore_.Post();
  }
}

void WorkerPool::StopThreads() {
  exit_requested_.exchange(true);
  stopping_.exchange(true);
  for (size_t i = 0; i < threads_.size(); ++i) {
    work_semaphore_.Post();
    run_semaphore_.Post();
  }
  for (std::thread& thread : threads_) thread.join();
  threads_.clear();
  stopping_.exchange(false);
  exit_requested_.exchange(false);
  // Threads that were inside DoWork when the stop began gave their run
  // permits back without taking the ones posted for them.
  while (run_semaphore_.TryWait()) {
  }
}

void WorkerPool::Resize(size_t count) {
  absl::MutexLock lock(&lock_);
  if (count < threads_.size()) StopThreads();
  while (threads_.size() < count) {
    try {
      threads_.emplace_back(thread_body_);
    } catch (const std::system_error& error) {
      throw std::system_error(error.code(), "thread constructor failed");
    }
    if (!suspended_.load()) run_semaphore_.Post();
  }
}

void WorkerPool::Resume() {
  absl::MutexLock lock(&lock_);
  if (!suspended_.load()) return;
  suspended_.exchange(false);
  for (size_t i = 0; i < threads_.size(); ++i) run_semaphore_.Post();
}

size_t WorkerPool::GetThreadCount() {
  absl::MutexLock lock(&lock_);
  return threads_.size();
}

}  // namespace base
}  // namespace tessel
