// Handles as the crash kit passes them around.
//
// A HANDLE here is a descriptor number widened to a machine word, so that the
// records other processes read (the registration block, the initial client
// data) keep the widths and the "all bits set means invalid" rule of Windows
// handles. Values that came over a 32-bit field are sign-extended.
#ifndef FAULTWELL_UTIL_WIN_HANDLE_H_
#define FAULTWELL_UTIL_WIN_HANDLE_H_

#include <cstdint>

namespace faultwell {

using HANDLE = intptr_t;

// INVALID_HANDLE_VALUE: all bits set.
inline constexpr HANDLE kInvalidHandleValue = -1;

// The descriptor number a handle holds, or -1 for the invalid handle.
inline int HandleToDescriptor(HANDLE handle) {
  return handle < 0 || handle > INT32_MAX ? -1 : static_cast<int>(handle);
}

// The low 32 bits of a handle for a 32-bit field; a value that does not fit
// in a signed 32-bit integer is a fatal error (the receiver could not widen
// it back).
int HandleToInt(HANDLE handle);

// A 32-bit field's value widened back to a handle (sign extension).
inline HANDLE IntToHandle(int32_t value) { return static_cast<HANDLE>(value); }

}  // namespace faultwell

#endif  // FAULTWELL_UTIL_WIN_HANDLE_H_
