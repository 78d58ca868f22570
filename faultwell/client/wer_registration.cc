#include "faultwell/client/wer_registration.h"

#include <unistd.h>

#include "faultwell/util/win/registration_protocol_win.h"
#include "platform/event.h"
#include "platform/process.h"

namespace faultwell {
namespace {

// The end of bIsFatal: a description must reach this far.
constexpr uint32_t kMinimumInformationSize =
    offsetof(platform::WerRuntimeExceptionInformation, bIsFatal) + 1;

// One of the crashing process's events, copied into this process; -1 when
// the value names no event there. Only an event is accepted: the block
// comes from the crashing process and may name any descriptor.
int TakeEvent(int process, int64_t handle) {
  if (handle == 0 || handle == kInvalidHandleValue || handle < 0 ||
      handle > INT32_MAX) {
    return -1;
  }
  uint32_t error;
  int fd = platform::DuplicateDescriptorFromProcess(
      process, static_cast<int>(handle), &error);
  if (fd >= 0 && !platform::IsEvent(fd)) {
    close(fd);
    return -1;
  }
  return fd;
}

struct ScopedDescriptor {
  int fd;
  ~ScopedDescriptor() {
    if (fd >= 0) close(fd);
  }
};

}  // namespace

bool ExceptionEvent(const uint32_t* codes, size_t code_count,
                    const void* context,
                    PWER_RUNTIME_EXCEPTION_INFORMATION exception_information) {
  if (context == nullptr || exception_information == nullptr) return false;
  if (exception_information->dwSize < kMinimumInformationSize) return false;
  if (!exception_information->bIsFatal) return false;
  if (codes != nullptr) {
    const uint32_t code = exception_information->exceptionRecord.ExceptionCode;
    bool listed = false;
    for (size_t i = 0; i < code_count; ++i) listed = listed || codes[i] == code;
    if (!listed) return false;
  }

  const int process = static_cast<int>(exception_information->hProcess);
  const pid_t pid = platform::ProcessIdOfHandle(process);
  if (pid <= 0) return false;
  const uint64_t block_address = reinterpret_cast<uintptr_t>(context);
  WerRegistrationBlock block{};
  size_t done;
  uint32_t error;
  if (!platform::ReadProcessMemory(pid, block_address, &block, sizeof(block),
                                   &done, &error) ||
      block.version != WerRegistrationBlock::kVersion) {
    return false;
  }

  ScopedDescriptor request{TakeEvent(process, block.dump_without_crashing)};
  ScopedDescriptor completed{TakeEvent(process, block.dump_completed)};
  if (request.fd < 0 || completed.fd < 0) return false;

  // A dump without a crash uses the same events: let it finish first.
  if (block.in_dump_without_crashing == 1 &&
      platform::WaitForEvent(completed.fd, kWerInProgressWaitMs, &error) !=
          platform::kWaitObject0) {
    return false;
  }

  ExceptionPointersRecord record;
  record.exception_pointers =
      block_address + offsetof(WerRegistrationBlock, exception_record_address);
  record.thread_id = static_cast<uint32_t>(exception_information->hThread);
  if (!platform::WriteProcessMemory(pid, block.non_crash_exception_information,
                                    &record, sizeof(record), &done, &error) ||
      !platform::WriteProcessMemory(
          pid, block.exception_record_address,
          &exception_information->exceptionRecord,
          sizeof(exception_information->exceptionRecord), &done, &error) ||
      !platform::WriteProcessMemory(
          pid, block.context_address, &exception_information->context,
          sizeof(exception_information->context), &done, &error)) {
    return false;
  }
  if (!platform::SetEvent(request.fd, &error)) return false;
  if (platform::WaitForEvent(completed.fd, kWerCompletionWaitMs, &error) !=
      platform::kWaitObject0) {
    return false;
  }
  // Claimed whatever the kill reports. The system here cannot carry the
  // exception code as the exit code: the process ends by SIGKILL.
  platform::TerminateProcessByHandle(process, &error);
  return true;
}

int32_t OutOfProcessExceptionEventCallback(
    void* context, PWER_RUNTIME_EXCEPTION_INFORMATION exception_information,
    int32_t* ownership_claimed, char16_t* event_name, uint32_t* size,
    uint32_t* signature_count) {
  const bool claimed =
      ExceptionEvent(nullptr, 0, context, exception_information);
  if (ownership_claimed != nullptr) *ownership_claimed = claimed ? 1 : 0;
  return claimed ? platform::kWerFail : platform::kWerOk;
}

int32_t OutOfProcessExceptionEventSignatureCallback() {
  return platform::kWerFail;
}

int32_t OutOfProcessExceptionEventDebuggerLaunchCallback() {
  return platform::kWerFail;
}

}  // namespace faultwell
