// Scoped locks on absl::Mutex that ThreadSanitizer can see.
//
// The packaged abseil is not built with ThreadSanitizer, so the ordering its
// mutex gives is invisible to it; these locks mark the happens-before edge
// themselves. Outside ThreadSanitizer builds they are plain scoped locks.
#ifndef UTIL_STATUS_ANNOTATED_LOCK_H_
#define UTIL_STATUS_ANNOTATED_LOCK_H_

#include "absl/base/thread_annotations.h"
#include "absl/synchronization/mutex.h"
#include "base/internal/tsan_annotations.h"

namespace util {
namespace status_internal {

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

class ABSL_SCOPED_LOCKABLE AnnotatedReaderLock {
 public:
  explicit AnnotatedReaderLock(absl::Mutex* mu) ABSL_SHARED_LOCK_FUNCTION(mu)
      : mu_(mu) {
    mu_->ReaderLock();
    BASE_TSAN_ACQUIRE(mu_);
  }
  AnnotatedReaderLock(const AnnotatedReaderLock&) = delete;
  AnnotatedReaderLock& operator=(const AnnotatedReaderLock&) = delete;
  ~AnnotatedReaderLock() ABSL_UNLOCK_FUNCTION() {
    // Also an edge from readers to the next writer, which must not seem to
    // race with what they read.
    BASE_TSAN_RELEASE(mu_);
    mu_->ReaderUnlock();
  }

 private:
  absl::Mutex* const mu_;
};

}  // namespace status_internal
}  // namespace util

#endif  // UTIL_STATUS_ANNOTATED_LOCK_H_
