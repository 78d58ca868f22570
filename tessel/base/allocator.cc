#include "tessel/base/allocator.h"

#include <stdlib.h>

#include <vector>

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
struct ThreadLocalObject<T>::Record {
  T object;
  // Set (under the list's mutex) once the thread has let go of it.
  bool ended = false;
};

template <typename T>
struct ThreadLocalObject<T>::Records {
  int32_t key = CreateTlsKey(&ThreadLocalObject<T>::OnDetach);
  absl::Mutex mutex;
  std::vector<Record*> list ABSL_GUARDED_BY(mutex);
};

template <typename T>
typename ThreadLocalObject<T>::Records& ThreadLocalObject<T>::GetRecords() {
  // Never freed: running threads reach it until the process is gone.
  static Records* const records = new Records;
  return *records;
}

template <typename T>
T* ThreadLocalObject<T>::FindForThisThread(Records& records) {
  auto* record = static_cast<Record*>(GetTlsValue(records.key));
  return record != nullptr ? &record->object : nullptr;
}

template <typename T>
T* ThreadLocalObject<T>::MakeForThisThread(Records& records) {
  if (records.key == -1) return nullptr;
  auto* record = new Record;
  // A failure to store it is reported by SetTlsValue; the record is still
  // listed (and left to the process) and used for this request.
  SetTlsValue(records.key, record);
  absl::MutexLock lock(&records.mutex);
  records.list.push_back(record);
  return &record->object;
}

template <typename T>
void ThreadLocalObject<T>::OnDetach(int32_t key, platform::TlsDetachReason) {
  auto* record = static_cast<Record*>(GetTlsValue(key));
  if (record == nullptr) return;
  // A later request of this thread (a thread-local destructor that runs
  // after this one) makes a new record rather than reach this one.
  SetTlsValue(key, nullptr);
  Records& records = GetRecords();
  absl::MutexLock lock(&records.mutex);
  record->ended = true;
}

template <typename T>
ThreadLocalObject<T>::~ThreadLocalObject() {
  Records& records = GetRecords();
  auto* own = static_cast<Record*>(GetTlsValue(records.key));
  if (own != nullptr) SetTlsValue(records.key, nullptr);
  std::vector<Record*> freed;
  {
    absl::MutexLock lock(&records.mutex);
    auto kept = records.list.begin();
    for (Record* record : records.list) {
      if (record->ended || record == own) {
        freed.push_back(record);
      } else {
        *kept++ = record;
      }
    }
    records.list.erase(kept, records.list.end());
  }
  // Outside the mutex: destroying a T may release what asks for a record.
  for (Record* record : freed) delete record;
}

template <>
Allocatable::Helper* ThreadLocalObject<Allocatable::Helper>::Get() {
  Records& records = GetRecords();
  if (Allocatable::Helper* mine = FindForThisThread(records)) return mine;
  // The thread's first request: the singleton whose exit deletion frees the
  // records exists before the record.
  GetOrCreateSingleton(helper_slot, "ThreadLocalObject<Helper>*",
                       [] { return new HelperSlot; });
  return MakeForThisThread(records);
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
