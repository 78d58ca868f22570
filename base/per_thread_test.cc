/*
 * Exercises the slots from short-lived threads, which are joined before the counters are checked,
 * so their exit destructors have run by then. Small integers cast to pointers serve as values, as
 * no destructor here dereferences them. The fixture resets the destroyed count and gives back the
 * slots it handed out, while the set-up race runs on a local index with fake allocation functions,
 * apart from the module's real one.
 */
#include "base/per_thread.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <thread>
#include <vector>

#include "gtest/gtest.h"

namespace base {
namespace {

std::atomic<int> destroyed{0};
std::atomic<intptr_t> last_destroyed{0};
void Count(void* value) {
  destroyed.fetch_add(1);
  last_destroyed.store(reinterpret_cast<intptr_t>(value));
}

class PerThreadTest : public testing::Test {
 protected:
  void SetUp() override { destroyed = 0; }
  void TearDown() override {
    for (int slot : slots_) PerThreadStorage::FreeSlot(slot);
  }
  // Records the slot for TearDown, so tests that use this wrapper do not use up the 64 slots
  // shared by the process.
  int NewSlot(PerThreadStorage::Destructor d) {
    const int slot = PerThreadStorage::NewSlot(d);
    EXPECT_GE(slot, 0);
    slots_.push_back(slot);
    return slot;
  }
  std::vector<int> slots_;
};

TEST_F(PerThreadTest, ValuesArePerThreadAndDestroyedAtThreadExit) {
  const int slot = NewSlot(&Count);
  int main_value;
  PerThreadStorage::Set(slot, &main_value);
  // Read after the main thread's Set, so its own array is already counted and the new thread
  // accounts for exactly one more.
  const int64_t live = per_thread_internal::LiveArraysForTesting();
  std::thread([&] {
    EXPECT_EQ(PerThreadStorage::Get(slot), nullptr);
    PerThreadStorage::Set(slot, reinterpret_cast<void*>(42));
    EXPECT_EQ(PerThreadStorage::Get(slot), reinterpret_cast<void*>(42));
    EXPECT_EQ(per_thread_internal::LiveArraysForTesting(), live + 1);
  }).join();
  EXPECT_EQ(destroyed.load(), 1);
  EXPECT_EQ(last_destroyed.load(), 42);
  EXPECT_EQ(per_thread_internal::LiveArraysForTesting(), live)
      << "the array is freed";
  EXPECT_EQ(PerThreadStorage::Get(slot), &main_value);
}

TEST_F(PerThreadTest, ThreadThatNeverStoredRunsNoDestructor) {
  const int slot = NewSlot(&Count);
  const int64_t live = per_thread_internal::LiveArraysForTesting();
  // Get does not make an array, so thread exit has nothing to destroy.
  std::thread([&] { EXPECT_EQ(PerThreadStorage::Get(slot), nullptr); }).join();
  EXPECT_EQ(destroyed.load(), 0);
  EXPECT_EQ(per_thread_internal::LiveArraysForTesting(), live);
}

TEST_F(PerThreadTest, ManyThreadsLeaveNoArrayBehind) {
  const int slot = NewSlot(&Count);
  const int64_t live = per_thread_internal::LiveArraysForTesting();
  std::vector<std::thread> threads;
  for (int i = 0; i < 16; ++i) {
    threads.emplace_back([slot, i] {
      // Adding 1 keeps the first thread's value from being null, which would be skipped and give
      // 15 calls instead of 16.
      PerThreadStorage::Set(
          slot, reinterpret_cast<void*>(static_cast<intptr_t>(i + 1)));
    });
  }
  for (std::thread& t : threads) t.join();
  EXPECT_EQ(destroyed.load(), 16);
  EXPECT_EQ(per_thread_internal::LiveArraysForTesting(), live);
}

// A destructor that stores into another slot: the next pass destroys that.
int chained_slot = -1;
std::atomic<int> chained_calls{0};
void StoreIntoChained(void* value) {
  PerThreadStorage::Set(chained_slot, reinterpret_cast<void*>(7));
}
void CountChained(void* value) {
  EXPECT_EQ(value, reinterpret_cast<void*>(7));
  chained_calls.fetch_add(1);
}

TEST_F(PerThreadTest, ValueStoredByADestructorIsDestroyedInTheNextPass) {
  chained_slot = NewSlot(&CountChained);
  const int first = NewSlot(&StoreIntoChained);
  // The chained slot comes first, so its value appears only after its pass.
  ASSERT_LT(chained_slot, first);
  std::thread([&] {
    // Pass one finds the chained slot null, then this value's destructor stores 7 there; pass two
    // hands the 7 to CountChained.
    PerThreadStorage::Set(first, reinterpret_cast<void*>(1));
  }).join();
  EXPECT_EQ(chained_calls.load(), 1);
}

// A destructor that puts its value back every time runs four times.
int reappearing_slot = -1;
std::atomic<int> reappearing_calls{0};
void PutBack(void* value) {
  reappearing_calls.fetch_add(1);
  PerThreadStorage::Set(reappearing_slot, value);
}

TEST_F(PerThreadTest, ReappearingValuesAreLeftAfterTheFourthPass) {
  reappearing_slot = NewSlot(&PutBack);
  const int64_t live = per_thread_internal::LiveArraysForTesting();
  std::thread([&] {
    PerThreadStorage::Set(reappearing_slot, reinterpret_cast<void*>(3));
  }).join();
  // Each pass clears the slot and calls PutBack, which stores the 3 again for the next one. After
  // pass four the 3 is dropped and the array is freed all the same.
  EXPECT_EQ(reappearing_calls.load(), 4);
  EXPECT_EQ(per_thread_internal::LiveArraysForTesting(), live);
}

TEST_F(PerThreadTest, SlotWithoutDestructorKeepsItsValueAndIsNeverCalled) {
  const int plain = NewSlot(nullptr);
  const int counted = NewSlot(&Count);
  // This array is on the test's stack. The run clears the thread's index afterwards, so the detach
  // callback finds null and does not try to delete it.
  void* values[PerThreadStorage::kSlots] = {};
  values[plain] = reinterpret_cast<void*>(5);
  values[counted] = reinterpret_cast<void*>(6);
  std::thread([&] {
    PerThreadStorage::RunThreadExitDestructors(values);
    EXPECT_EQ(PerThreadStorage::Get(plain), nullptr)
        << "the index is cleared afterwards";
  }).join();
  EXPECT_EQ(values[plain], reinterpret_cast<void*>(5));
  EXPECT_EQ(values[counted], nullptr);
  EXPECT_EQ(destroyed.load(), 1);
}

TEST_F(PerThreadTest, SlotsRunOutAndComeBack) {
  std::vector<int> taken;
  int slot;
  // Takes whatever is left of the 64 slots, so the test does not depend on how many are already
  // reserved.
  while ((slot = PerThreadStorage::NewSlot(nullptr)) >= 0)
    taken.push_back(slot);
  EXPECT_EQ(PerThreadStorage::NewSlot(nullptr), -1);
  PerThreadStorage::FreeSlot(taken.back());
  // NewSlot returns the lowest free slot, and the one just freed is the only one.
  EXPECT_EQ(PerThreadStorage::NewSlot(nullptr), taken.back());
  for (int s : taken) PerThreadStorage::FreeSlot(s);
  // Out-of-range slots are ignored.
  PerThreadStorage::Set(-1, &slot);
  // 64 is the first number past the end.
  PerThreadStorage::Set(64, &slot);
  EXPECT_EQ(PerThreadStorage::Get(64), nullptr);
}

std::atomic<int> allocs{0};
std::atomic<int> frees{0};
std::atomic<int> next_key{100};
// Hands out distinct keys from 100 up, so that none equals the -1 that means unset.
platform::TlsIndex FakeAlloc(platform::TlsDetachCallback) {
  allocs.fetch_add(1);
  return next_key.fetch_add(1);
}
bool FakeFree(platform::TlsIndex) {
  frees.fetch_add(1);
  return true;
}

TEST(PerThreadSetUpTest, RacingSetUpsKeepOneIndex) {
  for (int round = 0; round < 20; ++round) {
    std::atomic<int32_t> index{-1};
    allocs = 0;
    frees = 0;
    std::atomic<bool> go{false};
    int32_t seen[8];
    std::vector<std::thread> threads;
    for (int i = 0; i < 8; ++i) {
      threads.emplace_back([&, i] {
        // Holds the early threads until all eight exist, which makes overlapping set-ups more
        // likely.
        while (!go.load()) {
        }
        seen[i] = per_thread_internal::SetUpIndex(index, &FakeAlloc, &FakeFree);
      });
    }
    go = true;
    for (std::thread& t : threads) t.join();
    for (int32_t s : seen) EXPECT_EQ(s, index.load());
    // A late thread may find the index installed and allocate nothing, so the counts vary but
    // their difference does not: 3 allocations go with 2 frees.
    EXPECT_EQ(allocs.load() - frees.load(), 1)
        << "every losing index is given back";
  }
}

void PrintAtExit(void* value) {
  fprintf(stderr, "destroyed %d at exit\n",
          static_cast<int>(reinterpret_cast<intptr_t>(value)));
}

TEST(PerThreadDeathTest, ProcessExitRunsTheExitingThreadsDestructors) {
  // The statement runs in a child process, where the storing thread itself calls exit; the 9 must
  // reach PrintAtExit without any thread being joined.
  EXPECT_EXIT(
      {
        const int slot = PerThreadStorage::NewSlot(&PrintAtExit);
        PerThreadStorage::Set(slot, reinterpret_cast<void*>(9));
        exit(0);
      },
      testing::ExitedWithCode(0), "destroyed 9 at exit");
}

}  // namespace
}  // namespace base
