/*
 * Provokes real faults, raised exceptions and aborts and checks what the handlers are given. Tests
 * that end a process run in a forked child: its filter or abort handler writes what it saw into a
 * pipe and exits, and the parent reads that and then collects the exit status. The handler-order
 * test runs in the test process itself, so it must remove its handlers and restore the previous
 * filter. Small assembly routines supply faults at known addresses.
 */
#include "platform/exceptions.h"

#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>

#include "gtest/gtest.h"

namespace platform {
namespace {

// What a child's filter saw, sent back through a pipe.
struct Seen {
  // The struct crosses the pipe as raw bytes, so its fields must be plain values; a pointer to
  // other data would mean nothing to the parent.
  uint32_t code;
  uint32_t flags;
  uint64_t address;
  uint32_t parameter_count;
  uint64_t parameters[2];
  uint64_t rip;
  uint64_t rbx;
  uint32_t context_flags;
  int vectored_calls;
  bool on_alternate_stack;
};

// Set in the child after the fork; the parent keeps -1.
int g_report_fd = -1;
int g_vectored_calls = 0;

long ReportingFilter(EXCEPTION_POINTERS* pointers) {
  Seen seen;
  memset(&seen, 0, sizeof(seen));
  seen.code = pointers->ExceptionRecord->ExceptionCode;
  seen.flags = pointers->ExceptionRecord->ExceptionFlags;
  seen.address = pointers->ExceptionRecord->ExceptionAddress;
  seen.parameter_count = pointers->ExceptionRecord->NumberParameters;
  seen.parameters[0] = pointers->ExceptionRecord->ExceptionInformation[0];
  seen.parameters[1] = pointers->ExceptionRecord->ExceptionInformation[1];
  seen.rip = pointers->ContextRecord->Rip;
  seen.rbx = pointers->ContextRecord->Rbx;
  seen.context_flags = pointers->ContextRecord->ContextFlags;
  seen.vectored_calls = g_vectored_calls;
  // SS_ONSTACK is reported only while the thread is running on its alternate stack, so this must
  // be asked from inside the filter.
  stack_t st;
  seen.on_alternate_stack =
      sigaltstack(nullptr, &st) == 0 && (st.ss_flags & SS_ONSTACK);
  // The filter does not return: status 90 marks a failed report and 0 a complete one, which keeps
  // the fault from being retried.
  if (write(g_report_fd, &seen, sizeof(seen)) != sizeof(seen)) _exit(90);
  _exit(0);
}

long CountingHandler(EXCEPTION_POINTERS*) {
  // Passes each exception on, so the count reaches the filter without changing the outcome.
  ++g_vectored_calls;
  return kExceptionContinueSearch;
}

// Runs `crash` in a child with the reporting filter installed; returns what
// the filter saw.
template <typename Crash>
Seen CrashInChild(Crash crash) {
  int p[2];
  EXPECT_EQ(pipe(p), 0);
  pid_t pid = fork();
  if (pid == 0) {
    close(p[0]);
    g_report_fd = p[1];
    // Registered in the child alone, so the parent's handler list stays as it was.
    AddVectoredExceptionHandler(true, &CountingHandler);
    SetUnhandledExceptionFilter(&ReportingFilter);
    crash();
    // Reached only if the crash did not end the child; 91 tells this apart from a failed write.
    _exit(91);
  }
  // While the parent held a write end, a child that died without reporting would leave the read
  // below waiting forever.
  close(p[1]);
  Seen seen;
  memset(&seen, 0, sizeof(seen));
  EXPECT_EQ(read(p[0], &seen, sizeof(seen)),
            static_cast<ssize_t>(sizeof(seen)));
  close(p[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  return seen;
}

// Crash sites with their instruction addresses, so the record's address can
// be checked.
extern "C" void exceptions_test_ud2();
extern "C" void exceptions_test_int3();
extern "C" void exceptions_test_null_write();
extern "C" void exceptions_test_null_read();
extern "C" void exceptions_test_divide();
extern "C" char exceptions_test_ud2_at[], exceptions_test_int3_at[],
    exceptions_test_write_at[];
// The _at labels mark the faulting instruction where setup code comes before it. The read uses
// address 0x10 rather than 0, so that a reported address can be told from a zeroed field. The
// division puts 1 in edx:eax and 0 in ecx. The value in rbx is a marker to look for in the
// context.
asm(R"(
  .text
  .globl exceptions_test_ud2, exceptions_test_int3, exceptions_test_null_write, exceptions_test_null_read, exceptions_test_divide
  .globl exceptions_test_ud2_at, exceptions_test_int3_at, exceptions_test_write_at
exceptions_test_ud2:
  mov $0x1234abcd, %rbx
exceptions_test_ud2_at:
  ud2
exceptions_test_int3:
exceptions_test_int3_at:
  int3
  ret
exceptions_test_null_write:
  xor %eax, %eax
exceptions_test_write_at:
  movl $1, (%rax)
  ret
exceptions_test_null_read:
  mov $0x10, %eax
  movl (%rax), %eax
  ret
exceptions_test_divide:
  mov $1, %eax
  xor %edx, %edx
  xor %ecx, %ecx
  idivl %ecx
  ret
)");

TEST(ExceptionsTest, HardwareFaultsBecomeWindowsRecords) {
  Seen ud2 = CrashInChild([] { exceptions_test_ud2(); });
  EXPECT_EQ(ud2.code, kExceptionIllegalInstruction);
  EXPECT_EQ(ud2.address, reinterpret_cast<uintptr_t>(exceptions_test_ud2_at));
  EXPECT_EQ(ud2.rip, ud2.address);
  EXPECT_EQ(ud2.rbx, 0x1234abcdu);
  EXPECT_EQ(ud2.context_flags, kContextFull);
  // The counting handler ran once, before the filter made its report.
  EXPECT_EQ(ud2.vectored_calls, 1);
  EXPECT_TRUE(ud2.on_alternate_stack);

  Seen write = CrashInChild([] { exceptions_test_null_write(); });
  EXPECT_EQ(write.code, kExceptionAccessViolation);
  // Must be the address of the store, not of the xor before it.
  EXPECT_EQ(write.address,
            reinterpret_cast<uintptr_t>(exceptions_test_write_at));
  EXPECT_EQ(write.parameter_count, 2u);
  EXPECT_EQ(write.parameters[0], 1u);  // a write
  EXPECT_EQ(write.parameters[1], 0u);

  Seen read = CrashInChild([] { exceptions_test_null_read(); });
  EXPECT_EQ(read.code, kExceptionAccessViolation);
  EXPECT_EQ(read.parameters[0], 0u);  // a read
  EXPECT_EQ(read.parameters[1], 0x10u);

  Seen divide = CrashInChild([] { exceptions_test_divide(); });
  EXPECT_EQ(divide.code, kExceptionIntegerDivideByZero);

  // Windows reports a breakpoint at the int3 itself.
  Seen brk = CrashInChild([] { exceptions_test_int3(); });
  EXPECT_EQ(brk.code, kExceptionBreakpoint);
  EXPECT_EQ(brk.address, reinterpret_cast<uintptr_t>(exceptions_test_int3_at));
  // Both the record and the context must be moved back to the int3.
  EXPECT_EQ(brk.rip, brk.address);
}

TEST(ExceptionsTest, UnhandledFaultEndsTheProcessByItsSignal) {
  pid_t pid = fork();
  if (pid == 0) {
    // The filter declines, so the handler returns with the default action set and the signal
    // pending.
    SetUnhandledExceptionFilter(
        [](EXCEPTION_POINTERS*) { return kExceptionContinueSearch; });
    exceptions_test_ud2();
    // If the fault were skipped, this normal exit would fail the WIFSIGNALED check.
    _exit(0);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  ASSERT_TRUE(WIFSIGNALED(status));
  EXPECT_EQ(WTERMSIG(status), SIGILL);
}

// Handler order: "first" handlers run before those added earlier, the filter
// last; a handler that continues execution ends the dispatch.
int g_order[8];
// Reset before each raise; the array has room for eight calls.
int g_order_count = 0;
long HandlerA(EXCEPTION_POINTERS*) {
  g_order[g_order_count++] = 1;
  return kExceptionContinueSearch;
}
long HandlerB(EXCEPTION_POINTERS*) {
  g_order[g_order_count++] = 2;
  return kExceptionContinueSearch;
}
long HandlerC(EXCEPTION_POINTERS* p) {
  g_order[g_order_count++] = 3;
  // Only this code is continued, so one test can cover both a full walk and an early stop.
  return p->ExceptionRecord->ExceptionCode == 0xE0000001
             ? kExceptionContinueExecution
             : kExceptionContinueSearch;
}
long Filter(EXCEPTION_POINTERS*) {
  g_order[g_order_count++] = 9;
  // Lets RaiseException return; any other result would end the test process.
  return kExceptionContinueExecution;
}

TEST(ExceptionsTest, VectoredHandlersRunInOrderBeforeTheFilter) {
  // The list grows from A to B, A and then to B, A, C, so a full dispatch records 2, 1, 3 and 9.
  void* a = AddVectoredExceptionHandler(false, &HandlerA);
  void* b = AddVectoredExceptionHandler(true, &HandlerB);
  void* c = AddVectoredExceptionHandler(false, &HandlerC);
  ExceptionFilter previous = SetUnhandledExceptionFilter(&Filter);

  const uint64_t params[2] = {5, 6};
  g_order_count = 0;
  RaiseException(0xE0000002, 0, 2, params);
  ASSERT_EQ(g_order_count, 4);
  EXPECT_EQ(g_order[0], 2);
  EXPECT_EQ(g_order[1], 1);
  EXPECT_EQ(g_order[2], 3);
  EXPECT_EQ(g_order[3], 9);

  g_order_count = 0;
  RaiseException(0xE0000001, 0, 0, nullptr);
  EXPECT_EQ(g_order_count, 3);  // HandlerC continued execution

  EXPECT_TRUE(RemoveVectoredExceptionHandler(b));
  // The node is still in the list, but its handler is already null.
  EXPECT_FALSE(RemoveVectoredExceptionHandler(b));
  // An address that was never a registration matches no node.
  EXPECT_FALSE(RemoveVectoredExceptionHandler(&g_order));
  g_order_count = 0;
  RaiseException(0xE0000002, 0, 0, nullptr);
  EXPECT_EQ(g_order_count, 3);
  EXPECT_EQ(g_order[0], 1);
  EXPECT_TRUE(RemoveVectoredExceptionHandler(a));
  EXPECT_TRUE(RemoveVectoredExceptionHandler(c));
  // Later tests in this process must not inherit a filter that continues everything.
  SetUnhandledExceptionFilter(previous);
}

TEST(ExceptionsTest, RaisedRecordCarriesCodeFlagsAndParameters) {
  Seen seen = CrashInChild([] {
    const uint64_t params[2] = {0x11, 0x22};
    // The child's filter exits with 0 before RaiseException can use the code as an exit status.
    RaiseException(0xC0000374, kExceptionNoncontinuable, 2, params);
  });
  EXPECT_EQ(seen.code, 0xC0000374u);
  EXPECT_EQ(seen.flags, kExceptionNoncontinuable);
  EXPECT_EQ(seen.parameter_count, 2u);
  EXPECT_EQ(seen.parameters[1], 0x22u);
}

int g_abort_fd = -1;
void AbortHandlerForTest(int signo) {
  stack_t st;
  char on_stack =
      sigaltstack(nullptr, &st) == 0 && (st.ss_flags & SS_ONSTACK) ? 'A' : 'N';
  // Carries the signal number and the stack in use: A for the alternate one, N for the normal one.
  char msg[2] = {static_cast<char>(signo), on_stack};
  if (write(g_abort_fd, msg, 2) != 2) _exit(90);
  _exit(0);
}

TEST(ExceptionsTest, AbortReachesTheAbortHandlerOnTheAlternateStack) {
  int p[2];
  ASSERT_EQ(pipe(p), 0);
  pid_t pid = fork();
  if (pid == 0) {
    g_abort_fd = p[1];
    // This call also sets up the alternate stack, so the child needs no other preparation.
    SetAbortSignalHandler(&AbortHandlerForTest);
    abort();
  }
  close(p[1]);
  char msg[2] = {};
  ASSERT_EQ(read(p[0], msg, 2), 2);
  EXPECT_EQ(msg[0], SIGABRT);
  EXPECT_EQ(msg[1], 'A');
  int status;
  waitpid(pid, &status, 0);
  EXPECT_TRUE(WIFEXITED(status));
  close(p[0]);
}

}  // namespace
}  // namespace platform
