// Message-mode named pipes, as the crash handler's registration pipe uses them.
//
// On Windows a named pipe "\\.\pipe\<name>" in message mode carries whole
// messages, one request and one reply per connection, and handles cross it by
// duplication. Here a pipe is an AF_UNIX SOCK_SEQPACKET socket in the abstract
// namespace: its address is a NUL byte followed by the pipe's text name (no
// trailing NUL), so it needs no file and vanishes when the last descriptor of
// the listening socket is closed. A pipe instance is the listening socket; a
// connection is an accepted socket. Descriptors travel with a message as
// SCM_RIGHTS ancillary data and arrive under new numbers in the receiver.
//
// Safety: the pipe's Windows security descriptor (system, app packages, any
// integrity level) is not reproduced. Both ends check the peer's credentials
// (SO_PEERCRED) and fail closed: a client talks only to a server of its own
// user, and a server accepts only clients of its own user.
//
// Results keep the Windows error numbers that callers log and compare:
// 2 no server serves the name, 5 the peer belongs to another user (or the name
// is taken, for a first instance), 87 a bad argument, 109 the peer closed the
// connection, 121 a time-out, 123 a name too long for a socket address,
// 231 every instance is busy, 234 a message longer than the buffer.
// Every descriptor this module creates or receives is close-on-exec.
#ifndef PLATFORM_PIPE_H_
#define PLATFORM_PIPE_H_

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <vector>

#include "absl/strings/string_view.h"

namespace platform {

inline constexpr uint32_t kPipeSuccess = 0;
inline constexpr uint32_t kPipeNotFound = 2;      // ERROR_FILE_NOT_FOUND
inline constexpr uint32_t kPipeAccessDenied = 5;  // ERROR_ACCESS_DENIED
inline constexpr uint32_t kPipeInvalidParameter =
    87;                                            // ERROR_INVALID_PARAMETER
inline constexpr uint32_t kPipeBroken = 109;       // ERROR_BROKEN_PIPE
inline constexpr uint32_t kPipeTimeout = 121;      // ERROR_SEM_TIMEOUT
inline constexpr uint32_t kPipeInvalidName = 123;  // ERROR_INVALID_NAME
inline constexpr uint32_t kPipeBusy = 231;         // ERROR_PIPE_BUSY
inline constexpr uint32_t kPipeMoreData = 234;     // ERROR_MORE_DATA

// Most descriptors one message may carry; a message with more is refused by
// the sender, and the receiver closes whatever exceeds what it asked for.
inline constexpr size_t kPipeMaxDescriptors = 8;

// Longest pipe name a socket address holds (sun_path less the leading NUL).
inline constexpr size_t kPipeMaxNameLength = 107;

// How long one exchange waits for the peer's reply before it gives up.
inline constexpr int kPipeReplyTimeoutMs = 60000;

struct PipePeer {
  pid_t pid = 0;
  uid_t uid = 0;
};

// Creates a listening instance of the pipe `name` (UTF-8 text). With
// `first_instance` a name that is already served fails with 5, as
// FILE_FLAG_FIRST_PIPE_INSTANCE does; otherwise with 231. Returns the
// descriptor, or -1 with `*error` set.
int CreatePipeInstance(absl::string_view name, bool first_instance,
                       uint32_t* error);

// Waits for the next client on a listening instance. A client of another
// user is disconnected and the call fails with 5; callers go on accepting.
int AcceptPipeClient(int instance, PipePeer* peer, uint32_t* error);

// Connects to the server of `name` (CreateFile on the pipe). Fails with 2 when
// nobody serves it, 231 when the server's queue is full, 5 when the server
// runs as another user.
int ConnectToPipe(absl::string_view name, uint32_t* error);

// Waits until a connection to `name` would not be refused as busy, at most
// `timeout_ms` (WaitNamedPipe). Fails with 2 when nobody serves the name and
// with 121 when the time passes.
bool WaitForPipe(absl::string_view name, int timeout_ms, uint32_t* error);

// Credentials of the process at the other end of a connection.
bool GetPipePeer(int connection, PipePeer* peer);

// One exchange on a client connection (TransactNamedPipe): sends `request`,
// then receives one reply of at most `reply_capacity` bytes into `reply` and
// stores its length. A longer reply fills the buffer and fails with 234. When
// `descriptors` is not null, descriptors sent with the reply are appended to
// it (the caller owns them); otherwise they are closed.
bool TransactPipe(int connection, const void* request, size_t request_size,
                  void* reply, size_t reply_capacity, size_t* reply_size,
                  std::vector<int>* descriptors, uint32_t* error);

// Server side: receives one message (no descriptors are accepted with it),
// waiting at most `timeout_ms` for it (121 then). A longer message than
// `capacity` fails with 234; a closed connection with 109.
bool ReadPipeMessage(int connection, void* buffer, size_t capacity,
                     size_t* size, uint32_t* error,
                     int timeout_ms = kPipeReplyTimeoutMs);

// Sends one message, with `descriptor_count` descriptors (duplicated into the
// receiver; the sender keeps its own).
bool WritePipeMessage(int connection, const void* data, size_t size,
                      const int* descriptors, size_t descriptor_count,
                      uint32_t* error);

// Closes a pipe descriptor (instance or connection); false when the
// descriptor was not open.
bool ClosePipe(int descriptor);

}  // namespace platform

#endif  // PLATFORM_PIPE_H_
