/*
 * Formats printf-style text and appends it to a std::string, trying a stack buffer first and then
 * heap buffers sized from the length the formatter reports. The variadic functions only wrap their
 * arguments in a va_list for StringAppendV, which formats through the bounded vsnprintf defined
 * here.
 */
#include "mini_petrine/base/string_printf.h"

#include <errno.h>
#include <stdio.h>

#include <memory>

#include "platform/error_text.h"

namespace base {
namespace {

// Results at or above this length are refused (32 MiB).
constexpr int kMaxHeapLength = 0x1FFFFFF;

}  // namespace

int vsnprintf(char* buffer, size_t size, const char* format, va_list ap) {
  va_list copy;
  // Formatting uses up a va_list, so a copy is spent here and StringAppendV can pass the same ap
  // again for each heap pass.
  va_copy(copy, ap);
  const int needed = ::vsnprintf(buffer, size, format, copy);
  va_end(copy);
  if (needed < 0) {
    if (size > 0) buffer[0] = '\0';
    return -1;
  }
  if (static_cast<size_t>(needed) >= size && size > 0) buffer[0] = '\0';
  return needed;
}

void StringAppendV(std::string* dst, const char* format, va_list ap) {
  const int saved_errno = errno;
  const uint32_t saved_error = platform::GetLastError();
  errno = 0;
  platform::SetLastError(0);

  char stack_buffer[1024];
  int length = base::vsnprintf(stack_buffer, sizeof(stack_buffer), format, ap);
  if (length >= 0 && length < static_cast<int>(sizeof(stack_buffer))) {
    dst->append(stack_buffer, static_cast<size_t>(length));
  } else {
    while (length >= 0 && length <= kMaxHeapLength) {
      // The reported length leaves out the NUL: 1024 characters fail the first pass and get 1025
      // bytes here.
      const size_t size = static_cast<size_t>(length) + 1;
      std::unique_ptr<char[]> heap_buffer(new char[size]());
      const int again = base::vsnprintf(heap_buffer.get(), size, format, ap);
      if (again >= 0 && again <= length) {
        dst->append(heap_buffer.get(), static_cast<size_t>(again));
        break;
      }
      length = again;
    }
  }

  errno = saved_errno;
  platform::SetLastError(saved_error);
}

void StringAppendF(std::string* dst, const char* format, ...) {
  va_list ap;
  va_start(ap, format);
  StringAppendV(dst, format, ap);
  va_end(ap);
}

std::string StringPrintf(const char* format, ...) {
  va_list ap;
  va_start(ap, format);
  std::string result;
  StringAppendV(&result, format, ap);
  va_end(ap);
  return result;
}

}  // namespace base
