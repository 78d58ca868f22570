// CaptureContext, written in assembly so that it records every register and
// the flags exactly as the caller left them. Windows x64 calling convention:
// the CONTEXT arrives in %rcx. Offsets are those of the x64 CONTEXT record.
#include "faultwell/client/capture_context.h"

#include <cstddef>

namespace faultwell {
// The assembly below uses bare byte offsets, so a record laid out differently stops the build here
// instead of sending registers to the wrong fields. The fxsave image takes 512 bytes, from 256 up
// to 768, and the 58 quadwords zeroed after it end at 768 + 58 * 8 = 1232, the size of the record.
static_assert(
    offsetof(CONTEXT, ContextFlags) == 48 && offsetof(CONTEXT, MxCsr) == 52 &&
        offsetof(CONTEXT, SegCs) == 56 && offsetof(CONTEXT, SegSs) == 66 &&
        offsetof(CONTEXT, EFlags) == 68 && offsetof(CONTEXT, Dr0) == 72 &&
        offsetof(CONTEXT, Rax) == 120 && offsetof(CONTEXT, Rsp) == 152 &&
        offsetof(CONTEXT, R8) == 184 && offsetof(CONTEXT, Rip) == 248 &&
        offsetof(CONTEXT, FltSave) == 256 &&
        offsetof(CONTEXT, VectorRegister) == 768 && sizeof(CONTEXT) == 1232,
    "offsets used below");
}  // namespace faultwell

// On entry (%rsp) is the return address, so after pushfq the flags are at 0, the return address at
// 8, and %rsp + 16 is the caller's stack pointer before its call. %rax is stored before it becomes
// the scratch register and is reloaded from its slot at 120, so the zeroed slots have to stop at
// 112. fxsave needs a 16-byte aligned address, which 256 gives when the record itself is aligned.
asm(R"(
  .text
  .globl faultwell_CaptureContext
  .hidden faultwell_CaptureContext
  .type faultwell_CaptureContext, @function
  .p2align 4
faultwell_CaptureContext:
  .cfi_startproc
  # Flags first, before any instruction that could change them; popfq at the
  # end restores them, so the zeroing below may use plain moves.
  pushfq
  .cfi_adjust_cfa_offset 8
  movq %rax, 120(%rcx)
  movq %rcx, 128(%rcx)
  movq %rdx, 136(%rcx)
  movq %rbx, 144(%rcx)
  movq %rbp, 160(%rcx)
  movq %rsi, 168(%rcx)
  movq %rdi, 176(%rcx)
  movq %r8, 184(%rcx)
  movq %r9, 192(%rcx)
  movq %r10, 200(%rcx)
  movq %r11, 208(%rcx)
  movq %r12, 216(%rcx)
  movq %r13, 224(%rcx)
  movq %r14, 232(%rcx)
  movq %r15, 240(%rcx)

  movq (%rsp), %rax          # the caller's flags
  movl %eax, 68(%rcx)
  leaq 16(%rsp), %rax        # the stack pointer before the call
  movq %rax, 152(%rcx)
  movq 8(%rsp), %rax         # the return address
  movq %rax, 248(%rcx)

  movw %cs, 56(%rcx)
  movw %ds, 58(%rcx)
  movw %es, 60(%rcx)
  movw %fs, 62(%rcx)
  movw %gs, 64(%rcx)
  movw %ss, 66(%rcx)
  stmxcsr 52(%rcx)
  fxsave 256(%rcx)
  movl $0x10000F, 48(%rcx)

  # Zero the home slots, the debug registers and everything after the
  # floating-point area (768 up to 1232).
  movl $0, %eax
  .irp slot, 0, 8, 16, 24, 32, 40, 72, 80, 88, 96, 104, 112
  movq %rax, \slot(%rcx)
  .endr
  .set faultwell_zero_at, 768
  .rept 58
  movq %rax, faultwell_zero_at(%rcx)
  .set faultwell_zero_at, faultwell_zero_at + 8
  .endr

  movq 120(%rcx), %rax
  popfq
  .cfi_adjust_cfa_offset -8
  ret
  .cfi_endproc
  .size faultwell_CaptureContext, .-faultwell_CaptureContext
)");
