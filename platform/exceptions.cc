/*
 * Turns hardware signals into Windows-style exception records and offers them to handlers that may
 * resume the thread. SignalHandler builds the context and record on its own stack, and
 * DispatchException walks the vectored list and then calls the filter; RaiseException enters the
 * same dispatch without a signal. The first filter or vectored handler to be registered installs
 * the signal handlers for the whole process, while the alternate stack is given only to the
 * calling thread. Writers of the list share a mutex; dispatch takes no lock and relies on acquire
 * loads.
 */
#include "platform/exceptions.h"

#include <signal.h>
#include <string.h>
#include <sys/mman.h>
#include <sys/syscall.h>
#include <ucontext.h>
#include <unistd.h>

#include <atomic>
#include <mutex>

namespace platform {
namespace {

constexpr int kHardwareSignals[] = {SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGTRAP};
constexpr size_t kAlternateStackSize = 256 * 1024;

// Vectored handlers: a lock-free list; removed nodes stay in place with a null
// handler (registrations are few and made at start-up), so the dispatcher
// never follows a freed link.
struct HandlerNode {
  // Null once the registration is removed; the node itself stays linked.
  std::atomic<ExceptionFilter> handler;
  std::atomic<HandlerNode*> next;
};
std::atomic<HandlerNode*> g_handlers{nullptr};
std::mutex g_handlers_mutex;  // serialises writers only

std::atomic<ExceptionFilter> g_filter{nullptr};
// Installation happens once per process, so signal actions replaced later by other code are not
// put back by further registrations.
std::once_flag g_install_once;

// SS, DS and ES are read from the live registers, so they hold the values seen while the context
// is being filled, not ones saved by the kernel.
uint16_t CurrentSs() {
  uint16_t v;
  asm volatile("mov %%ss, %0" : "=r"(v));
  return v;
}
uint16_t CurrentDs() {
  uint16_t v;
  asm volatile("mov %%ds, %0" : "=r"(v));
  return v;
}
uint16_t CurrentEs() {
  uint16_t v;
  asm volatile("mov %%es, %0" : "=r"(v));
  return v;
}

void FillContext(const ucontext_t* uc, CONTEXT* context) {
  // Fields with no source below, such as the debug registers and the vector area, stay zero.
  memset(context, 0, sizeof(*context));
  const greg_t* g = uc->uc_mcontext.gregs;
  context->ContextFlags = kContextFull;
  context->Rax = g[REG_RAX];
  context->Rcx = g[REG_RCX];
  context->Rdx = g[REG_RDX];
  context->Rbx = g[REG_RBX];
  context->Rsp = g[REG_RSP];
  context->Rbp = g[REG_RBP];
  context->Rsi = g[REG_RSI];
  context->Rdi = g[REG_RDI];
  context->R8 = g[REG_R8];
  context->R9 = g[REG_R9];
  context->R10 = g[REG_R10];
  context->R11 = g[REG_R11];
  context->R12 = g[REG_R12];
  context->R13 = g[REG_R13];
  context->R14 = g[REG_R14];
  context->R15 = g[REG_R15];
  context->Rip = g[REG_RIP];
  context->EFlags = static_cast<uint32_t>(g[REG_EFL]);
  // One 64-bit slot packs the selectors in 16-bit fields: CS lowest, then GS, then FS. A value of
  // 0x33 gives SegCs 0x33 and zero for the other two.
  const uint64_t csgsfs = static_cast<uint64_t>(g[REG_CSGSFS]);
  context->SegCs = static_cast<uint16_t>(csgsfs);
  context->SegGs = static_cast<uint16_t>(csgsfs >> 16);
  context->SegFs = static_cast<uint16_t>(csgsfs >> 32);
  context->SegSs = CurrentSs();
  context->SegDs = CurrentDs();
  context->SegEs = CurrentEs();
  // The floating-point state is reached through a pointer that may be null; FltSave and MxCsr then
  // stay zero.
  if (uc->uc_mcontext.fpregs != nullptr) {
    static_assert(sizeof(*uc->uc_mcontext.fpregs) == 512, "fxsave image");
    memcpy(context->FltSave, uc->uc_mcontext.fpregs, 512);
    context->MxCsr = uc->uc_mcontext.fpregs->mxcsr;
  }
}

// Needs a context already filled by FillContext, since the exception address comes from its Rip.
// For a breakpoint it also changes that context, so that record and context agree.
void FillRecord(int signo, const siginfo_t* info, const ucontext_t* uc,
                EXCEPTION_RECORD* record, CONTEXT* context) {
  memset(record, 0, sizeof(*record));
  record->ExceptionAddress = context->Rip;
  switch (signo) {
    // The fetch bit is tested first: an error code of 0x14 gives 8, 0x6 gives 1 and 0x4 gives 0.
    case SIGSEGV: {
      record->ExceptionCode = kExceptionAccessViolation;
      const uint64_t err =
          static_cast<uint64_t>(uc->uc_mcontext.gregs[REG_ERR]);
      // Page-fault error code: bit 1 a write, bit 4 an instruction fetch.
      record->ExceptionInformation[0] = (err & 0x10) ? 8 : (err & 0x2) ? 1 : 0;
      record->ExceptionInformation[1] =
          reinterpret_cast<uintptr_t>(info->si_addr);
      record->NumberParameters = 2;
      break;
    }
    case SIGBUS:
      record->ExceptionCode = kExceptionInPageError;
      record->ExceptionInformation[1] =
          reinterpret_cast<uintptr_t>(info->si_addr);
      record->NumberParameters = 2;
      break;
    case SIGILL:
      record->ExceptionCode = kExceptionIllegalInstruction;
      break;
    case SIGFPE:
      switch (info->si_code) {
        case FPE_INTDIV:
          record->ExceptionCode = kExceptionIntegerDivideByZero;
          break;
        case FPE_INTOVF:
          record->ExceptionCode = kExceptionIntegerOverflow;
          break;
        case FPE_FLTDIV:
          record->ExceptionCode = kExceptionFloatDivideByZero;
          break;
        case FPE_FLTOVF:
          record->ExceptionCode = kExceptionFloatOverflow;
          break;
        case FPE_FLTUND:
          record->ExceptionCode = kExceptionFloatUnderflow;
          break;
        case FPE_FLTRES:
          record->ExceptionCode = kExceptionFloatInexactResult;
          break;
        // Invalid operations and any code not listed above end up here.
        default:
          record->ExceptionCode = kExceptionFloatInvalidOperation;
          break;
      }
      break;
    case SIGTRAP:
      if (info->si_code == SI_KERNEL || info->si_code == TRAP_BRKPT) {
        // int3 leaves the instruction pointer after itself; Windows reports
        // the breakpoint at the instruction.
        record->ExceptionCode = kExceptionBreakpoint;
        // int3 is one byte long, so a saved Rip of 0x1001 becomes 0x1000.
        context->Rip -= 1;
        record->ExceptionAddress = context->Rip;
      } else {
        record->ExceptionCode = kExceptionSingleStep;
      }
      break;
  }
}

// The signal's default action, once this handler returns.
void DieBySignal(int signo) {
  struct sigaction dfl;
  memset(&dfl, 0, sizeof(dfl));
  dfl.sa_handler = SIG_DFL;
  sigemptyset(&dfl.sa_mask);
  // The default action must be in place before the signal is sent, or the pending signal would
  // enter SignalHandler again. It is sent to this very thread, where it stays blocked until the
  // handler returns.
  sigaction(signo, &dfl, nullptr);
  // Pending while this handler runs (the signal is blocked in it); a
  // synchronous fault would also recur on return.
  syscall(SYS_tgkill, getpid(), syscall(SYS_gettid), signo);
}

void SignalHandler(int signo, siginfo_t* info, void* raw_context) {
  const ucontext_t* uc = static_cast<const ucontext_t*>(raw_context);
  EXCEPTION_RECORD record;
  CONTEXT context;
  FillContext(uc, &context);
  // Must follow FillContext, which supplies the Rip that this call reads and may adjust.
  FillRecord(signo, info, uc, &record, &context);
  EXCEPTION_POINTERS pointers{&record, &context};
  // Returning retries the faulting instruction, which succeeds only if a handler has removed the
  // cause.
  if (DispatchException(&pointers) == kExceptionContinueExecution) return;
  DieBySignal(signo);
}

void InstallSignalHandlers() {
  for (int signo : kHardwareSignals) {
    struct sigaction action;
    memset(&action, 0, sizeof(action));
    action.sa_sigaction = &SignalHandler;
    // Without SA_NODEFER the signal is blocked while its handler runs, which DieBySignal depends
    // on. SA_ONSTACK has no effect on a thread without an alternate stack; the handler then uses
    // the ordinary one.
    action.sa_flags = SA_SIGINFO | SA_ONSTACK;
    // Only the signal being handled is blocked, so a different hardware fault inside a handler can
    // still nest.
    sigemptyset(&action.sa_mask);
    sigaction(signo, &action, nullptr);
  }
}

}  // namespace

// A vectored handler stops the walk only with kExceptionContinueExecution; its other results pass
// the exception on. The filter's result is returned unchanged, and both callers treat everything
// except kExceptionContinueExecution as unhandled.
long DispatchException(EXCEPTION_POINTERS* pointers) {
  for (HandlerNode* node = g_handlers.load(std::memory_order_acquire);
       node != nullptr; node = node->next.load(std::memory_order_acquire)) {
    ExceptionFilter handler = node->handler.load(std::memory_order_acquire);
    if (handler != nullptr &&
        handler(pointers) == kExceptionContinueExecution) {
      return kExceptionContinueExecution;
    }
  }
  ExceptionFilter filter = g_filter.load(std::memory_order_acquire);
  if (filter == nullptr) return kExceptionContinueSearch;
  return filter(pointers);
}

ExceptionFilter SetUnhandledExceptionFilter(ExceptionFilter filter) {
  // Runs even when the filter is null, so clearing the filter can be the call that installs the
  // signal handlers.
  std::call_once(g_install_once, &InstallSignalHandlers);
  EnsureAlternateSignalStack();
  return g_filter.exchange(filter, std::memory_order_acq_rel);
}

void* AddVectoredExceptionHandler(bool first, ExceptionFilter handler) {
  if (handler == nullptr) return nullptr;
  std::call_once(g_install_once, &InstallSignalHandlers);
  EnsureAlternateSignalStack();
  HandlerNode* node = new HandlerNode;
  // Relaxed stores are enough here, because no other thread can see the node until a release store
  // below links it.
  node->handler.store(handler, std::memory_order_relaxed);
  node->next.store(nullptr, std::memory_order_relaxed);
  std::lock_guard<std::mutex> lock(g_handlers_mutex);
  if (first) {
    node->next.store(g_handlers.load(std::memory_order_relaxed),
                     std::memory_order_relaxed);
    g_handlers.store(node, std::memory_order_release);
  } else {
    // Follows the links rather than the nodes, so an empty list needs no special case: link then
    // still points to g_handlers itself.
    std::atomic<HandlerNode*>* link = &g_handlers;
    while (link->load(std::memory_order_relaxed) != nullptr) {
      link = &link->load(std::memory_order_relaxed)->next;
    }
    link->store(node, std::memory_order_release);
  }
  return node;
}

bool RemoveVectoredExceptionHandler(void* registration) {
  std::lock_guard<std::mutex> lock(g_handlers_mutex);
  for (HandlerNode* node = g_handlers.load(std::memory_order_relaxed);
       node != nullptr; node = node->next.load(std::memory_order_relaxed)) {
    // The argument is compared as an address and not dereferenced, so an unknown pointer is
    // harmless. Nodes are not freed, so an address is not reused, and removing one twice finds a
    // null handler and returns false.
    if (node == registration) {
      return node->handler.exchange(nullptr, std::memory_order_acq_rel) !=
             nullptr;
    }
  }
  return false;
}

AbortHandler SetAbortSignalHandler(AbortHandler handler) {
  EnsureAlternateSignalStack();
  struct sigaction action, previous;
  memset(&action, 0, sizeof(action));
  action.sa_handler = handler == nullptr ? SIG_DFL : handler;
  action.sa_flags = SA_ONSTACK;
  sigemptyset(&action.sa_mask);
  if (sigaction(SIGABRT, &action, &previous) != 0) return nullptr;
  // SA_SIGINFO is tested first because sa_handler and sa_sigaction may share storage, and a
  // three-argument handler must not be returned as an AbortHandler. Null therefore stands for a
  // default, ignored or incompatible previous action as well as for failure.
  if ((previous.sa_flags & SA_SIGINFO) != 0 || previous.sa_handler == SIG_DFL ||
      previous.sa_handler == SIG_IGN) {
    return nullptr;
  }
  return previous.sa_handler;
}

bool EnsureAlternateSignalStack() {
  stack_t current;
  // An existing stack is kept if it has at least a quarter of the size used here, 64 KiB; a
  // smaller one is replaced.
  if (sigaltstack(nullptr, &current) == 0 &&
      (current.ss_flags & SS_DISABLE) == 0 &&
      current.ss_size >= kAlternateStackSize / 4) {
    return true;
  }
  void* memory = mmap(nullptr, kAlternateStackSize, PROT_READ | PROT_WRITE,
                      MAP_PRIVATE | MAP_ANONYMOUS | MAP_STACK, -1, 0);
  if (memory == MAP_FAILED) return false;
  stack_t stack;
  stack.ss_sp = memory;
  stack.ss_size = kAlternateStackSize;
  stack.ss_flags = 0;
  if (sigaltstack(&stack, nullptr) != 0) {
    // The kernel did not accept the stack, so this is the one case where it can be unmapped.
    munmap(memory, kAlternateStackSize);
    return false;
  }
  // The stack stays for the thread's life (and beyond: it is never unmapped,
  // as a handler may still run on it while the thread ends).
  return true;
}

void RaiseException(uint32_t code, uint32_t flags, uint32_t parameter_count,
                    const uint64_t* parameters) {
  ucontext_t uc;
  getcontext(&uc);
  EXCEPTION_RECORD record;
  memset(&record, 0, sizeof(record));
  CONTEXT context;
  FillContext(&uc, &context);
  record.ExceptionCode = code;
  record.ExceptionFlags = flags;
  record.ExceptionAddress = context.Rip;
  // ExceptionInformation has 15 slots, so a count of 20 is cut to 15.
  if (parameter_count > 15) parameter_count = 15;
  record.NumberParameters = parameter_count;
  // With null parameters the count is still recorded and the slots stay zero.
  for (uint32_t i = 0; i < parameter_count && parameters != nullptr; ++i) {
    record.ExceptionInformation[i] = parameters[i];
  }
  EXCEPTION_POINTERS pointers{&record, &context};
  if (DispatchException(&pointers) == kExceptionContinueExecution) return;
  // Code 0xE0000002 ends the process with status 2; _exit runs no exit handlers.
  _exit(static_cast<int>(code & 0xFF));
}

}  // namespace platform
