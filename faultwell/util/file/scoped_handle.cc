#include "faultwell/util/file/scoped_handle.h"

#include <stdlib.h>

#include "mini_petrine/base/logging.h"
#include "platform/exceptions.h"

// Named as the checks' texts name them.
static bool RemoveVectoredExceptionHandler(void* handle) {
  return platform::RemoveVectoredExceptionHandler(handle);
}

namespace faultwell {
namespace {

bool CloseHandle(platform::NativeFile handle) {
  return platform::CloseFile(handle);
}

}  // namespace

void ScopedFileHANDLECloseTraits::Free(Handle handle) {
  CheckedCloseFile(handle);
}

void ScopedKernelHANDLECloseTraits::Free(Handle handle) {
  PCHECK(CloseHandle(handle)) << "CloseHandle";
}

void ScopedSearchHANDLECloseTraits::Free(Handle handle) {
  // platform::FindClose, found through the handle's type.
  PCHECK(FindClose(handle)) << "FindClose";
}

void ScopedVectoredExceptionRegistrationCloseTraits::Free(Handle handle) {
  PCHECK(::RemoveVectoredExceptionHandler(handle));
}

void LocalAllocTraits::Free(Handle handle) {
  // The allocator here cannot refuse a release.
  free(handle);
}

}  // namespace faultwell
