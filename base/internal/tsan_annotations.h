// Happens-before edges for ThreadSanitizer around locks it cannot see.
//
// abseil as packaged here is not built with ThreadSanitizer, so the ordering
// its mutexes and spin locks give is invisible to it, and every access
// guarded by such a lock would look like a race. Code that relies on such a
// lock marks the edge: an acquire right after taking it, a release right
// before letting it go. Outside ThreadSanitizer builds all of this compiles
// to plain locking.
//
// Scoped locks that mark the edge themselves:
//
//   base::internal::AnnotatedMutexLock lock(&mu_);        // absl::Mutex
//   base::internal::AnnotatedReaderLock lock(&mu_);       // shared
//   base::internal::AnnotatedLock<absl::base_internal::SpinLock> lock(&spin_);
//
// Code that cannot use a scoped lock writes the edges by hand:
// BASE_TSAN_ACQUIRE(lock) right after taking it, BASE_TSAN_RELEASE(lock)
// right before letting it go. A wait that gives the mutex up and takes it
// back inside abseil (Await, a condition wait) is preceded by
// AnnotateReleasing and followed by AnnotateReacquired.
#ifndef BASE_INTERNAL_TSAN_ANNOTATIONS_H_
#define BASE_INTERNAL_TSAN_ANNOTATIONS_H_

#include "absl/base/thread_annotations.h"
#include "absl/synchronization/mutex.h"

#if defined(__SANITIZE_THREAD__)
extern "C" void __tsan_acquire(void* addr);
extern "C" void __tsan_release(void* addr);
#define BASE_TSAN_ACQUIRE(addr) __tsan_acquire(const_cast<void*>(static_cast<const volatile void*>(addr)))
#define BASE_TSAN_RELEASE(addr) __tsan_release(const_cast<void*>(static_cast<const volatile void*>(addr)))
#else
#define BASE_TSAN_ACQUIRE(addr) static_cast<void>(0)
#define BASE_TSAN_RELEASE(addr) static_cast<void>(0)
#endif

namespace base {
namespace internal {

// An exclusive scoped lock on anything with Lock() and Unlock() (absl::Mutex,
// abseil's spin lock).
template <typename MutexT>
class ABSL_SCOPED_LOCKABLE AnnotatedLock {
 public:
  explicit AnnotatedLock(MutexT* mu) ABSL_EXCLUSIVE_LOCK_FUNCTION(mu) : mu_(mu) {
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
  MutexT* const mu_;
};

using AnnotatedMutexLock = AnnotatedLock<absl::Mutex>;

// A shared scoped lock on an absl::Mutex.
class ABSL_SCOPED_LOCKABLE AnnotatedReaderLock {
 public:
  explicit AnnotatedReaderLock(absl::Mutex* mu) ABSL_SHARED_LOCK_FUNCTION(mu) : mu_(mu) {
    mu_->ReaderLock();
    BASE_TSAN_ACQUIRE(mu_);
  }
  AnnotatedReaderLock(const AnnotatedReaderLock&) = delete;
  AnnotatedReaderLock& operator=(const AnnotatedReaderLock&) = delete;
  ~AnnotatedReaderLock() ABSL_UNLOCK_FUNCTION() {
    // Also an edge from readers to the next writer, whose writes must not
    // seem to race with what the readers read.
    BASE_TSAN_RELEASE(mu_);
    mu_->ReaderUnlock();
  }

 private:
  absl::Mutex* const mu_;
};

// Before a wait that gives `mu` up inside abseil: what this holder wrote
// becomes visible to the next holder.
inline void AnnotateReleasing(absl::Mutex* mu) { BASE_TSAN_RELEASE(mu); }

// After such a wait took `mu` back: imports what other holders released
// meanwhile.
inline void AnnotateReacquired(absl::Mutex* mu) { BASE_TSAN_ACQUIRE(mu); }

}  // namespace internal
}  // namespace base

#endif  // BASE_INTERNAL_TSAN_ANNOTATIONS_H_
