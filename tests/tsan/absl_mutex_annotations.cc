// Lock annotations for ThreadSanitizer builds.
//
// The packaged abseil is not built with ThreadSanitizer, so the ordering its
// mutexes give is invisible to the sanitizer: every member guarded by an
// absl::Mutex would look racy. This file is linked into the test programs of
// the ThreadSanitizer build only. It interposes the out-of-line lock, unlock,
// await and wait operations of absl::Mutex and absl::CondVar (a definition in
// the executable takes precedence over the shared library's), tells the
// sanitizer what each one does to the mutex, and forwards to abseil's own
// implementation found with dlsym(RTLD_NEXT). With that the sanitizer sees
// real happens-before edges and real lock-order inversions in our code.
#include <dlfcn.h>
#include <sanitizer/tsan_interface.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>

namespace {

template <typename Fn>
Fn Real(const char* symbol) {
  void* fn = dlsym(RTLD_NEXT, symbol);
  if (fn == nullptr) {
    fprintf(stderr, "tsan lock annotations: %s not found\n", symbol);
    abort();
  }
  return reinterpret_cast<Fn>(fn);
}

constexpr unsigned kRead = __tsan_mutex_read_lock;
constexpr unsigned kTry = __tsan_mutex_try_lock;
constexpr unsigned kTryFailed = __tsan_mutex_try_lock_failed;

void BeforeLock(void* mu, unsigned flags) { __tsan_mutex_pre_lock(mu, flags); }
void AfterLock(void* mu, unsigned flags) {
  __tsan_mutex_post_lock(mu, flags, 0);
}
void BeforeUnlock(void* mu, unsigned flags) {
  __tsan_mutex_pre_unlock(mu, flags);
}
void AfterUnlock(void* mu, unsigned flags) {
  __tsan_mutex_post_unlock(mu, flags);
}

// The lock is given up while waiting and held again on return.
void ReleaseForWait(void* mu) {
  BeforeUnlock(mu, 0);
  AfterUnlock(mu, 0);
}
void ReacquireAfterWait(void* mu) {
  BeforeLock(mu, 0);
  AfterLock(mu, 0);
}

// Opaque by-value arguments: Condition is passed by reference; Duration and
// Time are 16-byte trivially copyable values passed in registers.
struct Value16 {
  int64_t a;
  uint64_t b;
};

}  // namespace

#define REAL(type, symbol) static const auto real = Real<type>(#symbol)

