// Intrusive reference counting: the count and the strong pointer.
//
// `Shareable` carries an atomic count that starts at 0; `ReferentPtr<T>` is
// the strong pointer that holds one count of a `T` derived from it. The
// decrement that brings the count to 0 calls `ReleaseLast()` exactly once, on
// the thread that made it; by default that destroys and frees the object.
// Counts are not checked for overflow or for going below 0: an object is born
// with count 0 and is meant to be handed to a `ReferentPtr` at once.
//
// This header is separate from referent.h only because the allocators
// (allocator.h) are counted themselves and the placed objects of referent.h
// need the allocators.
#ifndef TESSEL_BASE_REFERENT_PTR_H_
#define TESSEL_BASE_REFERENT_PTR_H_

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <utility>

namespace tessel {
namespace base {

class Shareable {
 public:
  Shareable() = default;
  // A copy is a new object: it starts without references.
  Shareable(const Shareable&) : ref_count_(0) {}
  Shareable& operator=(const Shareable&) { return *this; }
  virtual ~Shareable() = default;

  // Called when the count drops to 0; destroys and frees the object (through
  // the class's own deallocation, so placed objects go back to their
  // allocator).
  virtual void ReleaseLast() { delete this; }

  void AddReference() const {
    ref_count_.fetch_add(1, std::memory_order_relaxed);
  }
  // Drops one count; the drop that reaches 0 calls ReleaseLast.
  void RemoveReference() const {
    if (ref_count_.fetch_sub(1, std::memory_order_acq_rel) == 1) {
      const_cast<Shareable*>(this)->ReleaseLast();
    }
  }
  int32_t GetReferenceCount() const {
    return ref_count_.load(std::memory_order_acquire);
  }

 private:
  friend class WeakReferentHandleBase;  // increment-and-check of Acquire
  mutable std::atomic<int32_t> ref_count_{0};
};

// Strong pointer to a Shareable. Copying it or making it from a plain pointer
// counts the object once more; destroying, resetting or overwriting it drops
// that count. Like a plain pointer it may be copied and dropped on any thread,
// but one ReferentPtr object is not itself safe to change from two threads.
template <typename T>
class ReferentPtr {
 public:
  ReferentPtr() = default;
  ReferentPtr(std::nullptr_t) {}  // NOLINT: a null pointer converts implicitly
  ReferentPtr(T* object)
      : object_(object) {  // NOLINT: as a plain pointer would
    if (object_ != nullptr) object_->AddReference();
  }
  ReferentPtr(const ReferentPtr& other) : ReferentPtr(other.object_) {}
  ReferentPtr(ReferentPtr&& other) noexcept : object_(other.object_) {
    other.object_ = nullptr;
  }
  template <typename U>
  ReferentPtr(const ReferentPtr<U>& other)
      : ReferentPtr(other.get()) {}  // NOLINT
  template <typename U>
  ReferentPtr(ReferentPtr<U>&& other) noexcept
      : object_(other.release()) {}  // NOLINT
  ~ReferentPtr() {
    if (object_ != nullptr) object_->RemoveReference();
  }

  ReferentPtr& operator=(const ReferentPtr& other) {
    reset(other.object_);
    return *this;
  }
  ReferentPtr& operator=(ReferentPtr&& other) noexcept {
    if (this != &other) {
      T* old = object_;
      object_ = other.object_;
      other.object_ = nullptr;
      if (old != nullptr) old->RemoveReference();
    }
    return *this;
  }
  ReferentPtr& operator=(T* object) {
    reset(object);
    return *this;
  }

  // Holds `object` instead; the same object again changes nothing. The new
  // object is counted before the old one is dropped, so resetting to an
  // object that only the old one keeps alive is safe.
  void reset(T* object = nullptr) {
    if (object == object_) return;
    if (object != nullptr) object->AddReference();
    T* old = object_;
    object_ = object;
    if (old != nullptr) old->RemoveReference();
  }

  // Makes a pointer that takes over a count the caller already made.
  static ReferentPtr Adopt(T* counted) {
    ReferentPtr result;
    result.object_ = counted;
    return result;
  }
  // Gives up the pointer without dropping its count.
  T* release() {
    T* object = object_;
    object_ = nullptr;
    return object;
  }

  T* get() const { return object_; }
  T* operator->() const { return object_; }
  T& operator*() const { return *object_; }
  explicit operator bool() const { return object_ != nullptr; }

  friend bool operator==(const ReferentPtr& a, const ReferentPtr& b) {
    return a.object_ == b.object_;
  }
  friend bool operator!=(const ReferentPtr& a, const ReferentPtr& b) {
    return a.object_ != b.object_;
  }

 private:
  T* object_ = nullptr;
};

}  // namespace base
}  // namespace tessel

#endif  // TESSEL_BASE_REFERENT_PTR_H_
