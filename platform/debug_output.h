// Debugger output.
//
// On Windows every log line also goes to the debugger through
// OutputDebugString. Linux has no such channel, so the sink does nothing unless
// a test installs a hook to see what would have been sent.
#ifndef PLATFORM_DEBUG_OUTPUT_H_
#define PLATFORM_DEBUG_OUTPUT_H_

#include <functional>

#include "absl/strings/string_view.h"

namespace platform {

// Sends one piece of text to the debugger output.
void WriteDebugOutput(absl::string_view text);

// Installs a hook that receives every piece written afterwards; an empty
// function removes it. For tests. The hook runs under the module's lock, so it
// must not install or remove hooks itself.
void SetDebugOutputHookForTesting(std::function<void(absl::string_view)> hook);

}  // namespace platform

#endif  // PLATFORM_DEBUG_OUTPUT_H_
