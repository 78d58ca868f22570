// base::Lock: a plain, non-recursive mutual-exclusion lock, and AutoLock,
// which holds one for a scope.
//
// On Windows this is a critical section with a spin count of 2000; here it
// is an absl::Mutex, which spins briefly before it sleeps. A Lock is meant to
// live for the whole process (a function-local static or a member of a
// process-wide object).
#ifndef MINI_PETRINE_BASE_LOCK_H_
#define MINI_PETRINE_BASE_LOCK_H_

#include "absl/base/thread_annotations.h"
#include "absl/synchronization/mutex.h"

namespace base {

class ABSL_LOCKABLE Lock {
 public:
  Lock() = default;
  Lock(const Lock&) = delete;
  Lock& operator=(const Lock&) = delete;

  void Acquire() ABSL_EXCLUSIVE_LOCK_FUNCTION() { mutex_.Lock(); }
  void Release() ABSL_UNLOCK_FUNCTION() { mutex_.Unlock(); }
  // True when the lock was free and is now held.
  bool Try() ABSL_EXCLUSIVE_TRYLOCK_FUNCTION(true) { return mutex_.TryLock(); }

 private:
  absl::Mutex mutex_;
};

class ABSL_SCOPED_LOCKABLE AutoLock {
 public:
  explicit AutoLock(Lock& lock) ABSL_EXCLUSIVE_LOCK_FUNCTION(lock)
      : lock_(lock) {
    lock_.Acquire();
  }
  AutoLock(const AutoLock&) = delete;
  AutoLock& operator=(const AutoLock&) = delete;
  ~AutoLock() ABSL_UNLOCK_FUNCTION() { lock_.Release(); }

 private:
  Lock& lock_;
};

}  // namespace base

#endif  // MINI_PETRINE_BASE_LOCK_H_
