// Stack walking and symbol names for stack dumps.
//
// On Windows the dumps walk the stack with the debug-help library; here the
// walk is glibc's backtrace() (abseil's own walker finds only one frame in
// this build, whose libraries lack frame information for it) and the names
// come from absl::Symbolize, which reads the ELF symbol tables of the mapped
// objects. Functions without a symbol-table entry get no name.
#ifndef PLATFORM_STACK_H_
#define PLATFORM_STACK_H_

#include <cstdint>

namespace platform {

// Most frames CaptureStack returns.
inline constexpr int kMaxStackFrames = 256;

// Stores up to `max_frames` return addresses of the calling thread's stack,
// innermost first, in `pcs`, leaving out this function's own frame and the
// `skip_frames` frames above it; returns how many were stored. The first call
// may allocate (the unwinder loads on first use); the module warms it up at
// load so that later calls, on a crash path too, do not.
int CaptureStack(void** pcs, int max_frames, int skip_frames);

// Writes the symbol name of the function holding `pc` (demangled) into `out`
// of `out_size` bytes, NUL-terminated; false when no name is known.
bool SymbolizeAddress(const void* pc, char* out, int out_size);

// As SymbolizeAddress, and also stores in `*displacement` how many bytes `pc`
// lies past the start of that function, as the debug-help library reports it
// beside the name. The start comes from the function's entry in the symbol
// table of the object mapped at `pc`; false (and nothing stored) when either
// the name or the entry is unknown. Reads the object's file, so it is meant
// for dumps, not for a crash path.
bool SymbolizeAddressWithDisplacement(const void* pc, char* out, int out_size,
                                      uint64_t* displacement);

}  // namespace platform

#endif  // PLATFORM_STACK_H_
