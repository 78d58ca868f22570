/*
 * Loops over getrandom, advancing through the caller's buffer by what each call returned.
 */
#include "platform/random.h"

#include <errno.h>
#include <sys/random.h>

#include "platform/error_text.h"

namespace platform {

bool GetRandomBytes(void* out, size_t size) {
  if (out == nullptr && size != 0) {
    SetLastError(kErrorInvalidParameter);
    return false;
  }
  unsigned char* next = static_cast<unsigned char*>(out);
  while (size > 0) {
    // With flags 0 the call waits until the kernel's pool has been initialised after boot.
    const ssize_t got = getrandom(next, size, 0);
    if (got < 0) {
      if (errno == EINTR) continue;
      SetLastErrorFromErrno(errno);
      return false;
    }
    next += got;
    size -= static_cast<size_t>(got);
  }
  return true;
}

}  // namespace platform
