/*
 * Ends the process rather than narrow a handle whose value an int cannot hold.
 */
#include "faultwell/util/win/handle.h"

#include "mini_petrine/base/logging.h"

namespace faultwell {

int HandleToInt(HANDLE handle) {
  CHECK(handle >= INT32_MIN && handle <= INT32_MAX)
      << "handle value does not fit in 32 bits";
  return static_cast<int>(handle);
}

}  // namespace faultwell
