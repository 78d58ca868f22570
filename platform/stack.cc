#include "platform/stack.h"

#include <execinfo.h>

#include "absl/debugging/symbolize.h"

namespace platform {

__attribute__((noinline)) int CaptureStack(void** pcs, int max_frames,
                                           int skip_frames) {
  if (pcs == nullptr || max_frames <= 0) return 0;
  if (max_frames > kMaxStackFrames) max_frames = kMaxStackFrames;
  void* frames[kMaxStackFrames + 64];
  const int capacity = static_cast<int>(sizeof frames / sizeof frames[0]);
  if (skip_frames < 0) skip_frames = 0;
  if (skip_frames > capacity) skip_frames = capacity;  // nothing would be left
  // Room for this function's own frame and a wrapper's.
  const int wanted = max_frames + skip_frames + 2;
  const int depth = backtrace(frames, wanted < capacity ? wanted : capacity);
  // The caller's frame is the one holding our return address. Locating it,
  // rather than assuming it is the second entry, keeps the count right when
  // backtrace() is wrapped (sanitizers add a frame of their own).
  void* const return_address = __builtin_return_address(0);
  int first = 1;
  for (int i = 0; i < depth; ++i) {
    if (frames[i] == return_address) {
      first = i;
      break;
    }
  }
  int stored = 0;
  for (int i = first + skip_frames; i < depth && stored < max_frames; ++i) {
    pcs[stored++] = frames[i];
  }
  return stored;
}

bool SymbolizeAddress(const void* pc, char* out, int out_size) {
  if (out == nullptr || out_size <= 0) return false;
  return absl::Symbolize(pc, out, out_size);
}

namespace {

// backtrace() loads the unwinder on its first call, which allocates; do it
// while the library loads rather than on a crash.
[[maybe_unused]] const int kWarmUp = [] {
  void* frame[1];
  return backtrace(frame, 1);
}();

}  // namespace
}  // namespace platform
