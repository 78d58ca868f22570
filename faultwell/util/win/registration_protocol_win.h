// The wire format between a client process and its crash handler, and the
// client's side of one exchange.
//
// A client meets the handler on a named pipe (platform/pipe.h). Each exchange
// is one connection carrying one 36-byte request and one 12-byte reply. A
// register request tells the handler where the client keeps its two
// exception-information records and its crash critical section; the reply
// carries three event descriptors for the client (request a crash dump,
// request a dump without a crash, dump without a crash completed), which
// arrive with the message and whose numbers in the client replace the three
// values of the reply. A ping only proves that the handler serves the pipe.
//
// All integers are little-endian and the structures packed: their layout is
// read by another process.
#ifndef FAULTWELL_UTIL_WIN_REGISTRATION_PROTOCOL_WIN_H_
#define FAULTWELL_UTIL_WIN_REGISTRATION_PROTOCOL_WIN_H_

#include <cstddef>
#include <cstdint>
#include <string>

#include "faultwell/util/win/handle.h"

namespace faultwell {

#pragma pack(push, 1)

// The request, 36 bytes.
struct ClientToServerMessage {
  enum Type : uint32_t {
    kRegisterRequest = 0,
    kPingRequest = 2,
  };
  static constexpr uint32_t kRegistrationVersion = 1;

  uint32_t type;
  uint32_t version;            // register: kRegistrationVersion; ping: 0
  uint32_t client_process_id;  // register: the client's; ping: 0
  // Addresses in the client (register only; 0 in a ping).
  uint64_t crash_exception_information;
  uint64_t non_crash_exception_information;
  uint64_t critical_section_address;
};
static_assert(sizeof(ClientToServerMessage) == 36, "wire format");
static_assert(offsetof(ClientToServerMessage, crash_exception_information) ==
                  12,
              "wire format");
static_assert(offsetof(ClientToServerMessage, critical_section_address) == 28,
              "wire format");

// The reply, 12 bytes: three handles valid in the client, each widened by
// sign extension (IntToHandle).
struct ServerToClientMessage {
  int32_t request_crash_dump_event;
  int32_t request_non_crash_dump_event;
  int32_t non_crash_dump_completed_event;
};
static_assert(sizeof(ServerToClientMessage) == 12, "wire format");

// Where the handler finds the report's EXCEPTION_POINTERS in the client, and
// for which thread, 12 bytes. The client writes the thread id first, then the
// address, then signals the matching event.
struct ExceptionPointersRecord {
  uint64_t exception_pointers;
  uint32_t thread_id;
};
static_assert(sizeof(ExceptionPointersRecord) == 12, "wire format");

#pragma pack(pop)

ClientToServerMessage MakeRegisterRequest(
    uint32_t client_process_id, uint64_t crash_exception_information,
    uint64_t non_crash_exception_information,
    uint64_t critical_section_address);
ClientToServerMessage MakePingRequest();

// How long a client waits, in all, for a busy pipe to take its connection.
inline constexpr int kPipeBusyWaitMs = 5000;

// One exchange with the handler serving `pipe_name`: true when a full 12-byte
// reply was read into `response`. For a register request the reply must carry
// exactly three events, whose numbers in this process replace the reply's
// values; any other descriptor that comes along is closed. Failures are
// logged: "CreateFile", "WaitNamedPipe", "TransactNamedPipe" with the system
// error, or "TransactNamedPipe: expected 12, observed N". When
// `server_process_id` is not null it receives the serving process's id.
bool SendToCrashHandlerServer(const std::u16string& pipe_name,
                              const ClientToServerMessage& message,
                              ServerToClientMessage* response,
                              uint32_t* server_process_id = nullptr);

// Creates an instance of the pipe `pipe_name`; for the first instance the
// name must not be served yet. kInvalidHandleValue on failure, with the
// thread's last error set.
HANDLE CreatePipeInstance(const std::u16string& pipe_name, bool first_instance);

// The peer policy of the pipe, which stands where Windows has a security
// descriptor: only processes of the pipe owner's user get through, checked
// at both ends of every connection.
struct PipeSecurityDescriptor {
  uint32_t owner_uid;
};

// The pipe's peer policy, built once per process and kept until the process
// ends; its size goes to `*size` when `size` is not null. A fatal check when
// called under the loader lock.
const void* GetSecurityDescriptorForNamedPipeInstance(size_t* size);

}  // namespace faultwell

#endif  // FAULTWELL_UTIL_WIN_REGISTRATION_PROTOCOL_WIN_H_
