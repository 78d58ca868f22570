// Allocators, the allocation manager, and objects that remember where they
// were placed.
//
// The network layer places its heap objects through `Allocator` objects
// rather than the global heap. An `Allocatable` object remembers the
// allocator that placed it and gives its memory back to that allocator, with
// nothing stored in front of the object: the allocation operator leaves a
// placement record {block start, block end, allocator} in the calling
// thread's `Allocatable::Helper`, the constructor takes the record whose block
// holds it, the destructor leaves a deletion record {block start, allocator},
// and the deallocation operator takes that one. A new-expression and a
// delete-expression run both halves on one thread, so the records need no
// lock and normally hold only the object being built or deleted.
//
//   Foo* foo = new (allocator) Foo(...);  // null allocator: the default one
//   delete foo;                           // back to `allocator`
//
// Objects built without the allocation operator (members, stack objects,
// elements of an allocator-aware container) have no block start; they take
// the thread's construction allocator if one is set. Containers take their
// storage from an allocator through `ContainerAllocator<T>`, which sets the
// construction allocator while it builds an element.
//
// When the per-thread bookkeeping cannot be made (no thread-local slot),
// placement goes on without records, and memory for which no deletion record
// is found goes back to the default allocator.
#ifndef TESSEL_BASE_ALLOCATOR_H_
#define TESSEL_BASE_ALLOCATOR_H_

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <new>
#include <type_traits>
#include <utility>
#include <vector>

#include "absl/synchronization/mutex.h"
#include "platform/tls.h"
#include "tessel/base/referent_ptr.h"

namespace tessel {
namespace base {

class AllocationManager;

// A reference-counted source of memory; `ReleaseLast` deletes it.
class Allocator : public Shareable {
 public:
  // Told of every allocation and deallocation of the allocator it is set on.
  class Tracker : public Shareable {
   public:
    virtual void OnAllocate(Allocator* allocator, size_t size,
                            void* result) = 0;
    virtual void OnDeallocate(Allocator* allocator, void* pointer) = 0;
  };

  Allocator() = default;
  explicit Allocator(ReferentPtr<Tracker> tracker)
      : tracker_(std::move(tracker)) {}
  ~Allocator() override = default;

  // The allocation manager's allocator of tier 0, 1 or 2; null for another
  // tier.
  virtual Allocator* GetTierAllocator(int tier);
  // Memory for `size` bytes, or null.
  virtual void* Allocate(size_t size) = 0;
  // Gives back memory from Allocate.
  virtual void Deallocate(void* pointer) = 0;

  // Allocate, then tells the tracker (if any) of the result, null included.
  void* AllocateTracked(size_t size);
  // Tells the tracker (if any) first, then Deallocate.
  void DeallocateTracked(void* pointer);

  Tracker* tracker() const { return tracker_.get(); }

 private:
  ReferentPtr<Tracker> tracker_;
};

// The process-wide allocators by tier. All three tiers share one allocator
// of the C heap; the default allocator is tier 1's.
class AllocationManager {
 public:
  // malloc and free.
  class MallocAllocator : public Allocator {
   public:
    void* Allocate(size_t size) override;
    void Deallocate(void* pointer) override;
  };

  static constexpr int kTierCount = 3;

  AllocationManager();
  AllocationManager(const AllocationManager&) = delete;
  AllocationManager& operator=(const AllocationManager&) = delete;
  ~AllocationManager();

  // Null for a tier outside 0..2.
  Allocator* GetTierAllocator(int tier) const;
  Allocator* GetDefaultAllocator() const { return tiers_[default_tier_].get(); }
  int default_tier() const { return default_tier_; }

 private:
  int32_t default_tier_ = 1;
  ReferentPtr<Allocator> tiers_[kTierCount];
  ReferentPtr<Allocator> malloc_allocator_;
};

// The process-wide manager, made on first use (lock-free) and deleted at
// process exit; used after that, a new one is made and left to the process.
AllocationManager* GetAllocationManager();

// Gives each thread its own T, reached through a thread-local slot; a T is
// made on its thread's first request.
//
// A host may end the process while threads of the layer still run (a network
// manager's workers dropping their last requests), and such a thread goes on
// using its own T during and after the exit deletion of the singleton. So the
// slot, the list of every T made and the mutex over that list belong to the
// process, not to the singleton, and a running thread's T is never freed:
// the singleton's deletion at exit frees the T of every thread that has ended
// and the T of the thread running the deletion, and leaves the others to the
// process. Thread exit frees nothing; it only marks the thread's T as ended
// (and the thread no longer reaches it).
template <typename T>
class ThreadLocalObject {
 public:
  ThreadLocalObject() = default;
  ThreadLocalObject(const ThreadLocalObject&) = delete;
  ThreadLocalObject& operator=(const ThreadLocalObject&) = delete;
  // Frees the T of ended threads and the calling thread's own; see above.
  ~ThreadLocalObject();

  // The calling thread's T, made on first request; null when the slot could
  // not be made.
  static T* Get();

 private:
  struct Record;
  struct Records;

