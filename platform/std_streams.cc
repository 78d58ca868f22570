/*
 * Points standard error at a file by opening it and duplicating its descriptor over descriptor 2,
 * so the existing stderr stream stays in use. Unusable path text is refused before anything is
 * opened, and system errors are translated by FromErrno.
 */
#include "platform/std_streams.h"

#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <unistd.h>

#include <optional>
#include <string>

#include "platform/error_text.h"
#include "platform/utf16.h"

namespace platform {
namespace {

uint32_t FromErrno(int err) {
  switch (err) {
    case ENOENT:
      return kErrorFileNotFound;
    case ENOTDIR:
    case ELOOP:
      return kErrorPathNotFound;
    case EACCES:
    case EPERM:
    case EROFS:
    case EISDIR:
      return kErrorAccessDenied;
    case ENAMETOOLONG:
      return kErrorFilenameExcedRange;
    case ENOSPC:
    case EDQUOT:
      return kErrorDiskFull;
    case EMFILE:
    case ENFILE:
      return kErrorTooManyOpenFiles;
    default:
      return kErrnoErrorBase | static_cast<uint32_t>(err);
  }
}

}  // namespace

uint32_t ReopenStderrForAppend(std::u16string_view path) {
  std::optional<std::string> narrow = Utf16ToUtf8Strict(path);
  if (!narrow.has_value() || narrow->empty() ||
      narrow->find('\0') != std::string::npos) {
    return kErrorInvalidName;
  }
  const int fd =
      open(narrow->c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0) return FromErrno(errno);
  // Pending text has to leave before dup2, or it would land in the new file.
  fflush(stderr);
  const int result = dup2(fd, STDERR_FILENO);
  // close may overwrite errno, so the value from dup2 is kept first.
  const int saved = errno;
  close(fd);
  if (result < 0) return FromErrno(saved);
  clearerr(stderr);
  return 0;
}

}  // namespace platform
