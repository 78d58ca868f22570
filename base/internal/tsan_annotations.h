// Happens-before edges for ThreadSanitizer around a lock it cannot see.
//
// The ThreadSanitizer test programs interpose abseil's out-of-line mutex
// and condition-variable operations (tests/tsan/absl_mutex_annotations.cc),
// so code that locks an absl::Mutex uses plain absl::MutexLock. What that
// cannot reach is a lock taken entirely inline, such as abseil's spin lock:
// code that relies on one marks the edge itself, an acquire right after
// taking the lock and a release right before letting it go.
//
//   base::internal::AnnotatedLock<absl::base_internal::SpinLock> lock(&spin_);
//
// Outside ThreadSanitizer builds this compiles to plain locking.
#ifndef BASE_INTERNAL_TSAN_ANNOTATIONS_H_
#define BASE_INTERNAL_TSAN_ANNOTATIONS_H_

#include "absl/base/thread_annotations.h"

#if defined(__SANITIZE_THREAD__)
extern "C" void __tsan_acquire(void* addr);
extern "C" void __tsan_release(void* addr);
#define BASE_TSAN_ACQUIRE(addr) \
  __tsan_acquire(const_cast<void*>(static_cast<const volatile void*>(addr)))
#define BASE_TSAN_RELEASE(addr) \
  __tsan_release(const_cast<void*>(static_cast<const volatile void*>(addr)))
#else
#define BASE_TSAN_ACQUIRE(addr) static_cast<void>(0)
#define BASE_TSAN_RELEASE(addr) static_cast<void>(0)
#endif

namespace base {
namespace internal {

// An exclusive scoped lock on an inline lock with Lock() and Unlock()
// (abseil's spin lock) that marks the edge for ThreadSanitizer.
template <typename LockT>
class ABSL_SCOPED_LOCKABLE AnnotatedLock {
 public:
  explicit AnnotatedLock(LockT* mu) ABSL_EXCLUSIVE_LOCK_FUNCTION(mu) : mu_(mu) {
    mu_->Lock();
    BASE_TSAN_ACQUIRE(mu_);
  }
  AnnotatedLock(const AnnotatedLock&) = delete;
  AnnotatedLock& operator=(const AnnotatedLock&) = delete;
  ~AnnotatedLock() ABSL_UNLOCK_FUNCTION() {
    BASE_TSAN_RELEASE(mu_);
    mu_->Unlock();
  }

 private:
  LockT* const mu_;
};

}  // namespace internal
}  // namespace base

#endif  // BASE_INTERNAL_TSAN_ANNOTATIONS_H_
