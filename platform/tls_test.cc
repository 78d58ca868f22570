/*
 * Exercises the thread-local slots from short-lived threads, which are joined before their effects
 * are checked because detach callbacks run while a thread ends. The callbacks report through
 * globals or, for process exit, through the standard error of a child process. Indexes are freed
 * again in the test process, as the table behind them is shared between tests.
 */
#include "platform/tls.h"

#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <thread>
#include <vector>

#include "gtest/gtest.h"

namespace platform {
namespace {

struct Seen {
  std::atomic<int> thread_detach{0};
  std::atomic<int> process_detach{0};
  std::atomic<void*> value{nullptr};
};
Seen seen;

void RecordDetach(TlsIndex index, TlsDetachReason reason) {
  // This finds the value only because OnThreadExit puts it back after the C library has cleared
  // it.
  seen.value.store(TlsGetValue(index));
  if (reason == TlsDetachReason::kThreadDetach) {
    seen.thread_detach.fetch_add(1);
  } else {
    seen.process_detach.fetch_add(1);
  }
}

TEST(TlsTest, ValuesArePerThread) {
  const TlsIndex index = TlsAlloc();
  ASSERT_NE(index, kTlsOutOfIndexes);
  int mine = 1, theirs = 2;
  ASSERT_TRUE(TlsSetValue(index, &mine));
  std::thread([&] {
    EXPECT_EQ(TlsGetValue(index), nullptr);
    EXPECT_TRUE(TlsSetValue(index, &theirs));
    EXPECT_EQ(TlsGetValue(index), &theirs);
  }).join();
  EXPECT_EQ(TlsGetValue(index), &mine);
  EXPECT_TRUE(TlsFree(index));
}

TEST(TlsTest, UnallocatedIndexesAreRefused) {
  // Valid indexes run from 0 to 63, so -1 and 64 lie just outside on either side.
  for (TlsIndex index : {-1, 64, 1000}) {
    EXPECT_FALSE(TlsFree(index)) << index;
    EXPECT_FALSE(TlsSetValue(index, &seen)) << index;
    EXPECT_EQ(TlsGetValue(index), nullptr) << index;
  }
  const TlsIndex index = TlsAlloc();
  ASSERT_TRUE(TlsFree(index));
  EXPECT_FALSE(TlsFree(index));
  EXPECT_FALSE(TlsSetValue(index, &seen));
}

TEST(TlsTest, FailuresLeaveTheirWindowsErrorNumber) {
  // A fresh thread starts without an error; each failure sets its number.
  std::thread([] {
    EXPECT_EQ(TlsLastError(), 0u);
    EXPECT_FALSE(TlsSetValue(-1, &seen));
    EXPECT_EQ(TlsLastError(), kTlsErrorInvalidParameter);
    // A success leaves the number as it was.
    const TlsIndex index = TlsAlloc();
    ASSERT_NE(index, kTlsOutOfIndexes);
    EXPECT_EQ(TlsLastError(), kTlsErrorInvalidParameter);
    EXPECT_TRUE(TlsFree(index));
    EXPECT_FALSE(TlsFree(index));
    EXPECT_EQ(TlsLastError(), kTlsErrorInvalidParameter);
  }).join();

  std::vector<TlsIndex> taken;
  // Takes what is left until a call fails. Whether the 64 slots fill up or the C library runs out
  // of keys first, the error is the same 259.
  for (TlsIndex index = TlsAlloc(); index != kTlsOutOfIndexes;
       index = TlsAlloc()) {
    taken.push_back(index);
  }
  EXPECT_EQ(TlsLastError(), kTlsErrorNoMoreItems);
  EXPECT_FALSE(taken.empty());
  for (TlsIndex index : taken) EXPECT_TRUE(TlsFree(index));
}

TEST(TlsTest, ThreadDetachSeesTheValueOnlyWhenOneWasStored) {
  const TlsIndex index = TlsAlloc(&RecordDetach);
  ASSERT_NE(index, kTlsOutOfIndexes);
  seen.thread_detach = 0;
  // This thread stores nothing, so its value stays null and the key's destructor is not run.
  std::thread([] {}).join();
  EXPECT_EQ(seen.thread_detach.load(), 0);

  int value = 7;
  std::thread([&] { TlsSetValue(index, &value); }).join();
  // Exactly one call: RecordDetach leaves the value alone, so OnThreadExit clears it and the C
  // library has no reason to call again.
  EXPECT_EQ(seen.thread_detach.load(), 1);
  EXPECT_EQ(seen.value.load(), &value);
  EXPECT_EQ(seen.process_detach.load(), 0);
  TlsFree(index);
}

// A callback that stores a new value is called again for it, a bounded
// number of times.
std::atomic<int> restore_calls{0};
void StoreAgain(TlsIndex index, TlsDetachReason) {
  static int again;
  restore_calls.fetch_add(1);
  TlsSetValue(index, &again);
}

TEST(TlsTest, ValueStoredDuringDetachIsDetachedAgainBoundedly) {
  const TlsIndex index = TlsAlloc(&StoreAgain);
  int value = 1;
  std::thread([&] { TlsSetValue(index, &value); }).join();
  // The first call replaces &value with &again, which OnThreadExit keeps because it differs. The
  // second call stores &again over itself, which looks unchanged and is cleared, so the calls end
  // at 2.
  EXPECT_GE(restore_calls.load(), 2);
  EXPECT_LE(restore_calls.load(), 8);
  TlsFree(index);
}

void PrintProcessDetach(TlsIndex index, TlsDetachReason reason) {
  if (reason == TlsDetachReason::kProcessDetach &&
      TlsGetValue(index) != nullptr) {
    fprintf(stderr, "process detach with value\n");
  }
}

TEST(TlsDeathTest, ProcessDetachRunsOnTheExitingThread) {
  // The block runs in a child process. There exit runs the handler that TlsAlloc registered, on
  // the thread that stored the value, and the printed line is matched against the child's standard
  // error.
  EXPECT_EXIT(
      {
        static int value;
        TlsIndex index = TlsAlloc(&PrintProcessDetach);
        TlsSetValue(index, &value);
        exit(0);
      },
      testing::ExitedWithCode(0), "process detach with value");
}

}  // namespace
}  // namespace platform
