#include "base/examine_stack.h"

#include <atomic>
#include <cstdio>
#include <cstring>

#include "absl/flags/flag.h"
#include "platform/signal_safe.h"
#include "platform/stack.h"

namespace base {
namespace {

// Read on crash paths, where taking the flags' locks is not safe.
std::atomic<bool> cached_symbolize_stacktrace{true};
std::atomic<int> cached_dump_stack_frames_limit{128};

// Width of a pointer printed as "0x" and 16 hex digits, right-aligned.
constexpr int kPointerFieldWidth = 2 + 2 * static_cast<int>(sizeof(void*));

void DumpFrame(void* pc, bool symbolize, StackTraceWriter writer, void* arg) {
  char line[1200];
  if (symbolize) {
    char symbol[1024];
    const char* name = "(unknown)";
    // A return address may lie past the end of the calling function (a call
    // to a function that does not return); the call itself is one byte back.
    if (platform::SymbolizeAddress(static_cast<char*>(pc) - 1, symbol,
                                   sizeof symbol)) {
      name = symbol;
    }
    snprintf(line, sizeof line, "    @ %*p  %s\n", kPointerFieldWidth, pc,
             name);
  } else {
    snprintf(line, sizeof line, "    @ %*p\n", kPointerFieldWidth, pc);
  }
  writer(line, arg);
}

}  // namespace

void WriteStackTraceToStderr(const char* text, void* /*arg*/) {
  platform::SignalSafeWriteToStderr(text, strlen(text));
}

void AppendStackTraceToString(const char* text, void* arg) {
  static_cast<std::string*>(arg)->append(text);
}

__attribute__((noinline)) void DumpCurrentStackTrace(int skip_frames,
                                                     StackTraceWriter writer,
                                                     void* arg) {
  if (writer == nullptr) return;
  if (skip_frames < 0) skip_frames = 0;
  int limit = cached_dump_stack_frames_limit.load(std::memory_order_relaxed);
  if (limit > platform::kMaxStackFrames) limit = platform::kMaxStackFrames;
  if (limit <= 0) return;
  void* pcs[platform::kMaxStackFrames];
  // One more for this function's own frame.
  const int depth = platform::CaptureStack(pcs, limit, skip_frames + 1);
  const bool symbolize =
      cached_symbolize_stacktrace.load(std::memory_order_relaxed);
  for (int i = 0; i < depth; ++i) DumpFrame(pcs[i], symbolize, writer, arg);
  asm volatile("" ::: "memory");  // keeps this frame: no tail call
}

__attribute__((noinline)) void CurrentStackTraceText(std::string* out) {
  if (out == nullptr) return;
  out->assign("Stack trace:\n");
  DumpCurrentStackTrace(1, &AppendStackTraceToString, out);
  asm volatile("" ::: "memory");  // keeps this frame: no tail call
}

bool SymbolizeStackTrace() {
  return cached_symbolize_stacktrace.load(std::memory_order_relaxed);
}

int DumpStackFramesLimit() {
  return cached_dump_stack_frames_limit.load(std::memory_order_relaxed);
}

}  // namespace base

ABSL_FLAG(bool, dump_all_maps_on_failure, false,
          "If true, a failure dump includes all memory mappings of the "
          "process.");
ABSL_FLAG(bool, symbolize_stacktrace, true,
          "Symbolize the stack traces that are dumped.")
    .OnUpdate([] {
      base::cached_symbolize_stacktrace.store(
          absl::GetFlag(FLAGS_symbolize_stacktrace), std::memory_order_relaxed);
    });
ABSL_FLAG(bool, skip_address_map, false,
          "If true, a failure dump leaves out the address map.");
ABSL_FLAG(int, dump_stack_frames_limit, 128,
          "The most stack frames a dumped stack trace shows.")
    .OnUpdate([] {
      base::cached_dump_stack_frames_limit.store(
          absl::GetFlag(FLAGS_dump_stack_frames_limit),
          std::memory_order_relaxed);
    });
