/*
 * Carries whole messages and descriptors between processes of one user over abstract AF_UNIX
 * sockets. A server creates an instance and accepts connections from it; a client connects, and
 * each side compares the peer's uid with its own before handing the connection out. Messages then
 * go through one send path and one receive path, and the receive path is entered only after a poll
 * with a deadline. No state is kept here beyond the descriptors, which the caller must close.
 */
#include "platform/pipe.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <stddef.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <time.h>
#include <unistd.h>

namespace platform {
namespace {

// Pending connections a listening instance queues before clients are told
// the pipe is busy.
constexpr int kListenBacklog = 16;

// Builds the abstract address of a name and its exact length. The length is part of an abstract
// address, so bind and connect must both take it from here to meet; a 5-byte name gives 2 + 1 + 5
// = 8 bytes where sun_path starts at offset 2.
bool MakeAddress(absl::string_view name, sockaddr_un* address,
                 socklen_t* length, uint32_t* error) {
  // The length limit leaves room for the leading NUL: 107 + 1 fills the 108 bytes of sun_path on
  // Linux, so the memcpy below cannot overrun it.
  if (name.empty() || name.size() > kPipeMaxNameLength ||
      name.find('\0') != absl::string_view::npos) {
    *error = name.empty() ? kPipeInvalidParameter : kPipeInvalidName;
    return false;
  }
  memset(address, 0, sizeof(*address));
  address->sun_family = AF_UNIX;
  // Abstract namespace: sun_path[0] stays NUL, the name follows unterminated.
  memcpy(address->sun_path + 1, name.data(), name.size());
  *length =
      static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + name.size());
  return true;
}

int64_t MonotonicMs() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

// Sleeps the full time even when signals arrive: nanosleep stores what is left back into ts, and
// the loop resumes with that.
void SleepMs(int ms) {
  timespec ts{ms / 1000, (ms % 1000) * 1000000L};
  while (nanosleep(&ts, &ts) != 0 && errno == EINTR) {
  }
}

// Only EAGAIN, which a non-blocking connect gives on a full queue, becomes kPipeBusy; WaitForPipe
// retries on that code alone.
uint32_t ConnectError(int err) {
  switch (err) {
    case EAGAIN:
      return kPipeBusy;
    case EACCES:
    case EPERM:
      return kPipeAccessDenied;
    default:
      return kPipeNotFound;  // ECONNREFUSED, ENOENT: nobody serves the name
  }
}

// Starts a connection without blocking on a full queue. Returns the socket
// (blocking again) or -1 with `*error`.
int TryConnect(absl::string_view name, uint32_t* error) {
  sockaddr_un address;
  socklen_t length;
  if (!MakeAddress(name, &address, &length, error)) return -1;
  // SOCK_NONBLOCK makes connect fail at once on a full backlog, where a blocking socket would wait
  // for the server to accept.
  int fd = socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) {
    *error = kPipeNotFound;
    return -1;
  }
  int rc;
  do {
    rc = connect(fd, reinterpret_cast<sockaddr*>(&address), length);
  } while (rc != 0 && errno == EINTR);
  if (rc != 0) {
    *error = ConnectError(errno);
    close(fd);
    return -1;
  }
  // Callers use the connection with blocking sends, so the flag is taken off again.
  int flags = fcntl(fd, F_GETFL);
  fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
  return fd;
}

// Waits for data or a hang-up; poll returns a positive count for both, and the receive that
// follows tells them apart. The deadline is fixed once, so a signal does not restart the full
// wait. A timeout of zero or less checks without waiting.
bool WaitReadable(int fd, int timeout_ms, uint32_t* error) {
  pollfd p{fd, POLLIN, 0};
  const int64_t deadline = MonotonicMs() + timeout_ms;
  for (;;) {
    int left = static_cast<int>(deadline - MonotonicMs());
    if (left < 0) left = 0;
    int rc = poll(&p, 1, left);
    if (rc > 0) return true;
    if (rc == 0) {
      *error = kPipeTimeout;
      return false;
    }
    if (errno != EINTR) {
      *error = kPipeBroken;
      return false;
    }
  }
}

