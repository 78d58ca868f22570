// The crash kit's owning handle types. Each closes what it holds when it is
// destroyed or reset and does nothing while empty; a close that fails ends
// the process (a leaked or doubly closed handle is a programming error),
// except a local allocation's release, which only logs.
//
//   ScopedFileHANDLE        a FileHandle, closed with CheckedCloseFile
//   ScopedKernelHANDLE      any other descriptor (events, processes...)
//   ScopedSearchHANDLE      a directory search (platform::FindClose)
//   ScopedVectoredExceptionRegistration
//                           an exception-handler registration
//   ScopedLocalAlloc        memory from the system's local allocator (free)
#ifndef FAULTWELL_UTIL_FILE_SCOPED_HANDLE_H_
#define FAULTWELL_UTIL_FILE_SCOPED_HANDLE_H_

#include <utility>

#include "faultwell/util/file/file_io.h"
#include "platform/file.h"

namespace faultwell {

// Holds one value of Traits::Handle; Traits gives InvalidValue(), IsValid()
// and Free().
template <typename Traits>
class ScopedGeneric {
 public:
  using Handle = typename Traits::Handle;

  ScopedGeneric() : handle_(Traits::InvalidValue()) {}
  explicit ScopedGeneric(Handle handle) : handle_(handle) {}
  ScopedGeneric(ScopedGeneric&& other) noexcept : handle_(other.release()) {}
  ScopedGeneric& operator=(ScopedGeneric&& other) noexcept {
    reset(other.release());
    return *this;
  }
  ScopedGeneric(const ScopedGeneric&) = delete;
  ScopedGeneric& operator=(const ScopedGeneric&) = delete;
  ~ScopedGeneric() { reset(); }

  Handle get() const { return handle_; }
  bool is_valid() const { return Traits::IsValid(handle_); }

  // Closes what is held and takes `handle`.
  void reset(Handle handle = Traits::InvalidValue()) {
    Handle old = std::exchange(handle_, handle);
    if (Traits::IsValid(old)) Traits::Free(old);
  }

  // Hands the handle out; nothing is closed.
  Handle release() { return std::exchange(handle_, Traits::InvalidValue()); }

 private:
  Handle handle_;
};

struct ScopedFileHANDLECloseTraits {
  using Handle = FileHandle;
  static Handle InvalidValue() { return kInvalidFileHandle; }
  static bool IsValid(Handle handle) { return handle != kInvalidFileHandle; }
  static void Free(Handle handle);
};

struct ScopedKernelHANDLECloseTraits {
  using Handle = platform::NativeFile;
  static Handle InvalidValue() { return platform::kInvalidFile; }
  static bool IsValid(Handle handle) { return handle >= 0; }
  static void Free(Handle handle);
};

struct ScopedSearchHANDLECloseTraits {
  using Handle = platform::SearchHandle;
  static Handle InvalidValue() { return nullptr; }
  static bool IsValid(Handle handle) { return handle != nullptr; }
  static void Free(Handle handle);
};

struct ScopedVectoredExceptionRegistrationCloseTraits {
  using Handle = void*;
  static Handle InvalidValue() { return nullptr; }
  static bool IsValid(Handle handle) { return handle != nullptr; }
  static void Free(Handle handle);
};

struct LocalAllocTraits {
  using Handle = void*;
  static Handle InvalidValue() { return nullptr; }
  static bool IsValid(Handle handle) { return handle != nullptr; }
  static void Free(Handle handle);
};

using ScopedFileHANDLE = ScopedGeneric<ScopedFileHANDLECloseTraits>;
using ScopedKernelHANDLE = ScopedGeneric<ScopedKernelHANDLECloseTraits>;
using ScopedSearchHANDLE = ScopedGeneric<ScopedSearchHANDLECloseTraits>;
using ScopedVectoredExceptionRegistration =
    ScopedGeneric<ScopedVectoredExceptionRegistrationCloseTraits>;
using ScopedLocalAlloc = ScopedGeneric<LocalAllocTraits>;

}  // namespace faultwell

#endif  // FAULTWELL_UTIL_FILE_SCOPED_HANDLE_H_
