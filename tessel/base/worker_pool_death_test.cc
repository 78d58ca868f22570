#include <pthread.h>
#include <signal.h>

#include <string>
#include <system_error>

#include "gtest/gtest.h"
#include "tessel/base/testing/scripted_worker.h"
#include "tessel/base/worker_pool.h"

namespace tessel {
namespace base {
namespace {

using testing::ScriptedWorker;

TEST(TesselWorkerPoolDeathTest, NullWorkerIsAFatalCheck) {
  EXPECT_EXIT(
      { WorkerPool pool(nullptr); }, ::testing::KilledBySignal(SIGABRT),
      "^FATAL \\[./tessel/base/logging:573\\] CHECK_NOTNULL failed: "
      "expression=''worker' Must be non NULL' \nFATAL Dumping stack:\n");
}

// The system refuses new threads (no stack of the default size can be
// mapped): Resize throws, keeps the threads it had, and releases the lock.
TEST(TesselWorkerPoolTest, ThreadStartFailureLeavesResize) {
  ScriptedWorker worker;
  WorkerPool pool(&worker);
  pool.Resize(1);
  pthread_attr_t original;
  ASSERT_EQ(pthread_getattr_default_np(&original), 0);
  size_t original_size = 0;
  pthread_attr_getstacksize(&original, &original_size);
  pthread_attr_t huge;
  pthread_attr_init(&huge);
  ASSERT_EQ(pthread_attr_setstacksize(&huge, size_t{1} << 46), 0);
  ASSERT_EQ(pthread_setattr_default_np(&huge), 0);
  std::string what;
  try {
    pool.Resize(3);
  } catch (const std::system_error& error) {
    what = error.what();
  }
  ASSERT_EQ(pthread_setattr_default_np(&original), 0);
  pthread_attr_destroy(&huge);
  pthread_attr_destroy(&original);
  if (what.empty() && pool.GetThreadCount() == 3) {
    GTEST_SKIP() << "threads with a 64 TiB stack could be started here";
  }
  EXPECT_EQ(what.rfind("thread constructor failed", 0), 0u) << what;
  EXPECT_EQ(pool.GetThreadCount(), 1u);
  pool.Resume();  // the pool lock was released
  pool.Resize(2);
  EXPECT_EQ(pool.GetThreadCount(), 2u);
}

}  // namespace
}  // namespace base
}  // namespace tessel
