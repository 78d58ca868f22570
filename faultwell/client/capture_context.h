// CaptureContext: the calling thread's processor state, as a Windows CONTEXT.
#ifndef FAULTWELL_CLIENT_CAPTURE_CONTEXT_H_
#define FAULTWELL_CLIENT_CAPTURE_CONTEXT_H_

#include "platform/exceptions.h"

namespace faultwell {

using CONTEXT = platform::CONTEXT;

// Fills `context` (16-byte aligned, as CONTEXT is) with the state at the
// call: ContextFlags 0x10000F; every general register as it was (Rcx holds
// `context` itself, the argument); Rsp as before the call; Rip the return
// address; EFlags; MxCsr; the segment selectors; the fxsave image. Every other
// byte is zero. A machine-level routine that changes no register and no flag
// of its caller. It takes its argument in Rcx, as on Windows x64.
void CaptureContext(CONTEXT* context) asm("faultwell_CaptureContext")
    __attribute__((ms_abi));

}  // namespace faultwell

#endif  // FAULTWELL_CLIENT_CAPTURE_CONTEXT_H_
