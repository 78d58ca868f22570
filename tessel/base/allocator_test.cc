/*
 * Checks that placed objects give their memory back to the allocator they came from, that
 * containers hand their allocator to their elements, and how long the per-thread bookkeeping
 * lives. Counting allocators and trackers show where memory went, and the calling thread's Helper
 * shows whether records were left behind. That Helper belongs to the thread and outlives a single
 * test, so a test has to leave its record lists empty and the construction allocator cleared for
 * the next one.
 */
#include "tessel/base/allocator.h"

#include <atomic>
#include <map>
#include <new>
#include <stdexcept>
#include <thread>
#include <tuple>
#include <vector>

#include <unistd.h>

#include <cstdio>

#include "gtest/gtest.h"
#include "platform/tls.h"
#include "tessel/base/testing/counting_allocator.h"

namespace tessel {
namespace base {
namespace {

using testing::CountingAllocator;
using testing::CountingTracker;

class Placed : public Allocatable {
 public:
  Placed() = default;
  // Throws from the body, when the Allocatable base is already built and has taken the placement
  // record; unwinding then runs the base's destructor, which leaves a deletion record.
  explicit Placed(bool fail) {
    if (fail) throw std::runtime_error("constructor failed");
  }
  int payload[4] = {1, 2, 3, 4};
};

// An object with a placed member: only the first Allocatable part built
// takes the record.
class Outer : public Allocatable {
 public:
  Placed member;
};

class TesselAllocatorTest : public ::testing::Test {
 protected:
  // Declared first because members are initialized in order and the allocator is built around this
  // tracker. keep_tracker_ holds the fixture's own reference, so the counts can be read through
  // the raw pointer.
  CountingTracker* tracker_ = new CountingTracker;
  ReferentPtr<CountingAllocator> allocator_{new CountingAllocator(tracker_)};
  ReferentPtr<CountingTracker> keep_tracker_{tracker_};
};

TEST_F(TesselAllocatorTest, PlacedObjectRemembersAndReturnsToItsAllocator) {
  Placed* object = new (allocator_.get()) Placed;
  EXPECT_EQ(object->stored_allocator(), allocator_.get());
  EXPECT_EQ(object->GetAllocator(), allocator_.get());
  // The block starts at the object itself and has exactly its size: nothing is stored in front of
  // it.
  EXPECT_EQ(object->memory_start(), object);
  EXPECT_EQ(tracker_->allocations.load(), 1);
  EXPECT_EQ(tracker_->last_size.load(), sizeof(Placed));
  EXPECT_EQ(tracker_->last_result.load(), object);
  delete object;
  EXPECT_EQ(tracker_->deallocations.load(), 1);
  EXPECT_EQ(tracker_->last_freed.load(), object);
  EXPECT_EQ(allocator_->deallocate_calls.load(), 1);
  Allocatable::Helper* helper = ThreadLocalObject<Allocatable::Helper>::Get();
  ASSERT_NE(helper, nullptr);
  // A placement record left behind could be claimed by a later object built at the same address,
  // which would then take the wrong allocator.
  EXPECT_TRUE(helper->placements.empty());
  EXPECT_TRUE(helper->deletions.empty());
}

TEST_F(TesselAllocatorTest, NullAllocatorMeansTheDefaultOne) {
  Allocator* default_allocator = GetAllocationManager()->GetDefaultAllocator();
  ASSERT_NE(default_allocator, nullptr);
  EXPECT_EQ(default_allocator, GetAllocationManager()->GetTierAllocator(1));
  // The cast picks the overload: a bare nullptr would fit both the Allocator* and the void* form
  // of operator new.
  Placed* object = new (static_cast<Allocator*>(nullptr)) Placed;
  EXPECT_EQ(object->stored_allocator(), default_allocator);
  delete object;
  // Goes through the one-argument operator new, which forwards a null allocator and so ends at the
  // same default.
  Placed* plain = new Placed;
  EXPECT_EQ(plain->stored_allocator(), default_allocator);
  delete plain;
}

TEST_F(TesselAllocatorTest, RefusedAllocationBuildsNothingAndRecordsNothing) {
  allocator_->refuse = true;
  // The allocation operator is noexcept, so the new-expression tests its result and skips the
  // constructor on null. The operator also returns before adding a placement record.
  Placed* object = new (allocator_.get()) Placed;
  EXPECT_EQ(object, nullptr);
  // The tracker hears of the null result too.
  EXPECT_EQ(tracker_->allocations.load(), 1);
  EXPECT_EQ(tracker_->last_result.load(), nullptr);
  EXPECT_TRUE(
      ThreadLocalObject<Allocatable::Helper>::Get()->placements.empty());
}

TEST_F(TesselAllocatorTest, MembersAndStackObjectsHaveNoMemoryStart) {
  Outer* outer = new (allocator_.get()) Outer;
  EXPECT_EQ(outer->memory_start(), outer);
  // The base of Outer is built before the member and erases the record. The member lies inside the
  // same block but finds no record, and with no construction allocator set it stores null.
  EXPECT_EQ(outer->member.memory_start(), nullptr);
  EXPECT_EQ(outer->member.stored_allocator(), nullptr);
  delete outer;
  // Two Allocatable destructors ran, but the member has no memory start and so left no deletion
  // record.
  EXPECT_EQ(tracker_->deallocations.load(), 1);
  {
    Placed on_stack;
    EXPECT_EQ(on_stack.memory_start(), nullptr);
    EXPECT_EQ(on_stack.stored_allocator(), nullptr);
    // No stored allocator: the default one is the effective allocator.
    EXPECT_EQ(on_stack.GetAllocator(),
              GetAllocationManager()->GetDefaultAllocator());
  }
  EXPECT_TRUE(ThreadLocalObject<Allocatable::Helper>::Get()->deletions.empty());
}

TEST_F(TesselAllocatorTest,
       OutstandingRecordsAreTakenByContainmentInEitherOrder) {
  for (const bool reversed : {false, true}) {
    auto* tracker2 = new CountingTracker;
    ReferentPtr<CountingAllocator> second(new CountingAllocator(tracker2));
    // Calling the operator directly leaves two placement records outstanding at once, which lets
    // the test choose the order of construction.
    void* a = Allocatable::operator new(sizeof(Placed), allocator_.get());
    void* b = Allocatable::operator new(sizeof(Placed), second.get());
    Placed* built_a;
    Placed* built_b;
    if (reversed) {
      // The global placement form adds no record of its own. Here b is built while a's record
      // still stands first in the list, so taking the first or the last record blindly would fail
      // in one of the two passes.
      built_b = ::new (b) Placed;
      built_a = ::new (a) Placed;
    } else {
      built_a = ::new (a) Placed;
      built_b = ::new (b) Placed;
    }
    EXPECT_EQ(built_a->stored_allocator(), allocator_.get()) << reversed;
    EXPECT_EQ(built_b->stored_allocator(), second.get()) << reversed;
    delete built_a;
    delete built_b;
    // This tracker is new in each pass and sees one deallocation, while the fixture's tracker
    // lives through both passes and ends at two.
    EXPECT_EQ(tracker2->deallocations.load(), 1);
  }
  EXPECT_EQ(tracker_->deallocations.load(), 2);
}

TEST_F(TesselAllocatorTest, ConstructorThatThrowsGivesTheMemoryBack) {
  // The base has already taken the placement record when the body throws. The new-expression then
  // calls the two-argument operator delete, which finds no placement record and falls through to
  // the one-argument form, and that takes the deletion record left by unwinding.
  EXPECT_THROW(new (allocator_.get()) Placed(true), std::runtime_error);
  EXPECT_EQ(tracker_->deallocations.load(), 1);
  Allocatable::Helper* helper = ThreadLocalObject<Allocatable::Helper>::Get();
  EXPECT_TRUE(helper->placements.empty());
  EXPECT_TRUE(helper->deletions.empty());
}

TEST_F(TesselAllocatorTest, ConstructionAllocatorAppliesToUnplacedObjects) {
  Allocatable::SetConstructionAllocator(allocator_.get());
  Placed taken;
  // The setting holds for the whole thread until it is cleared, so without this line not_taken
  // would pick up the allocator too.
  Allocatable::SetConstructionAllocator(nullptr);
  Placed not_taken;
  EXPECT_EQ(taken.stored_allocator(), allocator_.get());
  EXPECT_EQ(taken.memory_start(), nullptr);
  EXPECT_EQ(not_taken.stored_allocator(), nullptr);
}

TEST_F(TesselAllocatorTest, ContainerElementsTakeTheContainersAllocator) {
  {
    std::vector<Placed, ContainerAllocator<Placed>> list{
        ContainerAllocator<Placed>(allocator_.get())};
    list.emplace_back();
    list.emplace_back();  // grows: storage again, elements moved in
    // Moving an Allocatable runs its copy constructor, which ignores the source's allocator. The
    // moved elements still have the right one because construct() sets the construction allocator
    // around each build.
    for (const Placed& element : list) {
      EXPECT_EQ(element.stored_allocator(), allocator_.get());
      EXPECT_EQ(element.memory_start(), nullptr);
    }
    EXPECT_GE(tracker_->allocations.load(), 2);
    // The construction allocator is cleared after each element.
    Placed after;
    EXPECT_EQ(after.stored_allocator(), nullptr);
  }
  // Elements have no memory start and return nothing themselves; the balance comes from the
  // container's own storage.
  EXPECT_EQ(tracker_->allocations.load(), tracker_->deallocations.load());
  {
    // A node-based container rebinds to its node type; the element built in
    // the node still takes the container's allocator.
    using Map = std::map<int, Placed, std::less<int>,
                         ContainerAllocator<std::pair<const int, Placed>>>;
    Map map{ContainerAllocator<std::pair<const int, Placed>>(allocator_.get())};
    // Builds the Placed inside the node from no arguments. The construction allocator is set while
    // the whole pair is built, so it reaches the element nested in it.
    map.emplace(std::piecewise_construct, std::forward_as_tuple(1),
                std::forward_as_tuple());
    map[2];
    for (const auto& [key, element] : map) {
      EXPECT_EQ(element.stored_allocator(), allocator_.get()) << key;
    }
  }
  EXPECT_EQ(tracker_->allocations.load(), tracker_->deallocations.load());
  ContainerAllocator<int> refusing(allocator_.get());
  allocator_->refuse = true;
  // Containers expect an exception, so allocate() turns the null result into bad_alloc, unlike
  // Allocatable's operator new, which hands the null on.
  EXPECT_THROW(refusing.allocate(4), std::bad_alloc);
}

TEST(TesselAllocationManagerTest, ThreeTiersShareTheCHeapAllocator) {
  // A manager of the test's own, separate from the process-wide one that the virtual
  // GetTierAllocator asks.
  AllocationManager manager;
  EXPECT_EQ(manager.default_tier(), 1);
  Allocator* tier0 = manager.GetTierAllocator(0);
  ASSERT_NE(tier0, nullptr);
  EXPECT_NE(dynamic_cast<AllocationManager::MallocAllocator*>(tier0), nullptr);
  EXPECT_EQ(manager.GetTierAllocator(1), tier0);
  EXPECT_EQ(manager.GetTierAllocator(2), tier0);
  EXPECT_EQ(manager.GetDefaultAllocator(), tier0);
  EXPECT_EQ(manager.GetTierAllocator(3), nullptr);
  EXPECT_EQ(manager.GetTierAllocator(-1), nullptr);
  // Tier lookups through any allocator reach the process-wide manager.
  EXPECT_EQ(tier0->GetTierAllocator(2),
            GetAllocationManager()->GetTierAllocator(2));
  // This allocator was made without a tracker, so the tracked calls must also work when there is
  // nobody to tell.
  void* memory = tier0->AllocateTracked(32);
  ASSERT_NE(memory, nullptr);
  tier0->DeallocateTracked(memory);
}

TEST(TesselThreadLocalObjectTest, EachThreadHasItsOwnHelper) {
  Allocatable::Helper* mine = ThreadLocalObject<Allocatable::Helper>::Get();
  ASSERT_NE(mine, nullptr);
  EXPECT_EQ(ThreadLocalObject<Allocatable::Helper>::Get(), mine);
  Allocatable::Helper* theirs = nullptr;
  std::thread([&] {
    theirs = ThreadLocalObject<Allocatable::Helper>::Get();
  }).join();
  EXPECT_NE(theirs, nullptr);
  // The addresses must differ because this thread's helper still exists while the other one is
  // made.
  EXPECT_NE(theirs, mine);
}

// An allocator that notes its own destruction.
class NotedAllocator : public AllocationManager::MallocAllocator {
 public:
  // The flag is borrowed and must outlive the allocator, which writes to it while being destroyed.
  explicit NotedAllocator(std::atomic<bool>* gone) : gone_(gone) {}
  ~NotedAllocator() override { gone_->store(true); }

