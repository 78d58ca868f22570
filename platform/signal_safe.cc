/*
 * Stateless wrappers over kernel and C library calls, independent of each other and callable in
 * any order.
 */
#include "platform/signal_safe.h"

#include <errno.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

namespace platform {

uint32_t SignalSafeThreadId() {
  return static_cast<uint32_t>(syscall(SYS_gettid));
}

int64_t SignalSafeWallTimeNanos() {
  timespec ts;
  clock_gettime(CLOCK_REALTIME, &ts);
  return static_cast<int64_t>(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

void SignalSafeWriteToStderr(const char* data, size_t size) {
  const int saved_errno = errno;
  while (size > 0) {
    ssize_t n = syscall(SYS_write, STDERR_FILENO, data, size);
    if (n < 0) {
      if (errno == EINTR) continue;
      break;
    }
    // After a short write of 4 out of 10 bytes, the next pass starts at byte 4 with 6 left.
    data += n;
    size -= static_cast<size_t>(n);
  }
  // Code interrupted by a signal may still be about to read errno.
  errno = saved_errno;
}

int64_t LocalUtcOffsetSeconds(int64_t unix_seconds) {
  time_t t = static_cast<time_t>(unix_seconds);
  struct tm tm;
  // A time that cannot be converted counts as UTC.
  if (localtime_r(&t, &tm) == nullptr) return 0;
  return tm.tm_gmtoff;
}

}  // namespace platform
