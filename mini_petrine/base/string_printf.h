// printf-style formatting into std::string.
//
// StringAppendV formats into a 1024-byte buffer on the stack and only falls
// back to the heap for longer results, growing to the length the formatter
// asks for; a result of 32 MiB or more, or a format error, appends nothing.
// It keeps the thread's errno and last Windows error as they were, so a
// caller can format a message about a failure and still read its cause.
#ifndef MINI_PETRINE_BASE_STRING_PRINTF_H_
#define MINI_PETRINE_BASE_STRING_PRINTF_H_

#include <stdarg.h>
#include <stddef.h>

#include <string>

namespace base {

std::string StringPrintf(const char* format, ...)
    __attribute__((format(printf, 1, 2)));

void StringAppendF(std::string* dst, const char* format, ...)
    __attribute__((format(printf, 2, 3)));

void StringAppendV(std::string* dst, const char* format, va_list ap)
    __attribute__((format(printf, 2, 0)));

// Formats into `buffer` of `size` bytes with positional arguments allowed
// ("%2$s %1$d"). Returns the length the whole result needs, without the NUL,
// or -1 on a format error. When the result does not fit, `buffer` holds an
// empty string.
int vsnprintf(char* buffer, size_t size, const char* format, va_list ap)
    __attribute__((format(printf, 3, 0)));

}  // namespace base

#endif  // MINI_PETRINE_BASE_STRING_PRINTF_H_
