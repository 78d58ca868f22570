#include "tessel/base/allocator.h"

#include <stdlib.h>

#include "tessel/base/logging.h"
#include "tessel/base/static_deleter.h"

namespace tessel {
namespace base {
namespace {

std::atomic<AllocationManager*> allocation_manager{nullptr};

using HelperSlot = ThreadLocalObject<Allocatable::Helper>;
std::atomic<HelperSlot*> helper_slot{nullptr};

Allocatable::Helper* GetHelper() { return HelperSlot::Get(); }

}  // namespace

Allocator* Allocator::GetTierAllocator(int tier) {
  return GetAllocationManager()->GetTierAllocator(tier);
}

void* Allocator::AllocateTracked(size_t size) {
  void* result = Allocate(size);
  if (tracker_) tracker_->OnAllocate(this, size, result);
  return result;
}

void Allocator::DeallocateTracked(void* pointer) {
  if (tracker_) tracker_->OnDeallocate(this, pointer);
  Deallocate(pointer);
}

void* AllocationManager::MallocAllocator::Allocate(size_t size) {
  return malloc(size);
}

void AllocationManager::MallocAllocator::Deallocate(void* pointer) {
  free(pointer);
}

AllocationManager::AllocationManager()
    : malloc_allocator_(new MallocAllocator) {
  tiers_[2] = malloc_allocator_;
  tiers_[1] = tiers_[2];
  tiers_[0] = tiers_[1];
}

AllocationManager::~AllocationManager() {
  malloc_allocator_.reset();
  tiers_[2].reset();
  tiers_[1].reset();
  tiers_[0].reset();
}

Allocator* AllocationManager::GetTierAllocator(int tier) const {
  if (tier < 0 || tier >= kTierCount) return nullptr;
  return tiers_[tier].get();
}

AllocationManager* GetAllocationManager() {
  return GetOrCreateSingleton(allocation_manager, "AllocationManager*",
                              [] { return new AllocationManager; });
}

template <typename T>
ThreadLocalObject<T>::ThreadLocalObject() : key_(CreateTlsKey()) {}

template <typename T>
ThreadLocalObject<T>::~ThreadLocalObject() {
  {
    absl::MutexLock lock(&mutex_);
    for (T* object : objects_) delete object;
    objects_.clear();
  }
  DeleteTlsKey(key_);
  key_ = -1;
}

template <typename T>
T* ThreadLocalObject<T>::GetForThisThread() {
  if (void* value = GetTlsValue(key_)) return static_cast<T*>(value);
  if (key_ == -1) return nullptr;
  T* object = new T;
  // A failure to store it is reported by SetTlsValue; the object is still
  // listed (and freed at exit) and used for this request.
  SetTlsValue(key_, object);
  absl::MutexLock lock(&mutex_);
  objects_.push_back(object);
  return object;
}

template <>
Allocatable::Helper* ThreadLocalObject<Allocatable::Helper>::Get() {
  HelperSlot* slot = GetOrCreateSingleton(
      helper_slot, "ThreadLocalObject<Helper>*", [] { return new HelperSlot; });
  return slot->GetForThisThread();
}

template class ThreadLocalObject<Allocatable::Helper>;

void* Allocatable::operator new(size_t size, Allocator* allocator) noexcept {
  if (allocator == nullptr)
    allocator = GetAllocationManager()->GetDefaultAllocator();
  void* result = allocator->AllocateTracked(size);
  if (result == nullptr) return nullptr;
  if (Helper* helper = GetHelper()) {
    char* start = static_cast<char*>(result);
    helper->placements.push_back({start, start + size, allocator});
  }
  return result;
}

Allocatable::Allocatable() {
  Helper* helper = GetHelper();
  if (helper == nullptr) return;
  const char* self = reinterpret_cast<const char*>(this);
  auto& records = helper->placements;
  for (auto record = records.begin(); record != records.end(); ++record) {
    if (record->start <= self && self < record->end) {
      allocator_ = record->allocator;
      memory_start_ = record->start;
      records.erase(record);
      return;
    }
  }
  allocator_ = helper->construction_allocator;
}

Allocatable::~Allocatable() {
  if (memory_start_ != nullptr) {
    if (Helper* helper = GetHelper()) {
      helper->deletions.push_back({memory_start_, std::move(allocator_)});
    }
  }
  allocator_.reset();
}

void Allocatable::operator delete(void* pointer) {
  if (pointer == nullptr) return;
  ReferentPtr<Allocator> allocator;
  if (Helper* helper = GetHelper()) {
    auto& records = helper->deletions;
    for (auto record = records.begin(); record != records.end(); ++record) {
      if (record->start == pointer) {
        allocator = std::move(record->allocator);
        records.erase(record);
        break;
      }
    }
  }
  // No record (no bookkeeping on this thread, or memory that the
  // allocation operator did not hand out): the default allocator's heap.
  if (!allocator) allocator = GetAllocationManager()->GetDefaultAllocator();
  allocator->DeallocateTracked(pointer);
}

void Allocatable::operator delete(void* pointer, Allocator* allocator) {
  if (pointer == nullptr) return;
  // A constructor threw. If no Allocatable part took the placement record,
  // it is still there; otherwise the destroyed part left a deletion record.
  if (Helper* helper = GetHelper()) {
    auto& records = helper->placements;
    for (auto record = records.begin(); record != records.end(); ++record) {
      if (record->start == pointer) {
        Allocator* placed_with = record->allocator;
        records.erase(record);
        placed_with->DeallocateTracked(pointer);
        return;
      }
    }
  }
  operator delete(pointer);
}

void Allocatable::SetConstructionAllocator(Allocator* allocator) {
  if (Helper* helper = GetHelper()) helper->construction_allocator = allocator;
}

Allocator* Allocatable::GetAllocator() const {
  if (allocator_) return allocator_.get();
  return GetAllocationManager()->GetDefaultAllocator();
}

}  // namespace base
}  // namespace tessel
