// Reference-counted placed objects and weak references to them.
//
// `Referent` is the usual base of a counted object that is also placed
// through an allocator (allocator.h); hold it with `ReferentPtr`
// (referent_ptr.h). `WeakReferent` adds weak references: a
// `WeakReferentHandle<T>` holds the object's small shared `Proxy`, never the
// object, and `Acquire` gives a strong pointer while the object lives and
// none once it is gone or going.
//
//   ReferentPtr<Manager> manager(new Manager);
//   WeakReferentHandle<Manager> weak(manager);
//   if (ReferentPtr<Manager> alive = weak.Acquire()) alive->Use();
//
// How the weak side stays safe: the proxy's referent pointer is read and
// cleared only under the proxy's spin lock. `Acquire` increments the object's
// count and keeps the reference only if the old count was above 0, so an
// object whose last release is in progress is never revived; the release
// clears the referent under the same lock before the object is destroyed.
// The spin lock is always taken alone.
#ifndef TESSEL_BASE_REFERENT_H_
#define TESSEL_BASE_REFERENT_H_

#include <atomic>

#include "tessel/base/allocator.h"
#include "tessel/base/referent_ptr.h"
#include "tessel/base/spin_lock.h"

namespace tessel {
namespace base {

class Referent : public Allocatable, public Shareable {
 public:
  Referent() = default;
  ~Referent() override = default;
};

class WeakReferent : public Referent {
 public:
  // Shared between the object and its weak handles; after the object is gone
  // it only answers none.
  class Proxy : public Allocatable, public Shareable {
   public:
    explicit Proxy(WeakReferent* referent) : referent_(referent) {}

   private:
    friend class WeakReferent;
    friend class WeakReferentHandleBase;

    WeakReferent* referent_;  // guarded by lock_; null once the object is gone
    SpinLock lock_;
  };

  WeakReferent() = default;
  WeakReferent(const WeakReferent&)
      : WeakReferent() {}  // a copy has its own proxy
  WeakReferent& operator=(const WeakReferent&) { return *this; }
  ~WeakReferent() override;

  // Detaches the proxy (handles answer none from here on), then destroys and
  // frees the object.
  void ReleaseLast() override;

 private:
  friend class WeakReferentHandleBase;

  // Installed by compare-and-swap from none at the first weak handle; the
  // object holds one reference to it.
  std::atomic<Proxy*> proxy_{nullptr};
};

// The untyped part of WeakReferentHandle.
class WeakReferentHandleBase {
 public:
  void reset() { proxy_.reset(); }
  // True when the handle holds a proxy (its object may be gone).
  bool has_proxy() const { return static_cast<bool>(proxy_); }

 protected:
  WeakReferentHandleBase() = default;

  // Drops the proxy held, then takes the object's (making it first). An
  // object that no strong pointer holds is left alone with an ERROR line and
  // the handle stays empty: it may live on the stack or be owned elsewhere.
  void Assign(WeakReferent* object);
  // The object with one count taken for the caller, or null.
  WeakReferent* AcquireCounted() const;

 private:
  ReferentPtr<WeakReferent::Proxy> proxy_;
};

// Weak reference to a T derived from WeakReferent; never keeps it alive.
template <typename T>
class WeakReferentHandle : public WeakReferentHandleBase {
 public:
  WeakReferentHandle() = default;
  WeakReferentHandle(T* object) { Assign(object); }  // NOLINT
  WeakReferentHandle(const ReferentPtr<T>& object) {
    Assign(object.get());
  }  // NOLINT

  WeakReferentHandle& operator=(T* object) {
    Assign(object);
    return *this;
  }
  WeakReferentHandle& operator=(const ReferentPtr<T>& object) {
    Assign(object.get());
    return *this;
  }

  // A strong pointer to the object, or none when it is gone or going.
  ReferentPtr<T> Acquire() const {
    return ReferentPtr<T>::Adopt(static_cast<T*>(AcquireCounted()));
  }
};

}  // namespace base
}  // namespace tessel

#endif  // TESSEL_BASE_REFERENT_H_