  // The process-wide slot and list, made on first use and never freed.
  static Records& GetRecords();
  // The calling thread's T if it has one, else null.
  static T* FindForThisThread(Records& records);
  // Makes, lists and stores the calling thread's T; null without a slot.
  static T* MakeForThisThread(Records& records);
  // Thread end (and the exiting thread at process exit): the thread lets go
  // of its T and marks it ended.
  static void OnDetach(int32_t key, platform::TlsDetachReason reason);
};

// Base of placed objects.
class Allocatable {
 public:
  // The calling thread's placement bookkeeping.
  class Helper {
   public:
    struct PlacementRecord {
      char* start;
      char* end;
      Allocator* allocator;  // kept alive by the caller of the allocation
    };
    struct DeletionRecord {
      void* start;
      ReferentPtr<Allocator> allocator;
    };

    std::vector<PlacementRecord> placements;
    std::vector<DeletionRecord> deletions;
    // Taken by objects built now on this thread that no placement record
    // covers; null unless set.
    Allocator* construction_allocator = nullptr;
  };

  // Takes the allocator of the placement record whose block holds this
  // object, else the thread's construction allocator.
  Allocatable();
  // A copy is placed on its own: it does not take the other's allocator.
  Allocatable(const Allocatable&) : Allocatable() {}
  Allocatable& operator=(const Allocatable&) { return *this; }
  virtual ~Allocatable();

  // Memory for the object from `allocator` (the default allocator when
  // null), or null when the allocator has none; the new-expression then
  // builds nothing.
  static void* operator new(size_t size, Allocator* allocator) noexcept;
  static void* operator new(size_t size) noexcept {
    return operator new(size, static_cast<Allocator*>(nullptr));
  }
  static void* operator new(size_t, void* where) noexcept { return where; }
  // Gives the memory back to the allocator of its deletion record.
  static void operator delete(void* pointer);
  // Used when a constructor throws: the record of the half-built object is
  // taken either way.
  static void operator delete(void* pointer, Allocator* allocator);
  static void operator delete(void*, void*) {}

  // Sets the calling thread's construction allocator (null clears it).
  static void SetConstructionAllocator(Allocator* allocator);

  // The allocator stored at construction, else the default allocator.
  Allocator* GetAllocator() const;
  // The allocator stored at construction, or null.
  Allocator* stored_allocator() const { return allocator_.get(); }
  // Start of the block holding the object; null unless it was made by the
  // allocation operator.
  void* memory_start() const { return memory_start_; }

 private:
  ReferentPtr<Allocator> allocator_;
  void* memory_start_ = nullptr;
};

// The per-thread placement bookkeeping; its singleton is registered as
// "ThreadLocalObject<Helper>*".
template <>
Allocatable::Helper* ThreadLocalObject<Allocatable::Helper>::Get();

// Standard-container allocator over an Allocator: storage through
// AllocateTracked/DeallocateTracked, and while it builds an element the
// thread's construction allocator is its own, so Allocatable elements take
// it. A null allocator means the default allocator.
template <typename T>
class ContainerAllocator {
 public:
  using value_type = T;
  using propagate_on_container_copy_assignment = std::true_type;
  using propagate_on_container_move_assignment = std::true_type;
  using propagate_on_container_swap = std::true_type;
  using is_always_equal = std::false_type;

  explicit ContainerAllocator(Allocator* allocator = nullptr);
  template <typename U>
  ContainerAllocator(const ContainerAllocator<U>& other)  // NOLINT: rebinding
      : allocator_(other.allocator()) {}

  T* allocate(size_t count) {
    if (count > static_cast<size_t>(-1) / sizeof(T))
      throw std::bad_array_new_length();
    void* memory = allocator_->AllocateTracked(count * sizeof(T));
    if (memory == nullptr) throw std::bad_alloc();
    return static_cast<T*>(memory);
  }
  void deallocate(T* pointer, size_t) {
    allocator_->DeallocateTracked(pointer);
  }

  template <typename U, typename... Args>
  void construct(U* where, Args&&... args) {
    Allocatable::SetConstructionAllocator(allocator_.get());
    struct Clear {
      ~Clear() { Allocatable::SetConstructionAllocator(nullptr); }
    } clear;
    ::new (static_cast<void*>(where)) U(std::forward<Args>(args)...);
  }

  Allocator* allocator() const { return allocator_.get(); }

  template <typename U>
  bool operator==(const ContainerAllocator<U>& other) const {
    return allocator_.get() == other.allocator();
  }
  template <typename U>
  bool operator!=(const ContainerAllocator<U>& other) const {
    return !(*this == other);
  }

 private:
  ReferentPtr<Allocator> allocator_;
};

template <typename T>
ContainerAllocator<T>::ContainerAllocator(Allocator* allocator)
    : allocator_(allocator != nullptr
                     ? allocator
                     : GetAllocationManager()->GetDefaultAllocator()) {}

}  // namespace base
}  // namespace tessel

#endif  // TESSEL_BASE_ALLOCATOR_H_
