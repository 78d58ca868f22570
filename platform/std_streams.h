// Reopening the process's standard error onto a file, as the C run time's
// wide-path reopen (_wfreopen with mode "a") does.
//
// The file is opened for appending and created when missing, owner-only
// (0600: it collects the process's log lines, which may name the user's
// files). Others may keep reading and writing it meanwhile. Standard error is
// flushed first and then refers to the file, both as the C stream and as
// descriptor 2, so child processes started later inherit it.
//
// Results are Windows error numbers: 0 success, 2 a directory on the way is
// missing, 3 a component is not a directory, 5 access denied (also for a
// directory at the path), 123 the UTF-16 text is malformed or holds a NUL,
// 206 too long; other failures carry the thread's last-error mapping of
// platform/error_text.
#ifndef PLATFORM_STD_STREAMS_H_
#define PLATFORM_STD_STREAMS_H_

#include <cstdint>
#include <string_view>

namespace platform {

uint32_t ReopenStderrForAppend(std::u16string_view path);

}  // namespace platform

#endif  // PLATFORM_STD_STREAMS_H_
