// Processes: creating the crash handler with an explicit list of inherited
// handles, handles to processes, reading and writing another process's
// memory, taking a descriptor out of another process, and ending processes.
//
// Windows engine → Linux engine:
// - CreateProcessW with bInheritHandles and a PROC_THREAD_ATTRIBUTE_HANDLE_LIST
//   → fork and exec, where the child keeps exactly the listed descriptors
//   (under their own numbers) and its standard streams, and closes every
//   other one; the command line is split into argv with the rules of the
//   Windows argument parser (SplitCommandLine), so a program sees each
//   argument as it was quoted.
// - A process handle (OpenProcess) → a pidfd (pidfd_open); a handle to the
//   calling process is a pidfd of its own process id.
// - ReadProcessMemory / WriteProcessMemory → process_vm_readv / _writev.
// - DuplicateHandle from another process → pidfd_getfd.
// - TerminateProcess of another process → pidfd_send_signal(SIGKILL): the
//   exit code cannot be carried; of the calling process → _exit(code & 0xFF).
// - Where Yama's ptrace scope is 1, only a process's descendants may read its
//   memory; a host lets its own crash handler do so with PR_SET_PTRACER.
//
// Error numbers are Windows': 2 program not found, 5 access denied,
// 6 not a process handle, 8 out of resources, 87 bad argument,
// 193 not an executable, 299 only part of the memory could be read/written.
// Every descriptor made here is close-on-exec.
#ifndef PLATFORM_PROCESS_H_
#define PLATFORM_PROCESS_H_

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace platform {

inline constexpr uint32_t kProcessSuccess = 0;
inline constexpr uint32_t kProcessNotFound = 2;       // ERROR_FILE_NOT_FOUND
inline constexpr uint32_t kProcessAccessDenied = 5;   // ERROR_ACCESS_DENIED
inline constexpr uint32_t kProcessInvalidHandle = 6;  // ERROR_INVALID_HANDLE
inline constexpr uint32_t kProcessNoResources = 8;    // ERROR_NOT_ENOUGH_MEMORY
inline constexpr uint32_t kProcessInvalidParameter =
    87;  // ERROR_INVALID_PARAMETER
inline constexpr uint32_t kProcessBadExecutable = 193;  // ERROR_BAD_EXE_FORMAT
inline constexpr uint32_t kProcessPartialCopy = 299;    // ERROR_PARTIAL_COPY

// Splits a command line the way the Windows argument parser does: the first
// argument runs to the next space or tab, or, when it starts with a double
// quote, to the next double quote (no escapes in the program name). Later
// arguments are separated by spaces and tabs outside quotes; 2n backslashes
// before a double quote give n backslashes and the quote opens or closes a
// quoted part, 2n+1 give n backslashes and a literal quote; other
// backslashes are literal; inside a quoted part two double quotes give one.
std::vector<std::u16string> SplitCommandLine(std::u16string_view line);

struct SpawnedProcess {
  pid_t pid = -1;
  int pidfd = -1;  // owned by the caller
};

// Starts a process. The program is `application` when it is not empty,
// else the first argument of `command_line` (looked up on PATH when it holds
// no slash). The child inherits `inherited` descriptors under the same
// numbers, its standard input, output and error, nothing else, the caller's
// environment and current directory, and an empty signal mask. Fails (with
// the exec's error) when the program cannot be run.
bool CreateProcess(std::u16string_view application,
                   std::u16string_view command_line,
                   const std::vector<int>& inherited, SpawnedProcess* process,
                   uint32_t* error);

// A handle to the calling process (OpenProcess(GetCurrentProcessId())).
int OpenCurrentProcess(uint32_t* error);

// A handle to the process `pid`.
int OpenProcessById(pid_t pid, uint32_t* error);

// The process id a handle refers to; -1 when it is not a process handle or
// the process has ended.
pid_t ProcessIdOfHandle(int process);

// Reads `size` bytes at `address` of process `pid` into `buffer`; the count
// read goes to `*done`. Fails with 299 when only a part (or none) could be
// read, 5 when the process may not be read, 2 when it does not exist.
bool ReadProcessMemory(pid_t pid, uint64_t address, void* buffer, size_t size,
                       size_t* done, uint32_t* error);
bool WriteProcessMemory(pid_t pid, uint64_t address, const void* buffer,
                        size_t size, size_t* done, uint32_t* error);

// A copy, in this process, of descriptor `descriptor` of the process behind
// `process` (a handle). Fails with 6 when that process has no such
// descriptor, 5 when it may not be inspected.
int DuplicateDescriptorFromProcess(int process, int descriptor,
                                   uint32_t* error);

// Ends the process behind the handle at once (SIGKILL).
bool TerminateProcessByHandle(int process, uint32_t* error);

// Ends the calling process at once with the low 8 bits of `exit_code`, running
// no exit handlers. Async-signal-safe.
[[noreturn]] void TerminateCurrentProcess(uint32_t exit_code);

// Lets process `reader` read this process's memory where the system
// restricts that to ancestors. True also where no such restriction exists.
bool AllowMemoryReadsBy(pid_t reader);

// How a child process ended.
struct ProcessExit {
  bool exited = false;  // else killed by a signal
  int code = 0;         // exit status, or the signal number
};

// Waits at most `timeout_ms` (negative: without limit) for the child behind
// `process` to end and reaps it. False on a time-out or when it is not a
// child of this process.
bool WaitForChildProcess(int process, int timeout_ms, ProcessExit* exit);

}  // namespace platform

#endif  // PLATFORM_PROCESS_H_
