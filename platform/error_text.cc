/*
 * Translates errno values into Windows error numbers and turns those numbers back into text. A
 * failing call's errno goes through WindowsErrorFromErrno into a thread-local value, and
 * FormatSystemError finds the text through kRows or, for numbers built on kErrnoErrorBase,
 * straight from the errno in the low bits. The two directions are kept separately, so a newly
 * mapped errno needs a case in the switch and its number a row in kRows, or it has no text.
 */
#include "platform/error_text.h"

#include <errno.h>
#include <string.h>

namespace platform {
namespace {

thread_local uint32_t last_error = kErrorSuccess;

// One row per Windows number this layer produces: the errno whose text it
// shares (0 for none), and a text of its own where no errno fits.
struct ErrorRow {
  uint32_t code;
  int error;
  const char* own_text;
};

// Searched from the top by code, so order matters only if a code appears twice. The errno here
// need not map back: kErrorLockViolation borrows the text of EAGAIN, yet the switch below has no
// case for EAGAIN.
constexpr ErrorRow kRows[] = {
    {kErrorSuccess, 0, nullptr},
    {kErrorInvalidFunction, ENOSYS, nullptr},
    {kErrorFileNotFound, ENOENT, nullptr},
    {kErrorPathNotFound, ENOENT, nullptr},
    {kErrorTooManyOpenFiles, EMFILE, nullptr},
    {kErrorAccessDenied, EACCES, nullptr},
    {kErrorInvalidHandle, EBADF, nullptr},
    {kErrorNotEnoughMemory, ENOMEM, nullptr},
    {kErrorNoMoreFiles, 0, "There are no more files"},
    {kErrorSharingViolation, ETXTBSY, nullptr},
    {kErrorLockViolation, EAGAIN, nullptr},
    {kErrorHandleEof, 0, "Reached the end of the file"},
    {kErrorNotSupported, EOPNOTSUPP, nullptr},
    {kErrorFileExists, EEXIST, nullptr},
    {kErrorInvalidParameter, EINVAL, nullptr},
    {kErrorBrokenPipe, EPIPE, nullptr},
    {kErrorDiskFull, ENOSPC, nullptr},
    {kErrorInvalidName, EILSEQ, nullptr},
    {kErrorNegativeSeek, 0,
     "An attempt was made to move the file pointer "
     "before the beginning of the file"},
    {kErrorDirNotEmpty, ENOTEMPTY, nullptr},
    {kErrorNotLocked, ENOLCK, nullptr},
    {kErrorBusy, EBUSY, nullptr},
    {kErrorAlreadyExists, EEXIST, nullptr},
    {kErrorFilenameExcedRange, ENAMETOOLONG, nullptr},
    {kErrorSemTimeout, 0, "The semaphore timeout period has expired"},
    {kErrorBadExeFormat, ENOEXEC, nullptr},
    {kErrorPipeBusy, 0, "All pipe instances are busy"},
    {kErrorNoData, 0, "The pipe is being closed"},
    {kErrorMoreData, 0, "More data is available"},
    {kErrorWaitTimeout, 0, "The wait operation timed out"},
    {kErrorPartialCopy, 0,
     "Only part of a ReadProcessMemory or WriteProcessMemory "
     "request was completed"},
    {kErrorDirectory, ENOTDIR, nullptr},
    {kErrorIoDevice, EIO, nullptr},
    {kErrorCantResolveFilename, ELOOP, nullptr},
};

// strerror_r in either of its two shapes.
[[maybe_unused]] const char* ErrnoText(int result, const char* buffer) {
  // The int form puts its text in the buffer; the pointer form may return a string elsewhere and
  // leave the buffer untouched. Overload resolution picks the one that fits, so the other goes
  // unused.
  return result == 0 ? buffer : nullptr;
}
[[maybe_unused]] const char* ErrnoText(const char* result, const char*) {
  return result;
}

std::string TextOfErrno(int error) {
  char buffer[256] = {};
  const char* text =
      ErrnoText(strerror_r(error, buffer, sizeof(buffer)), buffer);
  return text != nullptr ? std::string(text) : std::string();
}

}  // namespace

uint32_t GetLastError() { return last_error; }

void SetLastError(uint32_t code) { last_error = code; }

uint32_t WindowsErrorFromErrno(int error) {
  switch (error) {
    case 0:
      return kErrorSuccess;
    case ENOENT:
      return kErrorFileNotFound;
    case ENOTDIR:
      return kErrorPathNotFound;
    case EMFILE:
    case ENFILE:
      return kErrorTooManyOpenFiles;
    // Several errno values share one number, so the original is lost: EPERM becomes 5, whose text
    // is that of EACCES.
    case EACCES:
    case EPERM:
    case EISDIR:
    case EROFS:
      return kErrorAccessDenied;
    case EBADF:
      return kErrorInvalidHandle;
    case ENOMEM:
      return kErrorNotEnoughMemory;
    case ETXTBSY:
      return kErrorSharingViolation;
    case EOPNOTSUPP:
      return kErrorNotSupported;
    case ENOSYS:
      return kErrorInvalidFunction;
    case EEXIST:
      return kErrorAlreadyExists;
    case EINVAL:
      return kErrorInvalidParameter;
    case EPIPE:
      return kErrorBrokenPipe;
    case ENOSPC:
    case EDQUOT:
      return kErrorDiskFull;
    case EILSEQ:
      return kErrorInvalidName;
    case ENOTEMPTY:
      return kErrorDirNotEmpty;
    case ENOLCK:
      return kErrorNotLocked;
    case EBUSY:
      return kErrorBusy;
    case ENAMETOOLONG:
      return kErrorFilenameExcedRange;
    case EIO:
      return kErrorIoDevice;
    case ELOOP:
      return kErrorCantResolveFilename;
    default:
      // Limited to 16 bits so the errno cannot spill into the base. EXDEV is 18 on Linux and gives
      // 0x20000012; a negative value gives kErrorInvalidFunction.
      return error > 0 && error <= 0xFFFF
                 ? kErrnoErrorBase | static_cast<uint32_t>(error)
                 : kErrorInvalidFunction;
  }
}

uint32_t SetLastErrorFromErrno(int error) {
  const uint32_t code = WindowsErrorFromErrno(error);
  // Written for 0 too, so passing 0 resets the last error to success.
  last_error = code;
  return code;
}

bool FormatSystemError(uint32_t code, std::string* text) {
  // Saved so that asking for a text never disturbs errno.
  const int saved_errno = errno;
  bool found = false;
  // Only the upper half is compared: 0x20000012 matches and leaves 18 as the errno.
  if ((code & 0xFFFF0000u) == kErrnoErrorBase) {
    *text = TextOfErrno(static_cast<int>(code & 0xFFFF));
    found = !text->empty();
  } else {
    for (const ErrorRow& row : kRows) {
      if (row.code != code) continue;
      *text = row.own_text != nullptr ? std::string(row.own_text)
                                      : TextOfErrno(row.error);
      found = !text->empty();
      break;
    }
  }
  errno = saved_errno;
  if (!found) {
    text->clear();
    // Only a failure touches the last error; a successful lookup keeps the value the caller may be
    // about to report.
    last_error = kErrorMrMidNotFound;
  }
  return found;
}

}  // namespace platform
