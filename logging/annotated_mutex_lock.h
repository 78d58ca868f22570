// A scoped lock on absl::Mutex whose ordering ThreadSanitizer can see.
//
// The packaged abseil is not built with ThreadSanitizer, so the
// happens-before edge its mutex gives is invisible to it and every access
// guarded by such a lock would look like a race. This lock marks the edge:
// an acquire right after locking, a release right before unlocking. A wait
// that gives the mutex up and takes it back inside abseil (Await, a clock's
// AwaitWithDeadline) is followed by AnnotateReacquired. Outside
// ThreadSanitizer builds both are a plain lock and nothing.
#ifndef LOGGING_ANNOTATED_MUTEX_LOCK_H_
#define LOGGING_ANNOTATED_MUTEX_LOCK_H_

#include "absl/base/thread_annotations.h"
#include "absl/synchronization/mutex.h"
#include "base/internal/tsan_annotations.h"

namespace corvane {
namespace logging {

class ABSL_SCOPED_LOCKABLE AnnotatedMutexLock {
 public:
  explicit AnnotatedMutexLock(absl::Mutex* mu) ABSL_EXCLUSIVE_LOCK_FUNCTION(mu)
      : mu_(mu) {
    mu_->Lock();
    BASE_TSAN_ACQUIRE(mu_);
  }
  AnnotatedMutexLock(const AnnotatedMutexLock&) = delete;
  AnnotatedMutexLock& operator=(const AnnotatedMutexLock&) = delete;
  ~AnnotatedMutexLock() ABSL_UNLOCK_FUNCTION() {
    BASE_TSAN_RELEASE(mu_);
    mu_->Unlock();
  }

 private:
  absl::Mutex* const mu_;
};

// After a wait that released and took back `mu` inside abseil: imports what
// other holders released meanwhile.
inline void AnnotateReacquired(absl::Mutex* mu) { BASE_TSAN_ACQUIRE(mu); }

// Before such a wait: what this holder wrote becomes visible to the next.
inline void AnnotateReleasing(absl::Mutex* mu) { BASE_TSAN_RELEASE(mu); }

}  // namespace logging
}  // namespace corvane

#endif  // LOGGING_ANNOTATED_MUTEX_LOCK_H_
