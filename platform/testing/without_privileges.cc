/*
 * Runs a function in a forked child, without root rights, and brings its 32-bit result back
 * through a pipe.
 */
#include "platform/testing/without_privileges.h"

#include <grp.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

namespace platform_testing {

uint32_t RunWithoutPrivileges(const std::function<uint32_t()>& body) {
  int fds[2];
  if (pipe(fds) != 0) return kNoResult;
  const pid_t pid = fork();
  if (pid < 0) {
    close(fds[0]);
    close(fds[1]);
    return kNoResult;
  }
  if (pid == 0) {
    close(fds[0]);
    uint32_t result = kCouldNotDropPrivileges;
    // The groups go first, because after setuid the child could no longer change them.
    if (geteuid() != 0 || (setgroups(0, nullptr) == 0 && setgid(65534) == 0 &&
                           setuid(65534) == 0)) {
      result = body();
    }
    ssize_t ignored = write(fds[1], &result, sizeof(result));
    (void)ignored;
    _exit(0);
  }
  // With this end still open, read would never see end of file if the child died before writing.
  close(fds[1]);
  uint32_t result = kNoResult;
  if (read(fds[0], &result, sizeof(result)) != sizeof(result)) {
    result = kNoResult;
  }
  close(fds[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  return result;
}

}  // namespace platform_testing
