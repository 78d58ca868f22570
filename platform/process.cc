/*
 * Starts, opens, reads, writes, ends and waits for processes, with pidfds as handles and error
 * codes mapped from errno. CreateProcess splits a command line, converts it to UTF-8, forks, and
 * learns through a close-on-exec pipe whether the child's exec worked. The pidfd it returns goes
 * to the functions that take a process handle, while memory is copied by pid, which
 * ProcessIdOfHandle recovers from a handle. Handles belong to the caller.
 */
#include "platform/process.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/pidfd.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/uio.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>

#ifndef PR_SET_PTRACER
#define PR_SET_PTRACER 0x59616d61
#endif

extern char** environ;

namespace platform {
namespace {

bool IsBlank(char16_t c) { return c == u' ' || c == u'\t'; }

// Lenient UTF-16 to UTF-8: an unpaired surrogate becomes U+FFFD.
std::string ToUtf8(std::u16string_view text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    uint32_t c = text[i];
    if (c >= 0xD800 && c <= 0xDBFF && i + 1 < text.size() &&
        text[i + 1] >= 0xDC00 && text[i + 1] <= 0xDFFF) {
      // Joins a surrogate pair. In hex, D83D DE00 gives 10000 + (3D << 10) + 200 = 1F600, written
      // below as F0 9F 98 80.
      c = 0x10000 + ((c - 0xD800) << 10) + (text[i + 1] - 0xDC00);
      ++i;
    } else if (c >= 0xD800 && c <= 0xDFFF) {
      c = 0xFFFD;
    }
    if (c < 0x80) {
      out.push_back(static_cast<char>(c));
    } else if (c < 0x800) {
      out.push_back(static_cast<char>(0xC0 | (c >> 6)));
      out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else if (c < 0x10000) {
      out.push_back(static_cast<char>(0xE0 | (c >> 12)));
      out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else {
      out.push_back(static_cast<char>(0xF0 | (c >> 18)));
      out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    }
  }
  return out;
}

// Values not listed, EINVAL included, become kProcessInvalidParameter, and CopyProcessMemory
// depends on that.
uint32_t ErrnoToError(int err) {
  switch (err) {
    case ENOENT:
    case ENOTDIR:
    case ESRCH:
      return kProcessNotFound;
    case EACCES:
    case EPERM:
      return kProcessAccessDenied;
    case EBADF:
      return kProcessInvalidHandle;
    case ENOMEM:
    case EAGAIN:
    case EMFILE:
    case ENFILE:
      return kProcessNoResources;
    case ENOEXEC:
    case ELIBBAD:
      return kProcessBadExecutable;
    case EFAULT:
      return kProcessPartialCopy;
    default:
      return kProcessInvalidParameter;
  }
}

int64_t MonotonicMs() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

// Runs in the child between fork and exec: only async-signal-safe calls.
[[noreturn]] void ExecChild(const char* program, bool search_path,
                            char* const* argv, const int* keep,
                            size_t keep_count, int report_fd) {
  // The signal mask survives exec, so signals blocked in the parent's thread would stay blocked in
  // the new program.
  sigset_t none;
  sigemptyset(&none);
  sigprocmask(SIG_SETMASK, &none, nullptr);
  // Close every descriptor from 3 up that is not kept (keep is sorted),
  // sparing the report pipe until exec closes it.
  unsigned int next = 3;
  // Walks the gaps between kept descriptors; the extra last round covers everything above the
  // highest. With 5 and 9 kept and the report pipe at 7 it closes 3 to 4, then 6 and 8, then 10
  // and up. An unsorted list would close descriptors that are to be kept.
  for (size_t i = 0; i <= keep_count; ++i) {
    unsigned int until =
        i < keep_count ? static_cast<unsigned int>(keep[i]) : ~0u;
    if (until > next) {
      unsigned int last = until - 1;
      unsigned int rf = static_cast<unsigned int>(report_fd);
      if (rf >= next && rf <= last) {
        if (rf > next) syscall(SYS_close_range, next, rf - 1, 0);
        if (rf < last) syscall(SYS_close_range, rf + 1, last, 0);
      } else {
        syscall(SYS_close_range, next, last, 0);
      }
    }
    if (i < keep_count) {
      int fd = keep[i];
      // Cleared in the child, not in the parent, where another thread's exec could then inherit
      // the descriptor. A number that is not open is passed over.
      int flags = fcntl(fd, F_GETFD);
      if (flags >= 0) fcntl(fd, F_SETFD, flags & ~FD_CLOEXEC);
      next = static_cast<unsigned int>(fd) + 1;
    }
  }
  if (search_path) {
    execvpe(program, argv, environ);
  } else {
    execve(program, argv, environ);
  }
  // Reached only when exec failed. A successful exec closes the pipe, and the parent reads end of
  // file.
  int err = errno;
  ssize_t ignored = write(report_fd, &err, sizeof(err));
  (void)ignored;
  _exit(127);
}

}  // namespace

// Splits a command line by Windows quoting rules. The first element is present even for an empty
// line, and CreateProcess relies on this when it takes args[0].
std::vector<std::u16string> SplitCommandLine(std::u16string_view line) {
  std::vector<std::u16string> args;
  size_t i = 0;
  const size_t n = line.size();
  // The program name: no escapes.
  {
    std::u16string program;
    if (i < n && line[i] == u'"') {
      ++i;
      while (i < n && line[i] != u'"') program.push_back(line[i++]);
      if (i < n) ++i;
    } else {
      while (i < n && !IsBlank(line[i])) program.push_back(line[i++]);
    }
    args.push_back(std::move(program));
  }
  for (;;) {
    while (i < n && IsBlank(line[i])) ++i;
    if (i >= n) break;
    std::u16string arg;
    bool quoted = false;
    while (i < n) {
      char16_t c = line[i];
      if (c == u'\\') {
        // Backslashes are special only in front of a quote. Three and a quote give one backslash
        // and a literal quote; two and a quote give one backslash, and the quote then opens or
        // closes a quoted part.
        size_t run = 0;
        while (i < n && line[i] == u'\\') {
          ++run;
          ++i;
        }
        if (i < n && line[i] == u'"') {
          arg.append(run / 2, u'\\');
          if (run % 2 == 1) {
            arg.push_back(u'"');
            ++i;
          }
          // An even run leaves the quote to be read as a delimiter.
        } else {
          arg.append(run, u'\\');
        }
        continue;
      }
      if (c == u'"') {
        // Inside quotes a doubled quote is one literal quote and the quoting goes on, so "a""b"
        // yields a"b.
        if (quoted && i + 1 < n && line[i + 1] == u'"') {
          arg.push_back(u'"');
          i += 2;
          continue;
        }
        // A delimiter quote adds no character, so a pair alone gives an empty argument, and an
        // unclosed one runs to the end of the line.
        quoted = !quoted;
        ++i;
        continue;
      }
      if (!quoted && IsBlank(c)) break;
      arg.push_back(c);
      ++i;
    }
    args.push_back(std::move(arg));
  }
  return args;
}

bool CreateProcess(std::u16string_view application,
                   std::u16string_view command_line,
                   const std::vector<int>& inherited, SpawnedProcess* process,
                   uint32_t* error) {
  std::vector<std::u16string> split = SplitCommandLine(command_line);
  std::vector<std::string> args;
  args.reserve(split.size());
  for (const std::u16string& a : split) args.push_back(ToUtf8(a));
  const bool search_path = application.empty();
  std::string program = search_path ? args[0] : ToUtf8(application);
  if (program.empty() || program.find('\0') != std::string::npos) {
    *error = kProcessNotFound;
    return false;
  }
  std::vector<char*> argv;
  // The pointers refer into args, which must stay unchanged until the fork. Everything is built
  // before it because the child must not allocate.
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);