 private:
  std::atomic<bool>* gone_;
};

// The singleton's exit deletion frees the records of threads that have ended
// and the deleting thread's own, and leaves a running thread's record alone.
// Each record holds the last reference to an allocator (in a deletion record),
// so the allocator's destruction shows that its record was freed.
TEST(TesselThreadLocalObjectTest, DeletionFreesOnlyRecordsNoRunningThreadUses) {
  // Lends its address to the deletion records as a block start; no operator delete is called for
  // it, so nothing tries to free it.
  static char block;
  auto leave_reference = [](Allocator* allocator) {
    ThreadLocalObject<Allocatable::Helper>::Get()->deletions.push_back(
        {&block, ReferentPtr<Allocator>(allocator)});
  };
  std::atomic<bool> ended_gone{false}, running_gone{false}, own_gone{false};
  // Joined before the deletion below, so this thread's record is already marked as ended.
  std::thread([&] { leave_reference(new NotedAllocator(&ended_gone)); })
      .join();

  Allocatable::Helper* running_record = nullptr;
  std::atomic<bool> recorded{false}, deleted{false}, kept{false};
  std::thread running([&] {
    leave_reference(new NotedAllocator(&running_gone));
    running_record = ThreadLocalObject<Allocatable::Helper>::Get();
    // Set after the record and its reference exist, so the main thread cannot run the deletion too
    // early. The thread then spins until `deleted`, which keeps it running throughout the
    // deletion.
    recorded.store(true);
    while (!deleted.load()) std::this_thread::yield();
    Allocatable::Helper* mine = ThreadLocalObject<Allocatable::Helper>::Get();
    kept.store(mine == running_record && mine->deletions.size() == 1);
    // Drops the last reference by hand, which is what sets running_gone; the record itself is not
    // freed here.
    mine->deletions.clear();
  });
  while (!recorded.load()) std::this_thread::yield();

  Allocatable::Helper* own = ThreadLocalObject<Allocatable::Helper>::Get();
  ASSERT_TRUE(own->deletions.empty());
  leave_reference(new NotedAllocator(&own_gone));
  // The destructor works on the process-wide list, so deleting a throwaway instance does what the
  // singleton's exit deletion does. It frees this thread's record too: `own` dangles from here on
  // and the helper must be asked for again.
  delete new ThreadLocalObject<Allocatable::Helper>;
  EXPECT_TRUE(ended_gone.load());
  EXPECT_TRUE(own_gone.load());
  EXPECT_FALSE(running_gone.load());
  // This thread asks again: a new, empty record.
  EXPECT_TRUE(ThreadLocalObject<Allocatable::Helper>::Get()->deletions.empty());

  deleted.store(true);
  running.join();
  EXPECT_TRUE(kept.load());
  EXPECT_TRUE(running_gone.load());
}

// With no thread-local slot left there is no per-thread bookkeeping:
// placement goes on without records and the memory goes back to the
// default allocator (the C heap here), with nothing dereferenced or leaked.
TEST(TesselAllocatorDeathTest, PlacementWithoutBookkeeping) {
  GTEST_FLAG_SET(death_test_style,
                 "threadsafe");  // a fresh process: no slot made yet
  // The slots are used up before the first Get(), because the key is made once and its failure
  // then lasts. Exit code 2 means a helper was still made, 3 that placement failed or left a
  // record. With no deletion record the memory goes to the default allocator, which matches
  // because `heap` also uses malloc and free. The pattern lets other output stand between the two
  // messages.
  EXPECT_EXIT(
      {
        while (platform::TlsAlloc() != platform::kTlsOutOfIndexes) {
        }
        if (ThreadLocalObject<Allocatable::Helper>::Get() != nullptr) _exit(2);
        ReferentPtr<Allocator> heap(new AllocationManager::MallocAllocator);
        Placed* object = new (heap.get()) Placed;
        if (object == nullptr || object->memory_start() != nullptr) _exit(3);
        Allocatable::SetConstructionAllocator(heap.get());
        delete object;
        fprintf(stderr, "placed and freed\n");
        exit(0);
      },
      ::testing::ExitedWithCode(0),
      "Unable to create thread-local storage key: 259\n(.|\n)*placed and "
      "freed");
}

}  // namespace
}  // namespace base
}  // namespace tessel
