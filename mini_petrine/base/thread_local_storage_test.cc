/*
 * Exercises thread-local slots by storing values on short-lived threads and looking at what the
 * exit hook did once join returns. Destructors are plain function pointers without captures, so
 * the tests share state with them through globals and statics. The cases cover the order of calls,
 * the limit on repeated passes and running out of slots.
 */
#include "mini_petrine/base/thread_local_storage.h"

#include <atomic>
#include <thread>
#include <vector>

#include "gtest/gtest.h"
#include "mini_petrine/base/logging.h"

namespace base {
namespace internal {
namespace {

// Slots are process-wide and never given back, so each test takes its own.
std::vector<int>* g_order;
int g_order_slot_low = -1;
int g_order_slot_high = -1;

void RecordLow(void* value) {
  g_order->push_back(static_cast<int>(reinterpret_cast<intptr_t>(value)));
}
void RecordHigh(void* value) {
  g_order->push_back(static_cast<int>(reinterpret_cast<intptr_t>(value)));
  // Storing again makes a second pass, after the lower slot's destructor.
  if (value == reinterpret_cast<void*>(2)) {
    // The hook clears a slot before calling its destructor, so this store survives and is picked
    // up by the next pass.
    SetThreadLocalSlotValue(g_order_slot_high, reinterpret_cast<void*>(4));
  }
}

TEST(ThreadExitHookTest, RunsDestructorsHighestSlotFirstUntilAPassCallsNone) {
  std::vector<int> order;
  g_order = &order;
  g_order_slot_low = AllocateThreadLocalSlot(&RecordLow);
  g_order_slot_high = AllocateThreadLocalSlot(&RecordHigh);
  ASSERT_GE(g_order_slot_low, 0);
  ASSERT_GT(g_order_slot_high, g_order_slot_low);
  std::thread([] {
    SetThreadLocalSlotValue(g_order_slot_low, reinterpret_cast<void*>(1));
    SetThreadLocalSlotValue(g_order_slot_high, reinterpret_cast<void*>(2));
    EXPECT_EQ(GetThreadLocalSlotValue(g_order_slot_high),
              reinterpret_cast<void*>(2));
  }).join();
  // The first pass calls the higher slot with 2, which stores 4, then the lower slot with 1; the
  // second pass finds only the 4.
  EXPECT_EQ(order, (std::vector<int>{2, 1, 4}));
  // Values belong to their thread.
  EXPECT_EQ(GetThreadLocalSlotValue(g_order_slot_high), nullptr);
}

int g_forever_slot = -1;
std::atomic<int> g_forever_calls{0};
void StoreAgainForever(void* value) {
  ++g_forever_calls;
  SetThreadLocalSlotValue(g_forever_slot, value);
}

TEST(ThreadExitHookDeathTest, DestructorsThatNeverSettleEndTheProcess) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_DEATH(
      {
        logging::SetLogDestination(logging::kLogToStderr);
        g_forever_slot = AllocateThreadLocalSlot(&StoreAgainForever);
        std::thread([] {
          // The address serves only as a non-null value; a null one would be skipped by the hook.
          SetThreadLocalSlotValue(g_forever_slot, &g_forever_calls);
        }).join();
      },
      R"(Check failed: --remaining_attempts > 0 \(0 vs\. 0\)\. )");
}

TEST(ThreadExitHookTest, TwoHundredFiftyFivePassesAreAllowed) {
  // Static, so that the lambda can name the slot without capturing it and still convert to a
  // function pointer.
  static int slot = AllocateThreadLocalSlot([](void* value) {
    int* left = static_cast<int*>(value);
    if (--*left > 0) SetThreadLocalSlotValue(slot, left);
  });
  // Each call takes one off and stores again while any remain, so the 255th call stores nothing
  // and the next pass ends the loop.
  int left = 255;
  std::thread([&] { SetThreadLocalSlotValue(slot, &left); }).join();
  EXPECT_EQ(left, 0);
}

TEST(ThreadExitHookTest, SlotsRunOutAt256) {
  int taken = 0;
  while (AllocateThreadLocalSlot(nullptr) >= 0) ++taken;
  // Not an exact count, because other tests in the same process may already hold slots.
  EXPECT_LE(taken, kThreadLocalStorageSlots);
  EXPECT_EQ(AllocateThreadLocalSlot(nullptr), -1);
  // A thread that stores nothing passes through the hook untouched.
  std::thread([] {}).join();
}

}  // namespace
}  // namespace internal
}  // namespace base
