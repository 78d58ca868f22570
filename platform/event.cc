/*
 * Builds an auto-reset event from an eventfd counter: SetEvent adds one and a successful read in
 * WaitForEvent takes the whole count back to zero. Several sets before a wait therefore release a
 * single wait. The descriptor is non-blocking, so WaitForEvent tries the read first and sleeps in
 * poll only when the counter was zero.
 */
#include "platform/event.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <stdio.h>
#include <string.h>
#include <sys/eventfd.h>
#include <time.h>
#include <unistd.h>

namespace platform {
namespace {

int64_t MonotonicMs() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

uint32_t CreateError(int err) {
  return err == EMFILE || err == ENFILE ? kEventTooManyOpen : kEventNoResources;
}

}  // namespace

int CreateEvent(uint32_t* error) {
  int fd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (fd < 0) {
    *error = CreateError(errno);
    return -1;
  }
  // Keeps events off descriptors 0 to 2, which standard input, output and error use. close may
  // overwrite errno, so the code from fcntl is saved before it.
  if (fd <= 2) {
    int moved = fcntl(fd, F_DUPFD_CLOEXEC, 3);
    const int err = errno;
    close(fd);
    if (moved < 0) {
      *error = CreateError(err);
      return -1;
    }
    fd = moved;
  }
  *error = 0;
  return fd;
}

bool SetEvent(int event, uint32_t* error) {
  uint64_t one = 1;
  for (;;) {
    ssize_t n = write(event, &one, sizeof(one));
    if (n == static_cast<ssize_t>(sizeof(one))) {
      *error = 0;
      return true;
    }
    // A full counter is still signalled.
    if (n < 0 && errno == EAGAIN) {
      *error = 0;
      return true;
    }
    if (n < 0 && errno == EINTR) continue;
    *error = kEventInvalidHandle;
    return false;
  }
}

uint32_t WaitForEvent(int event, int timeout_ms, uint32_t* error) {
  if (event < 0) {
    *error = kEventInvalidHandle;
    return kWaitFailed;
  }
  // A fixed deadline keeps retries from extending the wait: after 30 ms of a 100 ms timeout, the
  // next poll gets 70. A negative timeout waits without limit.
  const int64_t deadline = MonotonicMs() + (timeout_ms < 0 ? 0 : timeout_ms);
  for (;;) {
    uint64_t count;
    ssize_t n = read(event, &count, sizeof(count));
    if (n == static_cast<ssize_t>(sizeof(count))) {
      *error = 0;
      return kWaitObject0;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n >= 0 || errno != EAGAIN) {
      *error = kEventInvalidHandle;
      return kWaitFailed;
    }
    int wait = -1;
    if (timeout_ms >= 0) {
      int64_t left = deadline - MonotonicMs();
      if (left <= 0) {
        *error = 0;
        return kWaitTimeout;
      }
      wait = static_cast<int>(left);
    }
    pollfd p{event, POLLIN, 0};
    int rc = poll(&p, 1, wait);
    if (rc < 0 && errno != EINTR) {
      *error = kEventInvalidHandle;
      return kWaitFailed;
    }
    if (rc > 0 && (p.revents & POLLNVAL) != 0) {
      *error = kEventInvalidHandle;
      return kWaitFailed;
    }
    // Readable, or the time is up: the read above decides.
  }
}

bool IsEvent(int descriptor) {
  if (descriptor < 0) return false;
  char link[64];
  char path[64];
  snprintf(path, sizeof(path), "/proc/self/fd/%d", descriptor);
  // readlink adds no terminator, so one byte is kept free for it.
  ssize_t n = readlink(path, link, sizeof(link) - 1);
  if (n <= 0) return false;
  link[n] = '\0';
  // The kernel names an eventfd this way whoever made it, so one not created by CreateEvent passes
  // too.
  return strcmp(link, "anon_inode:[eventfd]") == 0;
}

bool CloseEvent(int event) { return close(event) == 0; }

}  // namespace platform
