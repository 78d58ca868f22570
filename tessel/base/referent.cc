#include "tessel/base/referent.h"

#include "tessel/base/logging.h"

namespace tessel {
namespace base {

WeakReferent::~WeakReferent() {
  // An object destroyed without its last release (a member, or on the
  // stack) still detaches its proxy, so no handle reaches freed memory.
  if (Proxy* proxy = proxy_.exchange(nullptr, std::memory_order_acq_rel)) {
    {
      SpinLockHolder lock(proxy->lock_);
      proxy->referent_ = nullptr;
    }
    proxy->RemoveReference();
  }
}

void WeakReferent::ReleaseLast() {
  if (Proxy* proxy = proxy_.exchange(nullptr, std::memory_order_acq_rel)) {
    {
      SpinLockHolder lock(proxy->lock_);
      proxy->referent_ = nullptr;
    }
    // The proxy lives on while handles hold it.
    proxy->RemoveReference();
  }
  Shareable::ReleaseLast();
}

void WeakReferentHandleBase::Assign(WeakReferent* object) {
  proxy_.reset();
  if (object == nullptr) return;
  if (object->GetReferenceCount() == 0) {
    TESSEL_LOG(ERROR)
        << "Input pointer was not owned by a ReferentPtr and will be deleted";
    return;
  }
  ReferentPtr<WeakReferent> keep(object);
  WeakReferent::Proxy* proxy = object->proxy_.load(std::memory_order_acquire);
  if (proxy == nullptr) {
    auto* fresh = new (object->GetAllocator()) WeakReferent::Proxy(object);
    if (fresh != nullptr) {
      fresh->AddReference();  // the object's reference
      if (object->proxy_.compare_exchange_strong(proxy, fresh,
                                                 std::memory_order_acq_rel,
                                                 std::memory_order_acquire)) {
        proxy = fresh;
      } else {
        fresh->RemoveReference();  // another thread installed one first
      }
    }
  }
  proxy_ = proxy;
}

WeakReferent* WeakReferentHandleBase::AcquireCounted() const {
  WeakReferent::Proxy* proxy = proxy_.get();
  if (proxy == nullptr) return nullptr;
  SpinLockHolder lock(proxy->lock_);
  WeakReferent* object = proxy->referent_;
  if (object == nullptr) return nullptr;
  // Keep the increment only if the object was alive; when the old count was
  // 0 its release is under way on another thread, which goes on undisturbed:
  // undo without the zero test.
  if (object->ref_count_.fetch_add(1, std::memory_order_acq_rel) > 0)
    return object;
  object->ref_count_.fetch_sub(1, std::memory_order_acq_rel);
  return nullptr;
}

}  // namespace base
}  // namespace tessel
