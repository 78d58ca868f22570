/*
 * Checks a captured record against what the processor held around the call. An assembly probe
 * plants known values in the registers, makes the call and stores what the registers hold
 * afterwards. The test then compares the planted values with both the registers after the call and
 * the fields of the record. State that the probe does not plant, such as MXCSR and the selectors,
 * is read by the test itself, and the remaining areas must be zero.
 */
#include "faultwell/client/capture_context.h"

#include <cstring>

#include "gtest/gtest.h"

namespace faultwell {
namespace {

// Sets every general register to a known value (and the carry flag), calls
// CaptureContext, and stores the registers as they are after the call:
// after[0..14] rax, rcx, rdx, rbx, rbp, rsi, rdi, r8..r15; after[15] the
// flags; after[16] the stack pointer at the call; after[17] the return
// address.
extern "C" void capture_probe(CONTEXT* context, uint64_t* after);
// The arguments come by the System V convention, `context` in %rdi and `after` in %rsi. Both
// registers get test values, so one argument moves to %rcx and the other waits on the stack. The
// seven pushes also leave the stack 16-byte aligned at the call. Afterwards the flags are pushed
// first, and xchgq fetches `after` while keeping the returned %rax in its place. %rdx is stored
// before it serves as scratch. Once the flags are popped, %rsp is again what it was at the call.
asm(R"(
  .text
  .globl capture_probe
  .type capture_probe, @function
capture_probe:
  pushq %rbx
  pushq %rbp
  pushq %r12
  pushq %r13
  pushq %r14
  pushq %r15
  pushq %rsi
  movq %rdi, %rcx
  movabsq $0x1111111111111111, %rax
  movabsq $0x2222222222222222, %rdx
  movabsq $0x3333333333333333, %rbx
  movabsq $0x4444444444444444, %rbp
  movabsq $0x5555555555555555, %rsi
  movabsq $0x6666666666666666, %rdi
  movabsq $0x0808080808080808, %r8
  movabsq $0x0909090909090909, %r9
  movabsq $0x0a0a0a0a0a0a0a0a, %r10
  movabsq $0x0b0b0b0b0b0b0b0b, %r11
  movabsq $0x0c0c0c0c0c0c0c0c, %r12
  movabsq $0x0d0d0d0d0d0d0d0d, %r13
  movabsq $0x0e0e0e0e0e0e0e0e, %r14
  movabsq $0x0f0f0f0f0f0f0f0f, %r15
  stc
  call faultwell_CaptureContext
capture_probe_return:
  pushfq
  xchgq %rax, 8(%rsp)
  movq %rcx, 8(%rax)
  movq %rdx, 16(%rax)
  movq %rbx, 24(%rax)
  movq %rbp, 32(%rax)
  movq %rsi, 40(%rax)
  movq %rdi, 48(%rax)
  movq %r8, 56(%rax)
  movq %r9, 64(%rax)
  movq %r10, 72(%rax)
  movq %r11, 80(%rax)
  movq %r12, 88(%rax)
  movq %r13, 96(%rax)
  movq %r14, 104(%rax)
  movq %r15, 112(%rax)
  movq 8(%rsp), %rdx
  movq %rdx, 0(%rax)
  popq %rdx
  movq %rdx, 120(%rax)
  movq %rsp, 128(%rax)
  leaq capture_probe_return(%rip), %rdx
  movq %rdx, 136(%rax)
  addq $8, %rsp
  popq %r15
  popq %r14
  popq %r13
  popq %r12
  popq %rbp
  popq %rbx
  ret
  .size capture_probe, .-capture_probe
)");

TEST(CaptureContextTest, RecordsTheCallersRegistersAndChangesNone) {
  CONTEXT context;
  // A nonzero fill, so that a byte the routine leaves unwritten fails the checks for zero below.
  memset(&context, 0xAB, sizeof(context));
  uint64_t after[18] = {};
  capture_probe(&context, after);

  const uint64_t self = reinterpret_cast<uintptr_t>(&context);
  // In the order of `after`; index 1 is %rcx, which carries the argument and so holds the record's
  // own address.
  const uint64_t expected[15] = {0x1111111111111111, self,
                                 0x2222222222222222, 0x3333333333333333,
                                 0x4444444444444444, 0x5555555555555555,
                                 0x6666666666666666, 0x0808080808080808,
                                 0x0909090909090909, 0x0a0a0a0a0a0a0a0a,
                                 0x0b0b0b0b0b0b0b0b, 0x0c0c0c0c0c0c0c0c,
                                 0x0d0d0d0d0d0d0d0d, 0x0e0e0e0e0e0e0e0e,
                                 0x0f0f0f0f0f0f0f0f};
  for (int i = 0; i < 15; ++i)
    EXPECT_EQ(after[i], expected[i]) << "register " << i;
  const uint64_t recorded[15] = {
      context.Rax, context.Rcx, context.Rdx, context.Rbx, context.Rbp,
      context.Rsi, context.Rdi, context.R8,  context.R9,  context.R10,
      context.R11, context.R12, context.R13, context.R14, context.R15};
  for (int i = 0; i < 15; ++i)
    EXPECT_EQ(recorded[i], expected[i]) << "register " << i;

  EXPECT_EQ(context.EFlags, static_cast<uint32_t>(after[15]));
  EXPECT_EQ(context.EFlags & 1u, 1u) << "carry as set before the call";
  EXPECT_EQ(context.Rsp, after[16]);
  EXPECT_EQ(context.Rip, after[17]);
  EXPECT_EQ(context.ContextFlags, 0x10000Fu);

  uint32_t mxcsr;
  asm volatile("stmxcsr %0" : "=m"(mxcsr));
  EXPECT_EQ(context.MxCsr, mxcsr);
  uint32_t saved_mxcsr;
  memcpy(&saved_mxcsr, context.FltSave + 24, 4);  // fxsave keeps MXCSR at 24
  EXPECT_EQ(saved_mxcsr, mxcsr);
  uint16_t cs, ss;
  asm volatile("mov %%cs, %0" : "=r"(cs));
  asm volatile("mov %%ss, %0" : "=r"(ss));
  EXPECT_EQ(context.SegCs, cs);
  EXPECT_EQ(context.SegSs, ss);

  for (uint64_t home :
       {context.P1Home, context.P2Home, context.P3Home, context.P4Home,
        context.P5Home, context.P6Home, context.Dr0, context.Dr1, context.Dr2,
        context.Dr3, context.Dr6, context.Dr7}) {
    EXPECT_EQ(home, 0u);
  }
  const uint8_t* tail =
      reinterpret_cast<const uint8_t*>(&context.VectorRegister);
  // 1232 - 768 = 464 bytes, the range the routine clears with its 58 quadword stores.
  const size_t tail_size = sizeof(context) - offsetof(CONTEXT, VectorRegister);
  size_t nonzero = 0;
  for (size_t i = 0; i < tail_size; ++i) nonzero += tail[i] != 0;
  EXPECT_EQ(nonzero, 0u) << "every byte after the floating-point area is zero";
}

}  // namespace
}  // namespace faultwell