// Receives one message; descriptors that came with it go to `descriptors`
// (or are closed).
bool ReceiveMessage(int fd, void* buffer, size_t capacity, size_t* size,
                    std::vector<int>* descriptors, uint32_t* error) {
  iovec iov{buffer, capacity};
  alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int) * kPipeMaxDescriptors)];
  msghdr msg;
  memset(&msg, 0, sizeof(msg));
  msg.msg_iov = &iov;
  msg.msg_iovlen = 1;
  msg.msg_control = control;
  msg.msg_controllen = sizeof(control);
  ssize_t n;
  do {
    // MSG_CMSG_CLOEXEC marks descriptors as they are installed, leaving no gap in which another
    // thread's exec could inherit them.
    n = recvmsg(fd, &msg, MSG_CMSG_CLOEXEC);
  } while (n < 0 && errno == EINTR);
  if (n < 0) {
    *error = kPipeBroken;
    return false;
  }
  // Descriptors are already open in this process once recvmsg returns, so they are stored or
  // closed before the failure returns below; otherwise a truncated message would leak them.
  for (cmsghdr* c = CMSG_FIRSTHDR(&msg); c != nullptr;
       c = CMSG_NXTHDR(&msg, c)) {
    if (c->cmsg_level != SOL_SOCKET || c->cmsg_type != SCM_RIGHTS) continue;
    // With a 16-byte header, a cmsg_len of 24 leaves 8 bytes of payload, or two descriptors.
    size_t count = (c->cmsg_len - CMSG_LEN(0)) / sizeof(int);
    const unsigned char* data = CMSG_DATA(c);
    for (size_t i = 0; i < count; ++i) {
      int received;
      memcpy(&received, data + i * sizeof(int), sizeof(int));
      if (descriptors != nullptr) {
        descriptors->push_back(received);
      } else {
        close(received);
      }
    }
  }
  if (n == 0 && capacity > 0) {
    *error = kPipeBroken;  // the peer closed without a message
    return false;
  }
  *size = static_cast<size_t>(n) > capacity ? capacity : static_cast<size_t>(n);
  // The buffer keeps the start of a message that does not fit and the kernel drops the rest: 16
  // bytes read into 12 give a size of 12 and kPipeMoreData.
  if ((msg.msg_flags & MSG_TRUNC) != 0) {
    *error = kPipeMoreData;
    return false;
  }
  if ((msg.msg_flags & MSG_CTRUNC) != 0) {
    *error = kPipeMoreData;
    return false;
  }
  return true;
}

}  // namespace

int CreatePipeInstance(absl::string_view name, bool first_instance,
                       uint32_t* error) {
  sockaddr_un address;
  socklen_t length;
  if (!MakeAddress(name, &address, &length, error)) return -1;
  int fd = socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
  if (fd < 0) {
    *error = kPipeAccessDenied;
    return -1;
  }
  // Binding an abstract name that another socket holds fails with EADDRINUSE, so the kernel
  // settles a race between two servers.
  if (bind(fd, reinterpret_cast<sockaddr*>(&address), length) != 0) {
    *error = errno == EADDRINUSE
                 ? (first_instance ? kPipeAccessDenied : kPipeBusy)
                 : kPipeAccessDenied;
    close(fd);
    return -1;
  }
  if (listen(fd, kListenBacklog) != 0) {
    *error = kPipeAccessDenied;
    close(fd);
    return -1;
  }
  *error = kPipeSuccess;
  return fd;
}