  std::vector<int> keep;
  for (int fd : inherited) {
    if (fd < 0) {
      *error = kProcessInvalidHandle;
      return false;
    }
    if (fd > 2) keep.push_back(fd);
  }
  // ExecChild needs an ascending list: 9, 5, 9, 1 ends up as 5, 9, since 0 to 2 stay open in the
  // child anyway.
  std::sort(keep.begin(), keep.end());
  keep.erase(std::unique(keep.begin(), keep.end()), keep.end());

  int report[2];
  if (pipe2(report, O_CLOEXEC) != 0) {
    *error = ErrnoToError(errno);
    return false;
  }
  pid_t pid = fork();
  if (pid < 0) {
    *error = ErrnoToError(errno);
    close(report[0]);
    close(report[1]);
    return false;
  }
  if (pid == 0) {
    ExecChild(program.c_str(),
              search_path && program.find('/') == std::string::npos,
              argv.data(), keep.data(), keep.size(), report[1]);
  }
  // The parent's write end must be closed first, or the read below would never see end of file
  // after a good exec.
  close(report[1]);
  int child_errno = 0;
  ssize_t got;
  do {
    got = read(report[0], &child_errno, sizeof(child_errno));
  } while (got < 0 && errno == EINTR);
  close(report[0]);
  // A whole errno means that exec failed; end of file means that the new program runs. The failed
  // child is reaped here so that it does not stay a zombie.
  if (got == static_cast<ssize_t>(sizeof(child_errno))) {
    int status;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    *error = ErrnoToError(child_errno);
    return false;
  }
  int pidfd = static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
  if (pidfd < 0) {
    *error = ErrnoToError(errno);
    // Without a handle the caller could not manage the child, so it is ended and reaped.
    kill(pid, SIGKILL);
    int status;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    return false;
  }
  process->pid = pid;
  process->pidfd = pidfd;
  *error = kProcessSuccess;
  return true;
}

int OpenCurrentProcess(uint32_t* error) {
  return OpenProcessById(getpid(), error);
}

// The handle stays bound to this process even if the pid is later reused. The caller closes it.
int OpenProcessById(pid_t pid, uint32_t* error) {
  if (pid <= 0) {
    *error = kProcessInvalidParameter;
    return -1;
  }
  int fd = static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
  if (fd < 0) {
    *error = ErrnoToError(errno);
    return -1;
  }
  *error = kProcessSuccess;
  return fd;
}

pid_t ProcessIdOfHandle(int process) {
  char path[64];
  snprintf(path, sizeof(path), "/proc/self/fdinfo/%d", process);
  int fd = open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return -1;
  char buffer[1024];
  ssize_t n = read(fd, buffer, sizeof(buffer) - 1);
  close(fd);
  if (n <= 0) return -1;
  buffer[n] = '\0';
  // The kernel gives a pidfd's fdinfo a Pid line. The newline anchors the match to a line start,
  // and the offset of 5 below skips the newline and the label.
  const char* line = strstr(buffer, "\nPid:");
  if (line == nullptr) return -1;  // not a pidfd
  long pid = strtol(line + 5, nullptr, 10);
  return pid > 0 ? static_cast<pid_t>(pid) : -1;
}

namespace {

// Copies `size` bytes between `local` and `address` in `pid` with
// process_vm_readv or process_vm_writev, going on after partial copies; what
// stops part-way is a partial copy.
using ProcessVmCall = ssize_t (*)(pid_t, const iovec*, unsigned long,
                                  const iovec*, unsigned long, unsigned long);
bool CopyProcessMemory(ProcessVmCall call, pid_t pid, uint64_t address,
                       char* local, size_t size, size_t* done,
                       uint32_t* error) {
  *done = 0;
  // Each round starts where the last one stopped, and *done stays valid on failure: if 4096 of
  // 8192 bytes copy and the next call meets an unmapped page, the result is false with 4096 and
  // kProcessPartialCopy. A size of zero succeeds without a call.
  while (*done < size) {
    iovec near{local + *done, size - *done};
    iovec far{reinterpret_cast<void*>(static_cast<uintptr_t>(address + *done)),
              size - *done};
    ssize_t n = call(pid, &near, 1, &far, 1, 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      *error = ErrnoToError(errno);
      if (*done > 0 || *error == kProcessInvalidParameter)
        *error = kProcessPartialCopy;
      return false;
    }
    if (n == 0) {
      *error = kProcessPartialCopy;
      return false;
    }
    *done += static_cast<size_t>(n);
  }
  *error = kProcessSuccess;
  return true;
}

}  // namespace

bool ReadProcessMemory(pid_t pid, uint64_t address, void* buffer, size_t size,
                       size_t* done, uint32_t* error) {
  return CopyProcessMemory(process_vm_readv, pid, address,
                           static_cast<char*>(buffer), size, done, error);
}

bool WriteProcessMemory(pid_t pid, uint64_t address, const void* buffer,
                        size_t size, size_t* done, uint32_t* error) {
  // process_vm_writev only reads the local side.
  return CopyProcessMemory(process_vm_writev, pid, address,
                           const_cast<char*>(static_cast<const char*>(buffer)),
                           size, done, error);
}

int DuplicateDescriptorFromProcess(int process, int descriptor,
                                   uint32_t* error) {
  if (process < 0 || descriptor < 0) {
    *error = kProcessInvalidHandle;
    return -1;
  }
  int fd = static_cast<int>(syscall(SYS_pidfd_getfd, process, descriptor, 0));
  if (fd < 0) {
    *error = ErrnoToError(errno);
    return -1;
  }
  *error = kProcessSuccess;
  return fd;  // pidfd_getfd sets close-on-exec
}

bool TerminateProcessByHandle(int process, uint32_t* error) {
  // Success means that the signal was sent; the process may run on for a moment, and a child still
  // has to be waited for.
  if (syscall(SYS_pidfd_send_signal, process, SIGKILL, nullptr, 0) != 0) {
    *error = ErrnoToError(errno);
    return false;
  }
  *error = kProcessSuccess;
  return true;
}

void TerminateCurrentProcess(uint32_t exit_code) {
  // Only the low 8 bits of an exit status reach a parent that uses wait, so 0x103 arrives as 3.
  _exit(static_cast<int>(exit_code & 0xFF));
}

bool AllowMemoryReadsBy(pid_t reader) {
  // Under the Yama security module this names reader as a process that may attach to this one; a
  // later call replaces it.
  if (prctl(PR_SET_PTRACER, static_cast<unsigned long>(reader), 0, 0, 0) == 0) {
    return true;
  }
  return errno == EINVAL;  // no Yama: nothing restricts the reads
}

// Waits for a child to end and reaps it, so a second wait on the same handle fails. A negative
// timeout waits without limit. *exit is written only on success; false covers both a time-out and
// an error.
bool WaitForChildProcess(int process, int timeout_ms, ProcessExit* exit) {
  const int64_t deadline = MonotonicMs() + timeout_ms;
  pollfd p{process, POLLIN, 0};
  for (;;) {
    int wait = -1;
    if (timeout_ms >= 0) {
      int64_t left = deadline - MonotonicMs();
      wait = left < 0 ? 0 : static_cast<int>(left);
    }
    int rc = poll(&p, 1, wait);
    if (rc > 0) break;
    if (rc == 0) return false;
    if (errno != EINTR) return false;
  }
  siginfo_t info;
  memset(&info, 0, sizeof(info));
  int rc;
  do {
    rc = waitid(static_cast<idtype_t>(P_PIDFD), static_cast<id_t>(process),
                &info, WEXITED);
  } while (rc != 0 && errno == EINTR);
  if (rc != 0) return false;
  // A child that returned 3 gives exited true and code 3; one ended by SIGKILL gives exited false
  // and code 9, the signal number.
  exit->exited = info.si_code == CLD_EXITED;
  exit->code = info.si_status;
  return true;
}

}  // namespace platform
