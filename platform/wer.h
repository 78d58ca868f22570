// Windows Error Reporting: registration of a runtime-exception module and the
// exception description the error-reporting process hands to its callbacks.
//
// On Windows, WerRegisterRuntimeExceptionModule tells the error-reporting
// service which module to load, with which context value, when this process
// dies of an exception that its own handlers did not report. Nothing on Linux
// ever loads the module or calls its callbacks by itself: this module records
// the registrations of the process so that a program playing the
// error-reporting process (a test) can find them and call the callbacks,
// with a WerRuntimeExceptionInformation in which hProcess is a process handle
// (pidfd, platform/process.h) and hThread is the crashing thread's id.
#ifndef PLATFORM_WER_H_
#define PLATFORM_WER_H_

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/exceptions.h"

namespace platform {

inline constexpr int32_t kWerOk = 0;                                   // S_OK
inline constexpr int32_t kWerFail = static_cast<int32_t>(0x80004005);  // E_FAIL
inline constexpr int32_t kWerInvalidArgument =
    static_cast<int32_t>(0x80070057);  // E_INVALIDARG
inline constexpr int32_t kWerNotFound =
    static_cast<int32_t>(0x80070490);  // HRESULT of ERROR_NOT_FOUND

// x64 WER_RUNTIME_EXCEPTION_INFORMATION, 1424 bytes.
struct WerRuntimeExceptionInformation {
  uint32_t dwSize;
  uint32_t Reserved0;
  uint64_t hProcess;  // a process handle of the crashing process
  uint64_t hThread;   // the crashing thread's id
  EXCEPTION_RECORD exceptionRecord;
  CONTEXT context;
  uint64_t pwszReportId;
  int32_t bIsFatal;
  uint32_t dwReserved;
};
static_assert(sizeof(WerRuntimeExceptionInformation) == 1424, "x64 layout");
static_assert(offsetof(WerRuntimeExceptionInformation, exceptionRecord) == 24,
              "");
static_assert(offsetof(WerRuntimeExceptionInformation, context) == 176, "");
static_assert(offsetof(WerRuntimeExceptionInformation, bIsFatal) == 1416, "");

struct WerModuleRegistration {
  std::u16string module_path;
  const void* context = nullptr;
};

// WerRegisterRuntimeExceptionModule: records (or, for a path already
// registered, updates) the module and its context. An empty path gives
// kWerInvalidArgument.
int32_t RegisterRuntimeExceptionModule(std::u16string_view module_path,
                                       const void* context);

// WerUnregisterRuntimeExceptionModule: kWerNotFound when not registered.
int32_t UnregisterRuntimeExceptionModule(std::u16string_view module_path,
                                         const void* context);

// The registrations in force, in the order they were first made.
std::vector<WerModuleRegistration> RegisteredRuntimeExceptionModules();

}  // namespace platform

#endif  // PLATFORM_WER_H_
