/*
 * Tracks object lifetimes through values a test can read: a destruction counter that the test
 * owns, the object's reference count, and the totals of a counting allocator. The single-threaded
 * tests fix the order in which an object, its proxy and its handles go away. The race tests repeat
 * the two contested steps, installing the first proxy and acquiring during the last release, with
 * threads held back by a start flag. Every destruction counter is declared before the objects that
 * point to it, because their destructors write to it. The last test covers the spin lock alone.
 */
#include "tessel/base/referent.h"

#include <atomic>
#include <thread>
#include <vector>

#include "gtest/gtest.h"
#include "tessel/base/testing/capturing_writer.h"
#include "tessel/base/testing/counting_allocator.h"

namespace tessel {
namespace base {
namespace {

using testing::CapturingWriter;

// Counts its destructions in a counter the test owns.
class Counted : public Referent {
 public:
  explicit Counted(std::atomic<int>* destroyed) : destroyed_(destroyed) {}
  ~Counted() override { destroyed_->fetch_add(1); }

 private:
  // Not owned: the destructor writes through it, so the counter must outlive the object.
  std::atomic<int>* destroyed_;
};

// The weakly referable counterpart of Counted; `value` gives a thread something to read through an
// acquired pointer.
class Target : public WeakReferent {
 public:
  explicit Target(std::atomic<int>* destroyed) : destroyed_(destroyed) {}
  ~Target() override { destroyed_->fetch_add(1); }
  int value = 7;

