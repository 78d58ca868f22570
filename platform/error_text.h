// The thread's last Windows error and the text of a Windows error number.
//
// Code above platform/ is written for Windows: a failing call leaves its
// reason in the thread's last-error value (GetLastError), and the message
// text of that number comes from FormatMessage. Here the last error is a
// thread_local that every platform module sets when a Linux call fails,
// mapping errno onto the Windows number callers compare or print (2 file not
// found, 3 path not found, 5 access denied, 33 lock violation, 183 already
// exists...). An errno without a Windows counterpart is carried as
// kErrnoErrorBase | errno, an application-defined number, so its text is not
// lost. Texts come from strerror_r of the matching errno; numbers that have
// no errno (18 no more files, 38 end of file...) have a short text of their
// own here.
#ifndef PLATFORM_ERROR_TEXT_H_
#define PLATFORM_ERROR_TEXT_H_

#include <cstdint>
#include <string>

namespace platform {

// Windows error numbers that callers compare or print.
inline constexpr uint32_t kErrorSuccess = 0;
inline constexpr uint32_t kErrorInvalidFunction = 1;
inline constexpr uint32_t kErrorFileNotFound = 2;
inline constexpr uint32_t kErrorPathNotFound = 3;
inline constexpr uint32_t kErrorTooManyOpenFiles = 4;
inline constexpr uint32_t kErrorAccessDenied = 5;
inline constexpr uint32_t kErrorInvalidHandle = 6;
inline constexpr uint32_t kErrorNotEnoughMemory = 8;
inline constexpr uint32_t kErrorNoMoreFiles = 18;
inline constexpr uint32_t kErrorSharingViolation = 32;
inline constexpr uint32_t kErrorLockViolation = 33;
inline constexpr uint32_t kErrorHandleEof = 38;
inline constexpr uint32_t kErrorNotSupported = 50;
inline constexpr uint32_t kErrorFileExists = 80;
inline constexpr uint32_t kErrorInvalidParameter = 87;
inline constexpr uint32_t kErrorBrokenPipe = 109;
inline constexpr uint32_t kErrorDiskFull = 112;
inline constexpr uint32_t kErrorSemTimeout = 121;
inline constexpr uint32_t kErrorInvalidName = 123;
inline constexpr uint32_t kErrorNegativeSeek = 131;
inline constexpr uint32_t kErrorDirNotEmpty = 145;
inline constexpr uint32_t kErrorNotLocked = 158;
inline constexpr uint32_t kErrorBusy = 170;
inline constexpr uint32_t kErrorAlreadyExists = 183;
inline constexpr uint32_t kErrorBadExeFormat = 193;
inline constexpr uint32_t kErrorFilenameExcedRange = 206;
inline constexpr uint32_t kErrorPipeBusy = 231;
inline constexpr uint32_t kErrorNoData = 232;
inline constexpr uint32_t kErrorMoreData = 234;
inline constexpr uint32_t kErrorWaitTimeout = 258;
inline constexpr uint32_t kErrorDirectory = 267;
inline constexpr uint32_t kErrorPartialCopy = 299;
inline constexpr uint32_t kErrorMrMidNotFound = 317;
inline constexpr uint32_t kErrorIoDevice = 1117;
inline constexpr uint32_t kErrorCantResolveFilename = 1921;

// Application-defined numbers (bit 29 set) that carry an errno with no
// Windows counterpart in their low 16 bits.
inline constexpr uint32_t kErrnoErrorBase = 0x20000000;

// The calling thread's last error (GetLastError / SetLastError).
uint32_t GetLastError();
void SetLastError(uint32_t code);

// The Windows number for an errno value, as the file and process modules
// report it. 0 gives 0.
uint32_t WindowsErrorFromErrno(int error);

// Sets the thread's last error from an errno value and returns the number.
uint32_t SetLastErrorFromErrno(int error);

// FormatMessage from the system for `code`: its text without a trailing line
// break or space. False for a number the system has no text for, with the
// thread's last error set to kErrorMrMidNotFound (317), as FormatMessage does.
bool FormatSystemError(uint32_t code, std::string* text);

}  // namespace platform

#endif  // PLATFORM_ERROR_TEXT_H_
