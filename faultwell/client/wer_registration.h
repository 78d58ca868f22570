// The error-reporting registration block and the module's callbacks.
//
// After a start-up or attach, the host may register a runtime-exception
// module with the error reporting (FaultwellClient::RegisterWerModule),
// passing as its context the address of this process's registration block.
// When the error-reporting process handles a fatal exception of the host, it
// calls OutOfProcessExceptionEventCallback with that address; the callback
// reads the block from the crashing process, writes the exception into it,
// asks the handler for a dump through the block's non-crash events, waits for
// it, and ends the crashing process.
//
// The block is read by another process: its layout is a cross-process
// format (little-endian, packed up to offset 45, 1440 bytes, 16-aligned).
// Here hProcess of the exception description is a process handle (pidfd)
// and hThread the crashing thread's id; the block's two events are
// descriptors of the crashing process, taken with pidfd_getfd. 0 and all bits
// set mean "no event".
#ifndef FAULTWELL_CLIENT_WER_REGISTRATION_H_
#define FAULTWELL_CLIENT_WER_REGISTRATION_H_

#include <cstddef>
#include <cstdint>

#include "faultwell/util/win/handle.h"
#include "platform/wer.h"

namespace faultwell {

#pragma pack(push, 1)
struct WerRegistrationBlock {
  static constexpr uint32_t kVersion = 1;

  uint32_t version;
  int64_t dump_without_crashing;     // request-non-crash-dump event
  int64_t dump_completed;            // non-crash-dump-completed event
  uint8_t in_dump_without_crashing;  // 1 while a dump without a crash runs
  uint64_t non_crash_exception_information;  // address of the record
  uint64_t exception_record_address;         // EXCEPTION_POINTERS, record
  uint64_t context_address;                  // EXCEPTION_POINTERS, context
  uint8_t exception_record[152];             // EXCEPTION_RECORD storage
  uint8_t padding[11];                       // aligns the context
  uint8_t context[1232];                     // CONTEXT storage
};
#pragma pack(pop)
static_assert(sizeof(WerRegistrationBlock) == 1440, "cross-process format");
static_assert(offsetof(WerRegistrationBlock, in_dump_without_crashing) == 20,
              "");
static_assert(offsetof(WerRegistrationBlock, non_crash_exception_information) ==
                  21,
              "");
static_assert(offsetof(WerRegistrationBlock, exception_record_address) == 29,
              "");
static_assert(offsetof(WerRegistrationBlock, exception_record) == 45, "");
static_assert(offsetof(WerRegistrationBlock, context) == 208, "");

// This process's block (static storage, 16-aligned).
WerRegistrationBlock* GetWerRegistrationBlock();

using PWER_RUNTIME_EXCEPTION_INFORMATION =
    platform::WerRuntimeExceptionInformation*;

// How long the callback waits for a dump without a crash that is already
// running, and for the handler to finish the one it asked for.
inline constexpr int kWerInProgressWaitMs = 1000;
inline constexpr int kWerCompletionWaitMs = 10000;

// The claim steps: true when the exception was handed to the handler and the
// crashing process ended. `codes` (may be null) limits the exception codes
// that are claimed.
bool ExceptionEvent(const uint32_t* codes, size_t code_count,
                    const void* context,
                    PWER_RUNTIME_EXCEPTION_INFORMATION exception_information);

// The module's callbacks, with the error reporting's signatures. The
// library's exports of the same names call these.
int32_t OutOfProcessExceptionEventCallback(
    void* context, PWER_RUNTIME_EXCEPTION_INFORMATION exception_information,
    int32_t* ownership_claimed, char16_t* event_name, uint32_t* size,
    uint32_t* signature_count);
// The one body of the signature and debugger-launch callbacks: E_FAIL.
int32_t OutOfProcessExceptionEventSignatureCallback();
int32_t OutOfProcessExceptionEventDebuggerLaunchCallback();

}  // namespace faultwell

#endif  // FAULTWELL_CLIENT_WER_REGISTRATION_H_