 private:
  std::atomic<int>* destroyed_;
};

TEST(TesselReferentPtrTest, LastPointerDestroysOnce) {
  std::atomic<int> destroyed{0};
  {
    ReferentPtr<Counted> a(new Counted(&destroyed));
    EXPECT_EQ(a->GetReferenceCount(), 1);
    ReferentPtr<Counted> b = a;
    ReferentPtr<Counted> c;
    c = b;
    EXPECT_EQ(a->GetReferenceCount(), 3);
    c = c.get();  // the object it holds already: nothing changes
    EXPECT_EQ(a->GetReferenceCount(), 3);
    // The move hands over b's count instead of adding one, so the total stays at 3, now held by a,
    // c and moved.
    ReferentPtr<Counted> moved(std::move(b));
    EXPECT_FALSE(b);
    EXPECT_EQ(a->GetReferenceCount(), 3);
    a.reset();
    moved = nullptr;
    EXPECT_EQ(destroyed.load(), 0);
    EXPECT_EQ(c->GetReferenceCount(), 1);
  }
  EXPECT_EQ(destroyed.load(), 1);
}

TEST(TesselReferentPtrTest, ResetToAnObjectOnlyTheOldOneKeepsAlive) {
  // A holder whose object owns the next one: resetting to that next object
  // must count it before the old one (and with it the owner) goes.
  struct Node : Referent {
    ReferentPtr<Node> next;
  };
  ReferentPtr<Node> head(new Node);
  head->next = new Node;
  head = head->next.get();
  // The second node went from 1 to 2 when head counted it, then back to 1 when the first node was
  // destroyed together with its `next`. Dropping the first node before counting the second would
  // have freed the second.
  EXPECT_EQ(head->GetReferenceCount(), 1);
}

TEST(TesselReferentPtrTest, LastReleaseOnAnyThread) {
  std::atomic<int> destroyed{0};
  ReferentPtr<Counted> shared(new Counted(&destroyed));
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    // The capture counts the object on the main thread before the new thread runs, so the reset
    // below cannot destroy it under a thread that has yet to start.
    threads.emplace_back([copy = shared]() mutable {
      for (int i = 0; i < 1000; ++i) {
        ReferentPtr<Counted> again = copy;
      }
    });
  }
  shared.reset();
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(destroyed.load(), 1);
}

TEST(TesselReferentTest, ReleasedObjectGoesBackToItsAllocator) {
  auto* tracker = new testing::CountingTracker;
  ReferentPtr<testing::CountingAllocator> allocator(
      new testing::CountingAllocator(tracker));
  std::atomic<int> destroyed{0};
  ReferentPtr<Counted> object(new (allocator.get()) Counted(&destroyed));
  EXPECT_EQ(object->stored_allocator(), allocator.get());
  // Saved now because the pointer is null after the reset; later only the address is compared,
  // nothing is read through it.
  void* start = object.get();
  object.reset();
  EXPECT_EQ(destroyed.load(), 1);
  EXPECT_EQ(allocator->deallocate_calls.load(), 1);
  EXPECT_EQ(tracker->last_freed.load(), start);
}

TEST(TesselWeakReferentHandleTest, AcquireWhileAliveAndNoneAfter) {
  std::atomic<int> destroyed{0};
  ReferentPtr<Target> strong(new Target(&destroyed));
  WeakReferentHandle<Target> weak(strong);
  // Copying a handle copies its proxy pointer and counts the proxy once more; the object's own
  // count stays at 1.
  WeakReferentHandle<Target> copy = weak;
  {
    ReferentPtr<Target> acquired = weak.Acquire();
    ASSERT_TRUE(acquired);
    EXPECT_EQ(acquired.get(), strong.get());
    EXPECT_EQ(strong->GetReferenceCount(), 2);
  }
  EXPECT_EQ(strong->GetReferenceCount(), 1);  // handles keep no count
  strong.reset();
  EXPECT_EQ(destroyed.load(), 1);
  // Both handles share one proxy, whose referent was cleared by the release, so each of them
  // answers none.
  EXPECT_FALSE(weak.Acquire());
  EXPECT_FALSE(copy.Acquire());
  EXPECT_TRUE(weak.has_proxy());  // the proxy outlives its object
}

TEST(TesselWeakReferentHandleTest, EmptyHandlesAcquireNone) {
  WeakReferentHandle<Target> never;
  EXPECT_FALSE(never.Acquire());
  // Assign returns on null before it looks at a count, so no proxy is made.
  WeakReferentHandle<Target> null_object(static_cast<Target*>(nullptr));
  EXPECT_FALSE(null_object.has_proxy());
  std::atomic<int> destroyed{0};
  ReferentPtr<Target> strong(new Target(&destroyed));
  WeakReferentHandle<Target> reset(strong);
  reset.reset();
  // The object is still alive here; none is returned because the handle no longer holds a proxy.
  EXPECT_FALSE(reset.Acquire());
}

TEST(TesselWeakReferentHandleTest, ProxyIsSharedAndGoesWithTheLastHandle) {
  auto* tracker = new testing::CountingTracker;
  ReferentPtr<testing::CountingAllocator> allocator(
      new testing::CountingAllocator(tracker));
  std::atomic<int> destroyed{0};
  ReferentPtr<Target> strong(new (allocator.get()) Target(&destroyed));
  EXPECT_EQ(tracker->allocations.load(), 1);
  auto weak = std::make_unique<WeakReferentHandle<Target>>(strong);
  // Assign finds the proxy already installed and only counts it: one count for the object and one
  // for each handle, 3 in all.
  WeakReferentHandle<Target> second(strong.get());
  // One proxy, placed with the object's own allocator.
  EXPECT_EQ(tracker->allocations.load(), 2);
  strong.reset();
  EXPECT_EQ(tracker->deallocations.load(), 1);  // the object; the proxy stays
  // This destroys the handle itself, while second.reset() below only empties one; either way one
  // proxy count goes. The proxy's count runs 3, 2 (object gone), 1 (here), 0.
  weak.reset();
  EXPECT_EQ(tracker->deallocations.load(), 1);
  second.reset();
  EXPECT_EQ(tracker->deallocations.load(), 2);
}

TEST(TesselWeakReferentHandleTest, UnownedObjectIsReportedAndLeftAlone) {
  std::atomic<int> destroyed{0};
  Target on_stack(&destroyed);
  WeakReferentHandle<Target> weak;
  {
    CapturingWriter writer;
    // The count is 0, so Assign must refuse before it makes its temporary strong pointer: that
    // pointer would take the count to 1 and back to 0, and so delete a stack object.
    weak = &on_stack;
    ASSERT_EQ(writer.entries.size(), 1u);
    EXPECT_EQ(writer.entries[0].severity, TESSEL_ERROR);
    EXPECT_NE(
        writer.entries[0].message.find("] Input pointer was not owned by a "
                                       "ReferentPtr and will be deleted"),
        std::string::npos)
        << writer.entries[0].message;
  }
  EXPECT_EQ(destroyed.load(), 0);
  EXPECT_EQ(on_stack.value, 7);
  EXPECT_FALSE(weak.has_proxy());
  EXPECT_FALSE(weak.Acquire());
  EXPECT_EQ(on_stack.GetReferenceCount(), 0);
}

TEST(TesselWeakReferentHandleTest,
     ObjectDestroyedWithoutItsLastReleaseDetachesItsProxy) {
  std::atomic<int> destroyed{0};
  WeakReferentHandle<Target> weak;
  {
    Target on_stack(&destroyed);
    // With the count at 1, Assign accepts the object. The temporary pointers of Assign and Acquire
    // then move it from 1 to 2 and back, never to 0, so ReleaseLast is not called on the stack
    // object.
    on_stack.AddReference();  // held by something that is not a ReferentPtr
    weak = &on_stack;
    EXPECT_TRUE(weak.Acquire());
  }
  // No last release took place; the WeakReferent destructor cleared the proxy's referent when the
  // scope ended.
  EXPECT_FALSE(weak.Acquire());
}

// Threads race to make the first weak handle of one object: all end with
// one proxy, and the losers' proxies are destroyed.
TEST(TesselWeakReferentHandleRaceTest, FirstHandlesShareOneProxy) {
  for (int round = 0; round < 50; ++round) {
    auto* tracker = new testing::CountingTracker;
    ReferentPtr<testing::CountingAllocator> allocator(
        new testing::CountingAllocator(tracker));
    std::atomic<int> destroyed{0};
    ReferentPtr<Target> strong(new (allocator.get()) Target(&destroyed));
    constexpr int kThreads = 8;
    std::vector<WeakReferentHandle<Target>> handles(kThreads);
    std::atomic<bool> go{false};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
      threads.emplace_back([&, t] {
        while (!go.load()) {
        }
        // Each thread writes only its own element and the vector is not resized meanwhile, so the
        // handles themselves need no lock.
        handles[t] = strong;
      });
    }
    go.store(true);
    for (auto& thread : threads) thread.join();
    for (auto& handle : handles)
      EXPECT_EQ(handle.Acquire().get(), strong.get());
    // One allocation is the object itself. If three threads found no proxy, there are 4
    // allocations, 3 proxies made and 2 already freed.
    const int proxies_made = tracker->allocations.load() - 1;
    // Every proxy but the installed one is already gone.
    EXPECT_EQ(tracker->deallocations.load(), proxies_made - 1);
    handles.clear();
    strong.reset();
    EXPECT_EQ(tracker->deallocations.load(), tracker->allocations.load());
  }
}

// Acquire against the last release: a strong pointer is made only while the
// object lives, and the object is destroyed exactly once.
TEST(TesselWeakReferentHandleRaceTest, AcquireAgainstTheLastRelease) {
  for (int round = 0; round < 200; ++round) {
    std::atomic<int> destroyed{0};
    ReferentPtr<Target> strong(new Target(&destroyed));
    WeakReferentHandle<Target> weak(strong);
    std::atomic<bool> go{false};
    std::thread acquirer([&] {
      while (!go.load()) {
      }
      for (int i = 0; i < 100; ++i) {
        if (ReferentPtr<Target> alive = weak.Acquire()) {
          EXPECT_EQ(alive->value, 7);  // never a destroyed object
        }
      }
    });
    go.store(true);
    // If the acquirer holds a count at this moment, its own drop is the last one and destroys the
    // object on that thread, so the counter is checked only after the join.
    strong.reset();
    acquirer.join();
    EXPECT_EQ(destroyed.load(), 1);
    EXPECT_FALSE(weak.Acquire());
  }
}

TEST(TesselSpinLockTest, GuardsACounterAcrossThreads) {
  SpinLock lock;
  // A plain integer on purpose: only the lock keeps the 4 * 20000 increments from overwriting one
  // another.
  int64_t counter = 0;
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < 20000; ++i) {
        SpinLockHolder hold(lock);
        ++counter;
      }
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(counter, 80000);
}

}  // namespace
}  // namespace base
}  // namespace tessel
