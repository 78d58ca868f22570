// Stack dumps of the calling thread, and the flags that shape them.
//
//   std::string trace;
//   base::CurrentStackTraceText(&trace);   // "Stack trace:\n    @ ..."
//
//   base::DumpCurrentStackTrace(0, &base::WriteStackTraceToStderr, nullptr);
//
// One line per frame, innermost first, as abseil prints stack traces:
//   "    @     0x55d0c2a1b2c3  function_name\n"
// with "(unknown)" for a frame without a symbol, or only the address when
// symbolization is off. At most dump_stack_frames_limit frames are listed.
//
// Flags (defined here; nothing sets them in this system, so their defaults
// hold):
//   dump_all_maps_on_failure  false  include all memory mappings in a failure
//                                    dump (no effect here)
//   symbolize_stacktrace      true   symbolize dumped stack traces; cached for
//                                    the dumps below
//   skip_address_map          false  leave the address map out of a failure
//                                    dump (no effect here)
//   dump_stack_frames_limit   128    most frames to print; cached for the
//                                    dumps below (at most
//                                    platform::kMaxStackFrames)
// The abseil release in use has no logging library, so there is no abseil
// log stack-trace setting for the last two to update.
#ifndef BASE_EXAMINE_STACK_H_
#define BASE_EXAMINE_STACK_H_

#include <cstdint>
#include <string>

#include "absl/flags/declare.h"

ABSL_DECLARE_FLAG(bool, dump_all_maps_on_failure);
ABSL_DECLARE_FLAG(bool, symbolize_stacktrace);
ABSL_DECLARE_FLAG(bool, skip_address_map);
ABSL_DECLARE_FLAG(int, dump_stack_frames_limit);

namespace base {

// Receives each piece of a dump; `arg` is the writer argument of the dump.
using StackTraceWriter = void (*)(const char* text, void* arg);

// Writes to standard error (unbuffered, with write(2), so that it is usable
// on a crash path); `arg` is ignored.
void WriteStackTraceToStderr(const char* text, void* arg);
// Appends to the std::string that `arg` points to.
void AppendStackTraceToString(const char* text, void* arg);

// Writes the calling thread's stack through `writer`, one line per frame,
// leaving out DumpCurrentStackTrace itself and the `skip_frames` innermost
// frames above it (0: the first line is the caller).
void DumpCurrentStackTrace(int skip_frames, StackTraceWriter writer, void* arg);

// Sets `*out` to "Stack trace:\n" followed by the calling thread's stack,
// starting at the caller of CurrentStackTraceText.
void CurrentStackTraceText(std::string* out);

// The values the dumps use: the two flags as last set (their defaults, in
// this system).
bool SymbolizeStackTrace();
int DumpStackFramesLimit();

}  // namespace base

#endif  // BASE_EXAMINE_STACK_H_