int AcceptPipeClient(int instance, PipePeer* peer, uint32_t* error) {
  int fd;
  do {
    fd = accept4(instance, nullptr, nullptr, SOCK_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) {
    *error = errno == EBADF || errno == EINVAL || errno == ENOTSOCK
                 ? kPipeInvalidParameter
                 : kPipeBroken;
    return -1;
  }
  PipePeer who;
  if (!GetPipePeer(fd, &who) || who.uid != geteuid()) {
    close(fd);
    *error = kPipeAccessDenied;
    return -1;
  }
  if (peer != nullptr) *peer = who;
  *error = kPipeSuccess;
  return fd;
}

int ConnectToPipe(absl::string_view name, uint32_t* error) {
  int fd = TryConnect(name, error);
  if (fd < 0) return -1;
  PipePeer server;
  // The kernel recorded these credentials when the server called listen, so the check works even
  // before the server accepts.
  if (!GetPipePeer(fd, &server) || server.uid != geteuid()) {
    close(fd);
    *error = kPipeAccessDenied;
    return -1;
  }
  *error = kPipeSuccess;
  return fd;
}

bool WaitForPipe(absl::string_view name, int timeout_ms, uint32_t* error) {
  const int64_t deadline = MonotonicMs() + (timeout_ms < 0 ? 0 : timeout_ms);
  for (;;) {
    // A probe connection that gets through proves a slot is free; the server
    // sees it close without a request.
    int fd = TryConnect(name, error);
    if (fd >= 0) {
      close(fd);
      *error = kPipeSuccess;
      return true;
    }
    if (*error != kPipeBusy) return false;
    // The clock is looked at only after a failed probe, so a timeout of zero still gets one
    // attempt; with 10 ms the probes fall at about 0, 5 and 10 ms.
    if (MonotonicMs() >= deadline) {
      *error = kPipeTimeout;
      return false;
    }
    SleepMs(5);
  }
}

bool GetPipePeer(int connection, PipePeer* peer) {
  ucred cred;
  socklen_t length = sizeof(cred);
  if (getsockopt(connection, SOL_SOCKET, SO_PEERCRED, &cred, &length) != 0 ||
      length != sizeof(cred)) {
    return false;
  }
  peer->pid = cred.pid;
  peer->uid = cred.uid;
  return true;
}

bool TransactPipe(int connection, const void* request, size_t request_size,
                  void* reply, size_t reply_capacity, size_t* reply_size,
                  std::vector<int>* descriptors, uint32_t* error) {
  *reply_size = 0;
  if (!WritePipeMessage(connection, request, request_size, nullptr, 0, error)) {
    return false;
  }
  if (!WaitReadable(connection, kPipeReplyTimeoutMs, error)) return false;
  // With kPipeMoreData the size and any descriptors are already stored, so the caller still has to
  // close those descriptors after a false return.
  if (!ReceiveMessage(connection, reply, reply_capacity, reply_size,
                      descriptors, error)) {
    return false;
  }
  *error = kPipeSuccess;
  return true;
}

bool ReadPipeMessage(int connection, void* buffer, size_t capacity,
                     size_t* size, uint32_t* error, int timeout_ms) {
  *size = 0;
  if (!WaitReadable(connection, timeout_ms, error)) return false;
  if (!ReceiveMessage(connection, buffer, capacity, size, nullptr, error)) {
    return false;
  }
  *error = kPipeSuccess;
  return true;
}

bool WritePipeMessage(int connection, const void* data, size_t size,
                      const int* descriptors, size_t descriptor_count,
                      uint32_t* error) {
  if (descriptor_count > kPipeMaxDescriptors ||
      (descriptor_count > 0 && descriptors == nullptr)) {
    *error = kPipeInvalidParameter;
    return false;
  }
  iovec iov{const_cast<void*>(data), size};
  alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int) * kPipeMaxDescriptors)];
  msghdr msg;
  memset(&msg, 0, sizeof(msg));
  msg.msg_iov = &iov;
  msg.msg_iovlen = 1;
  if (descriptor_count > 0) {
    memset(control, 0, sizeof(control));
    msg.msg_control = control;
    // msg_controllen takes the padded size and cmsg_len the exact one: for one descriptor and a
    // 16-byte header, 24 and 20 bytes.
    msg.msg_controllen = CMSG_SPACE(sizeof(int) * descriptor_count);
    cmsghdr* c = CMSG_FIRSTHDR(&msg);
    c->cmsg_level = SOL_SOCKET;
    c->cmsg_type = SCM_RIGHTS;
    c->cmsg_len = CMSG_LEN(sizeof(int) * descriptor_count);
    memcpy(CMSG_DATA(c), descriptors, sizeof(int) * descriptor_count);
  }
  ssize_t n;
  do {
    // MSG_NOSIGNAL turns a closed peer into an EPIPE error; without it SIGPIPE would by default
    // end the process.
    n = sendmsg(connection, &msg, MSG_NOSIGNAL);
  } while (n < 0 && errno == EINTR);
  if (n < 0 || static_cast<size_t>(n) != size) {
    *error = kPipeBroken;
    return false;
  }
  *error = kPipeSuccess;
  return true;
}

bool ClosePipe(int descriptor) { return close(descriptor) == 0; }

}  // namespace platform
