// Happens-before edges for ThreadSanitizer around locks it cannot see.
//
// abseil as packaged here is not built with ThreadSanitizer, so the ordering
// its mutexes and spin locks give is invisible to it. Code that relies on
// such a lock marks the edge itself: BASE_TSAN_ACQUIRE(lock) right after
// taking it, BASE_TSAN_RELEASE(lock) right before letting it go. Elsewhere the
// macros compile to nothing.
#ifndef BASE_INTERNAL_TSAN_ANNOTATIONS_H_
#define BASE_INTERNAL_TSAN_ANNOTATIONS_H_

#if defined(__SANITIZE_THREAD__)
extern "C" void __tsan_acquire(void* addr);
extern "C" void __tsan_release(void* addr);
#define BASE_TSAN_ACQUIRE(addr) __tsan_acquire(const_cast<void*>(static_cast<const volatile void*>(addr)))
#define BASE_TSAN_RELEASE(addr) __tsan_release(const_cast<void*>(static_cast<const volatile void*>(addr)))
#else
#define BASE_TSAN_ACQUIRE(addr) static_cast<void>(0)
#define BASE_TSAN_RELEASE(addr) static_cast<void>(0)
#endif

#endif  // BASE_INTERNAL_TSAN_ANNOTATIONS_H_