extern "C" {

// Mutex::Lock(), Unlock(), TryLock()
void _ZN4absl7debian35Mutex4LockEv(void* mu) {
  REAL(void (*)(void*), _ZN4absl7debian35Mutex4LockEv);
  BeforeLock(mu, 0);
  real(mu);
  AfterLock(mu, 0);
}
void _ZN4absl7debian35Mutex6UnlockEv(void* mu) {
  REAL(void (*)(void*), _ZN4absl7debian35Mutex6UnlockEv);
  BeforeUnlock(mu, 0);
  real(mu);
  AfterUnlock(mu, 0);
}
bool _ZN4absl7debian35Mutex7TryLockEv(void* mu) {
  REAL(bool (*)(void*), _ZN4absl7debian35Mutex7TryLockEv);
  BeforeLock(mu, kTry);
  bool locked = real(mu);
  AfterLock(mu, locked ? kTry : kTry | kTryFailed);
  return locked;
}

// Reader variants.
void _ZN4absl7debian35Mutex10ReaderLockEv(void* mu) {
  REAL(void (*)(void*), _ZN4absl7debian35Mutex10ReaderLockEv);
  BeforeLock(mu, kRead);
  real(mu);
  AfterLock(mu, kRead);
}
void _ZN4absl7debian35Mutex12ReaderUnlockEv(void* mu) {
  REAL(void (*)(void*), _ZN4absl7debian35Mutex12ReaderUnlockEv);
  BeforeUnlock(mu, kRead);
  real(mu);
  AfterUnlock(mu, kRead);
}
bool _ZN4absl7debian35Mutex13ReaderTryLockEv(void* mu) {
  REAL(bool (*)(void*), _ZN4absl7debian35Mutex13ReaderTryLockEv);
  BeforeLock(mu, kRead | kTry);
  bool locked = real(mu);
  AfterLock(mu, locked ? kRead | kTry : kRead | kTry | kTryFailed);
  return locked;
}

// LockWhen family: acquire once the condition holds.
void _ZN4absl7debian35Mutex8LockWhenERKNS0_9ConditionE(void* mu,
                                                       const void* cond) {
  REAL(void (*)(void*, const void*),
       _ZN4absl7debian35Mutex8LockWhenERKNS0_9ConditionE);
  BeforeLock(mu, 0);
  real(mu, cond);
  AfterLock(mu, 0);
}
void _ZN4absl7debian35Mutex14ReaderLockWhenERKNS0_9ConditionE(
    void* mu, const void* cond) {
  REAL(void (*)(void*, const void*),
       _ZN4absl7debian35Mutex14ReaderLockWhenERKNS0_9ConditionE);
  BeforeLock(mu, kRead);
  real(mu, cond);
  AfterLock(mu, kRead);
}
bool _ZN4absl7debian35Mutex19LockWhenWithTimeoutERKNS0_9ConditionENS0_8DurationE(
    void* mu, const void* cond, Value16 d) {
  REAL(
      bool (*)(void*, const void*, Value16),
      _ZN4absl7debian35Mutex19LockWhenWithTimeoutERKNS0_9ConditionENS0_8DurationE);
  BeforeLock(mu, 0);
  bool r = real(mu, cond, d);
  AfterLock(mu, 0);
  return r;
}
bool _ZN4absl7debian35Mutex20LockWhenWithDeadlineERKNS0_9ConditionENS0_4TimeE(
    void* mu, const void* cond, Value16 t) {
  REAL(
      bool (*)(void*, const void*, Value16),
      _ZN4absl7debian35Mutex20LockWhenWithDeadlineERKNS0_9ConditionENS0_4TimeE);
  BeforeLock(mu, 0);
  bool r = real(mu, cond, t);
  AfterLock(mu, 0);
  return r;
}
bool _ZN4absl7debian35Mutex25ReaderLockWhenWithTimeoutERKNS0_9ConditionENS0_8DurationE(
    void* mu, const void* cond, Value16 d) {
  REAL(
      bool (*)(void*, const void*, Value16),
      _ZN4absl7debian35Mutex25ReaderLockWhenWithTimeoutERKNS0_9ConditionENS0_8DurationE);
  BeforeLock(mu, kRead);
  bool r = real(mu, cond, d);
  AfterLock(mu, kRead);
  return r;
}
bool _ZN4absl7debian35Mutex26ReaderLockWhenWithDeadlineERKNS0_9ConditionENS0_4TimeE(
    void* mu, const void* cond, Value16 t) {
  REAL(
      bool (*)(void*, const void*, Value16),
      _ZN4absl7debian35Mutex26ReaderLockWhenWithDeadlineERKNS0_9ConditionENS0_4TimeE);
  BeforeLock(mu, kRead);
  bool r = real(mu, cond, t);
  AfterLock(mu, kRead);
  return r;
}

// Await family: called with the lock held; gives it up while waiting.
void _ZN4absl7debian35Mutex5AwaitERKNS0_9ConditionE(void* mu,
                                                    const void* cond) {
  REAL(void (*)(void*, const void*),
       _ZN4absl7debian35Mutex5AwaitERKNS0_9ConditionE);
  ReleaseForWait(mu);
  real(mu, cond);
  ReacquireAfterWait(mu);
}
bool _ZN4absl7debian35Mutex16AwaitWithTimeoutERKNS0_9ConditionENS0_8DurationE(
    void* mu, const void* cond, Value16 d) {
  REAL(
      bool (*)(void*, const void*, Value16),
      _ZN4absl7debian35Mutex16AwaitWithTimeoutERKNS0_9ConditionENS0_8DurationE);
  ReleaseForWait(mu);
  bool r = real(mu, cond, d);
  ReacquireAfterWait(mu);
  return r;
}
bool _ZN4absl7debian35Mutex17AwaitWithDeadlineERKNS0_9ConditionENS0_4TimeE(
    void* mu, const void* cond, Value16 t) {
  REAL(bool (*)(void*, const void*, Value16),
       _ZN4absl7debian35Mutex17AwaitWithDeadlineERKNS0_9ConditionENS0_4TimeE);
  ReleaseForWait(mu);
  bool r = real(mu, cond, t);
  ReacquireAfterWait(mu);
  return r;
}

// CondVar waits give up the mutex they are passed.
void _ZN4absl7debian37CondVar4WaitEPNS0_5MutexE(void* cv, void* mu) {
  REAL(void (*)(void*, void*), _ZN4absl7debian37CondVar4WaitEPNS0_5MutexE);
  ReleaseForWait(mu);
  real(cv, mu);
  ReacquireAfterWait(mu);
}
bool _ZN4absl7debian37CondVar15WaitWithTimeoutEPNS0_5MutexENS0_8DurationE(
    void* cv, void* mu, Value16 d) {
  REAL(bool (*)(void*, void*, Value16),
       _ZN4absl7debian37CondVar15WaitWithTimeoutEPNS0_5MutexENS0_8DurationE);
  ReleaseForWait(mu);
  bool r = real(cv, mu, d);
  ReacquireAfterWait(mu);
  return r;
}
bool _ZN4absl7debian37CondVar16WaitWithDeadlineEPNS0_5MutexENS0_4TimeE(
    void* cv, void* mu, Value16 t) {
  REAL(bool (*)(void*, void*, Value16),
       _ZN4absl7debian37CondVar16WaitWithDeadlineEPNS0_5MutexENS0_4TimeE);
  ReleaseForWait(mu);
  bool r = real(cv, mu, t);
  ReacquireAfterWait(mu);
  return r;
}

// A destroyed mutex's address may hold a new one later.
void _ZN4absl7debian35MutexD2Ev(void* mu) {
  REAL(void (*)(void*), _ZN4absl7debian35MutexD2Ev);
  __tsan_mutex_destroy(mu, 0);
  real(mu);
}
void _ZN4absl7debian35MutexD1Ev(void* mu) {
  REAL(void (*)(void*), _ZN4absl7debian35MutexD1Ev);
  __tsan_mutex_destroy(mu, 0);
  real(mu);
}

}  // extern "C"
