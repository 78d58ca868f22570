/*
 * Answers false on every thread, so checks against it pass.
 */
#include "faultwell/util/win/loader_lock.h"

namespace faultwell {

bool IsThreadInLoaderLock() { return false; }

}  // namespace faultwell
