/*
 * Carries out the client's side of one exchange with the crash handler and creates the pipe
 * instances a handler serves. A message from one of the two Make functions goes to
 * SendToCrashHandlerServer, which connects, transacts, checks the reply and hands back a full
 * response or none. Descriptors that arrive with the reply belong to this process: they end up in
 * the response, for the caller to close, or are closed before the call returns.
 */
#include "faultwell/util/win/registration_protocol_win.h"

#include <time.h>
#include <unistd.h>

#include <mutex>
#include <vector>

#include "faultwell/util/win/loader_lock.h"
#include "mini_petrine/base/logging.h"
#include "mini_petrine/base/utf_string_conversions.h"
#include "platform/error_text.h"
#include "platform/event.h"
#include "platform/pipe.h"

namespace faultwell {
namespace {

// Monotonic, so a change of the wall clock cannot stretch or cut the busy wait.
int64_t MonotonicMs() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

void CloseAll(const std::vector<int>& descriptors) {
  for (int fd : descriptors) close(fd);
}

// The pipe's text name for the socket layer.
std::string PipeAddress(const std::u16string& pipe_name) {
  return base::UTF16ToUTF8(pipe_name);
}

}  // namespace

ClientToServerMessage MakeRegisterRequest(
    uint32_t client_process_id, uint64_t crash_exception_information,
    uint64_t non_crash_exception_information,
    uint64_t critical_section_address) {
  ClientToServerMessage message{};
  message.type = ClientToServerMessage::kRegisterRequest;
  message.version = ClientToServerMessage::kRegistrationVersion;
  message.client_process_id = client_process_id;
  message.crash_exception_information = crash_exception_information;
  message.non_crash_exception_information = non_crash_exception_information;
  message.critical_section_address = critical_section_address;
  return message;
}

ClientToServerMessage MakePingRequest() {
  // The empty braces zero the fields a ping does not use; without them stray stack bytes would go
  // out on the wire.
  ClientToServerMessage message{};
  message.type = ClientToServerMessage::kPingRequest;
  return message;
}

bool SendToCrashHandlerServer(const std::u16string& pipe_name,
                              const ClientToServerMessage& message,
                              ServerToClientMessage* response,
                              uint32_t* server_process_id) {
  const std::string address = PipeAddress(pipe_name);
  // One deadline covers all rounds of the loop. A successful wait reserves nothing, so another
  // client may take the instance first, and the next round then waits only for the time left.
  const int64_t busy_deadline = MonotonicMs() + kPipeBusyWaitMs;
  int connection;
  for (;;) {
    uint32_t error;
    connection = platform::ConnectToPipe(address, &error);
    if (connection >= 0) break;
    if (error == platform::kPipeBusy) {
      // Both instances are busy: wait for one, but not without end, so a
      // handler that stopped serving cannot hold the host here.
      const int64_t left = busy_deadline - MonotonicMs();
      if (left > 0 &&
          platform::WaitForPipe(address, static_cast<int>(left), &error)) {
        continue;
      }
      // With no time left WaitForPipe was not called and error still holds kPipeBusy, so the
      // timeout is set in its place. PLOG prints the last error, which is why it is set first.
      platform::SetLastError(left > 0 ? error : platform::kPipeTimeout);
      PLOG(ERROR) << "WaitNamedPipe";
      return false;
    }
    platform::SetLastError(error);
    PLOG(ERROR) << "CreateFile";
    return false;
  }
  // The socket type is message-oriented already: there is no read mode to
  // switch, so SetNamedPipeHandleState has nothing to fail on.

  ServerToClientMessage reply{};
  size_t received = 0;
  std::vector<int> descriptors;
  uint32_t error;
  bool ok =
      platform::TransactPipe(connection, &message, sizeof(message), &reply,
                             sizeof(reply), &received, &descriptors, &error);
  if (!ok) {
    platform::SetLastError(error);
    PLOG(ERROR) << "TransactNamedPipe";
  } else if (received != sizeof(reply)) {
    // A reply that is too short, say 8 bytes, is a successful transaction for the pipe layer and
    // has to be refused here.
    LOG(ERROR) << "TransactNamedPipe: expected " << sizeof(reply)
               << ", observed " << received;
    ok = false;
  } else if (message.type == ClientToServerMessage::kRegisterRequest) {
    // The events must come with the reply, as exactly three events; a
    // handler's numbers mean nothing in this process.
    bool events = descriptors.size() == 3;
    // One descriptor that is not an event is enough to refuse the whole reply.
    for (int fd : descriptors) events = events && platform::IsEvent(fd);
    if (!events) {
      LOG(ERROR) << "TransactNamedPipe: expected 3 events, observed "
                 << descriptors.size() << " descriptors";
      ok = false;
    } else {
      reply.request_crash_dump_event = descriptors[0];
      reply.request_non_crash_dump_event = descriptors[1];
      reply.non_crash_dump_completed_event = descriptors[2];
      // The events now belong to the reply; left in the list, they would be closed by CloseAll
      // below.
      descriptors.clear();
    }
  }
  // Closes what came with a refused register reply, and also anything sent along with a ping's
  // reply.
  CloseAll(descriptors);
  platform::PipePeer server;
  // Must come before ClosePipe, since the peer is read from the open connection. A failed lookup
  // gives 0 and does not fail the exchange.
  if (ok && server_process_id != nullptr) {
    *server_process_id = platform::GetPipePeer(connection, &server)
                             ? static_cast<uint32_t>(server.pid)
                             : 0;
  }
  CHECK(platform::ClosePipe(connection)) << "CloseHandle";
  // Written only on success, so after a failure the caller's response still has its old content.
  if (ok) *response = reply;
  return ok;
}

HANDLE CreatePipeInstance(const std::u16string& pipe_name,
                          bool first_instance) {
  if (first_instance) {
    // The peer policy stands in for the first instance's descriptor; the
    // pipe layer applies it to every connection.
    GetSecurityDescriptorForNamedPipeInstance(nullptr);
  }
  uint32_t error;
  int fd = platform::CreatePipeInstance(PipeAddress(pipe_name), first_instance,
                                        &error);
  if (fd < 0) {
    platform::SetLastError(error);
    return kInvalidHandleValue;
  }
  return fd;
}

const void* GetSecurityDescriptorForNamedPipeInstance(size_t* size) {
  CHECK(!IsThreadInLoaderLock());
  static PipeSecurityDescriptor* descriptor = nullptr;
  static std::once_flag once;
  // Threads that make the first call together get the same object. It is never deleted, so the
  // pointer stays valid until the process ends.
  std::call_once(once, [] {
    descriptor = new PipeSecurityDescriptor{static_cast<uint32_t>(geteuid())};
  });
  if (size != nullptr) *size = sizeof(PipeSecurityDescriptor);
  return descriptor;
}

}  // namespace faultwell
