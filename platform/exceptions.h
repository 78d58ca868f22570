// Structured exceptions: the exception record and processor context of x64
// Windows, the unhandled-exception filter, vectored exception handlers and
// the C run time's SIGABRT handler.
//
// Windows engine → Linux engine: hardware exceptions arrive as the signals
// SIGSEGV, SIGBUS, SIGILL, SIGFPE and SIGTRAP, caught with sigaction
// (SA_SIGINFO | SA_ONSTACK, so a thread that installed an alternate stack can
// report running out of its own). The handler turns siginfo_t and ucontext_t
// into an EXCEPTION_RECORD and CONTEXT with the layout of x64 Windows, runs
// the vectored handlers (most recently added "first" ones first), then the
// unhandled-exception filter. Codes are Windows': SIGSEGV 0xC0000005 (with
// the read/write flag and the address as its two parameters), SIGBUS
// 0xC0000006, SIGILL 0xC000001D, integer division 0xC0000094, integer
// overflow 0xC0000095, the floating-point codes 0xC000008E..0xC0000093,
// int3 0x80000003 (at the int3 instruction, as Windows reports it), single
// step 0x80000004.
//
// When no handler continues execution the process ends by the signal's
// default action, as an unhandled exception ends it on Windows.
//
// Everything on the dispatch path is async-signal-safe: the handler list is a
// lock-free list, and the records live on the signal stack.
#ifndef PLATFORM_EXCEPTIONS_H_
#define PLATFORM_EXCEPTIONS_H_

#include <cstddef>
#include <cstdint>

namespace platform {

inline constexpr uint32_t kExceptionAccessViolation = 0xC0000005;
inline constexpr uint32_t kExceptionInPageError = 0xC0000006;
inline constexpr uint32_t kExceptionIllegalInstruction = 0xC000001D;
inline constexpr uint32_t kExceptionFloatDivideByZero = 0xC000008E;
inline constexpr uint32_t kExceptionFloatInexactResult = 0xC000008F;
inline constexpr uint32_t kExceptionFloatInvalidOperation = 0xC0000090;
inline constexpr uint32_t kExceptionFloatOverflow = 0xC0000091;
inline constexpr uint32_t kExceptionFloatUnderflow = 0xC0000093;
inline constexpr uint32_t kExceptionIntegerDivideByZero = 0xC0000094;
inline constexpr uint32_t kExceptionIntegerOverflow = 0xC0000095;
inline constexpr uint32_t kExceptionBreakpoint = 0x80000003;
inline constexpr uint32_t kExceptionSingleStep = 0x80000004;

// ExceptionFlags bit of a record that cannot be continued.
inline constexpr uint32_t kExceptionNoncontinuable = 1;

// Filter and handler results.
inline constexpr long kExceptionContinueSearch = 0;
inline constexpr long kExceptionExecuteHandler = 1;
inline constexpr long kExceptionContinueExecution = -1;

// ContextFlags of a full x64 context: CONTEXT_AMD64 with control, integer,
// segment and floating-point parts.
inline constexpr uint32_t kContextFull = 0x10000F;

// x64 EXCEPTION_RECORD, 152 bytes.
struct EXCEPTION_RECORD {
  uint32_t ExceptionCode;
  uint32_t ExceptionFlags;
  uint64_t ExceptionRecord;  // address of a nested record, 0 for none
  uint64_t ExceptionAddress;
  uint32_t NumberParameters;
  uint32_t Reserved;
  uint64_t ExceptionInformation[15];
};
static_assert(sizeof(EXCEPTION_RECORD) == 152, "x64 EXCEPTION_RECORD");

// x64 CONTEXT, 1232 bytes, 16-byte aligned.
struct alignas(16) CONTEXT {
  uint64_t P1Home, P2Home, P3Home, P4Home, P5Home, P6Home;
  uint32_t ContextFlags;
  uint32_t MxCsr;
  uint16_t SegCs, SegDs, SegEs, SegFs, SegGs, SegSs;
  uint32_t EFlags;
  uint64_t Dr0, Dr1, Dr2, Dr3, Dr6, Dr7;
  uint64_t Rax, Rcx, Rdx, Rbx, Rsp, Rbp, Rsi, Rdi;
  uint64_t R8, R9, R10, R11, R12, R13, R14, R15;
  uint64_t Rip;
  uint8_t FltSave[512];  // fxsave image
  uint8_t VectorRegister[26 * 16];
  uint64_t VectorControl;
  uint64_t DebugControl;
  uint64_t LastBranchToRip;
  uint64_t LastBranchFromRip;
  uint64_t LastExceptionToRip;
  uint64_t LastExceptionFromRip;
};
static_assert(sizeof(CONTEXT) == 1232, "x64 CONTEXT");
static_assert(offsetof(CONTEXT, ContextFlags) == 48, "x64 CONTEXT");
static_assert(offsetof(CONTEXT, EFlags) == 68, "x64 CONTEXT");
static_assert(offsetof(CONTEXT, Rax) == 120, "x64 CONTEXT");
static_assert(offsetof(CONTEXT, Rip) == 248, "x64 CONTEXT");
static_assert(offsetof(CONTEXT, FltSave) == 256, "x64 CONTEXT");

// x64 EXCEPTION_POINTERS.
struct EXCEPTION_POINTERS {
  EXCEPTION_RECORD* ExceptionRecord;
  CONTEXT* ContextRecord;
};
static_assert(sizeof(EXCEPTION_POINTERS) == 16, "x64 EXCEPTION_POINTERS");

using ExceptionFilter = long (*)(EXCEPTION_POINTERS* pointers);
using AbortHandler = void (*)(int signal_number);

// Installs the process's unhandled-exception filter (null removes it) and
// returns the previous one. The signal handlers are installed on first use,
// together with an alternate signal stack for the calling thread.
ExceptionFilter SetUnhandledExceptionFilter(ExceptionFilter filter);

// Adds a vectored handler, called before the filter; with `first` ahead of
// every handler added so far, else behind them. Returns the registration,
// null on failure.
void* AddVectoredExceptionHandler(bool first, ExceptionFilter handler);

// Removes a registration; false when it is not a live registration.
bool RemoveVectoredExceptionHandler(void* registration);

// The C run time's signal(SIGABRT, handler): returns the previous handler.
// The handler runs on the alternate stack where one is installed.
AbortHandler SetAbortSignalHandler(AbortHandler handler);

// Gives the calling thread an alternate signal stack unless it has one.
bool EnsureAlternateSignalStack();

// Raises a software exception on the calling thread (RaiseException): the
// record carries `code`, `flags` and up to 15 parameters, the context is the
// caller's state; the vectored handlers and the filter see it as they see a
// hardware exception. Returns when a handler continues execution; an
// unhandled one ends the process with the low 8 bits of the code.
void RaiseException(uint32_t code, uint32_t flags, uint32_t parameter_count,
                    const uint64_t* parameters);

// The handlers' results for a record, as the dispatcher computes them (for
// tests that check the chain without a signal).
long DispatchException(EXCEPTION_POINTERS* pointers);

}  // namespace platform

#endif  // PLATFORM_EXCEPTIONS_H_
