#include "tessel/base/worker_pool.h"

#include <sched.h>

#include <atomic>
#include <thread>

#include "gtest/gtest.h"
#include "tessel/base/testing/counting_allocator.h"
#include "tessel/base/testing/scripted_worker.h"

namespace tessel {
namespace base {

class SemaphoreTestPeer {
 public:
  static int32_t Count(Semaphore& semaphore) { return semaphore.count_.load(); }
};

class WorkerPoolTestPeer {
 public:
  static int32_t RunPermits(WorkerPool& pool) {
    return SemaphoreTestPeer::Count(pool.run_semaphore_);
  }
  static int32_t WorkPermits(WorkerPool& pool) {
    return SemaphoreTestPeer::Count(pool.work_semaphore_);
  }
};

namespace {

using testing::ScriptedWorker;

int32_t WorkCount(WorkerPool& pool) {
  return WorkerPoolTestPeer::WorkPermits(pool);
}
int32_t RunCount(WorkerPool& pool) {
  return WorkerPoolTestPeer::RunPermits(pool);
}

// Yields until every one of `threads` threads waits for work (each counts
// the work semaphore down by one while it blocks).
void AwaitIdle(WorkerPool& pool, int threads) {
  while (WorkCount(pool) != -threads) sched_yield();
}

void Announce(WorkerPool& pool, int units) {
  for (int i = 0; i < units; ++i) pool.work_semaphore().Post();
}

TEST(TesselWorkerPoolTest, NeverResumedPoolRunsNoWorkAndKeepsItsAnnouncements) {
  ScriptedWorker worker;
  WorkerPool pool(&worker);
  pool.Resize(20);
  EXPECT_EQ(RunCount(pool), 0);
  Announce(pool, 5);
  // Five threads hold a work permit and wait for a run permit, fifteen wait
  // for work.
  while (WorkCount(pool) != -15 || RunCount(pool) != -5) sched_yield();
  // Every thread waits for a run permit; the stop hands each one work and
  // run permit, so each calls DoWork once before it ends, and only once.
  pool.Resize(0);
  EXPECT_EQ(worker.calls(), 20);
  EXPECT_EQ(pool.GetThreadCount(), 0u);
  EXPECT_EQ(RunCount(pool), 0);
  EXPECT_EQ(WorkCount(pool), 5);  // not taken, still counted

  // Threads started later take the announced work.
  pool.Resize(2);
  pool.Resume();
  worker.AwaitCalls(25);
  AwaitIdle(pool, 2);
  pool.Resize(0);
  EXPECT_EQ(worker.calls(), 27);
  EXPECT_EQ(RunCount(pool), 0);
}

TEST(TesselWorkerPoolTest, ResumeHandsOutOneRunPermitPerThreadOnce) {
  ScriptedWorker worker;
  WorkerPool pool(&worker);
  pool.Resize(3);
  pool.Resume();
  EXPECT_EQ(RunCount(pool), 3);
  pool.Resume();
  EXPECT_EQ(RunCount(pool), 3);
  pool.Resize(3);  // the current size: nothing changes
  EXPECT_EQ(pool.GetThreadCount(), 3u);
  EXPECT_EQ(RunCount(pool), 3);
  EXPECT_EQ(worker.calls(), 0);
}

TEST(TesselWorkerPoolTest, ResizeOnAResumedPoolGivesEachNewThreadARunPermit) {
  ScriptedWorker worker;
  WorkerPool pool(&worker);
  pool.Resume();
  pool.Resize(2);
  worker.Block();
  Announce(pool, 4);
  worker.AwaitInside(2);
  pool.Resize(4);
  worker.AwaitInside(4);  // only possible with a permit for each new thread
  worker.Release();
  AwaitIdle(pool, 4);
  EXPECT_EQ(worker.calls(), 4);
  pool.Resize(0);
  EXPECT_EQ(worker.calls(), 8);  // one more per waiting thread at the stop
  EXPECT_EQ(RunCount(pool), 0);
}

TEST(TesselWorkerPoolTest, ShrinkingStopsEveryThreadAndStartsTheNewCount) {
  ScriptedWorker worker;
  WorkerPool pool(&worker);
  pool.Resize(20);
  pool.Resume();
  AwaitIdle(pool, 20);
  pool.Resize(5);
  EXPECT_EQ(worker.calls(), 20);  // all twenty ended, each after one DoWork
  EXPECT_EQ(pool.GetThreadCount(), 5u);
  EXPECT_EQ(RunCount(pool), 5);
  Announce(pool, 3);
  worker.AwaitCalls(23);
  AwaitIdle(pool, 5);
  pool.Resize(0);
  EXPECT_EQ(worker.calls(), 28);
  EXPECT_EQ(pool.GetThreadCount(), 0u);
  EXPECT_EQ(RunCount(pool), 0);
}

TEST(TesselWorkerPoolTest, StopWhileWorkIsInsideDoWork) {
  ScriptedWorker worker;
  auto pool = std::make_unique<WorkerPool>(&worker);
  pool->Resize(3);
  pool->Resume();
  worker.Block();
  Announce(*pool, 2);
  worker.AwaitInside(2);
  AwaitIdle(*pool, 1);  // the third thread waits for work
  std::thread releaser([&] {
    worker.AwaitInside(3);  // the idle thread's stop call joins the others
    worker.Release();
  });
  pool.reset();  // destruction stops and joins
  releaser.join();
  EXPECT_EQ(worker.calls(), 3);
}

// The thread list's storage comes from the allocator the pool was placed
// with, and goes back to it.
TEST(TesselWorkerPoolTest, ThreadListStorageComesFromThePoolsAllocator) {
  auto* tracker = new testing::CountingTracker;
  ReferentPtr<testing::CountingAllocator> allocator(
      new testing::CountingAllocator(tracker));
  ScriptedWorker worker;
  WorkerPool* pool = new (allocator.get()) WorkerPool(&worker);
  EXPECT_EQ(pool->GetAllocator(), allocator.get());
  EXPECT_EQ(tracker->allocations.load(), 1);  // the pool itself
  pool->Resize(4);
  EXPECT_GT(tracker->allocations.load(), 1);
  delete pool;
  EXPECT_EQ(tracker->deallocations.load(), tracker->allocations.load());
}

// Announcing work from another thread while the owner resizes: every permit
// is accounted for, as a DoWork call or as one still counted.
TEST(TesselWorkerPoolTest, ResizeWhileWorkIsAnnounced) {
  ScriptedWorker worker;
  WorkerPool pool(&worker);
  pool.Resume();
  constexpr int kAnnounced = 2000;
  std::thread announcer([&] { Announce(pool, kAnnounced); });
  int stop_permits = 0;
  for (size_t size : {4u, 8u, 2u, 6u, 1u, 0u, 3u, 0u}) {
    const size_t before = pool.GetThreadCount();
    if (size < before) stop_permits += static_cast<int>(before);
    pool.Resize(size);
    EXPECT_EQ(pool.GetThreadCount(), size);
  }
  announcer.join();
  EXPECT_EQ(RunCount(pool), 0);
  EXPECT_EQ(worker.calls() + WorkCount(pool), kAnnounced + stop_permits);
}

}  // namespace
}  // namespace base
}  // namespace tessel
