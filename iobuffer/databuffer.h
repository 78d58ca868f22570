// Flags of the data-buffer module. No data buffer exists in this library;
// the flags carry their defaults:
//   databuffer_hotcold_hint            allocation hint for data-buffer blocks
//                                      (0..255; 255 = no hint)
//   databuffer_copy_threshold_percent  copy rather than share blocks that use
//                                      less than this percent of their
//                                      capacity (75)
// databuffer_expensive_check is retired: accepted on a command line and
// ignored.
#ifndef IOBUFFER_DATABUFFER_H_
#define IOBUFFER_DATABUFFER_H_

#include <cstdint>
#include <string>

#include "absl/flags/declare.h"
#include "absl/strings/string_view.h"

namespace iobuffer {

// An 8-bit hint to the allocator on how hot a block will be; written as a
// decimal number 0..255.
struct HotColdHint {
  uint8_t value = 255;
  friend bool operator==(HotColdHint a, HotColdHint b) {
    return a.value == b.value;
  }
};
bool AbslParseFlag(absl::string_view text, HotColdHint* hint,
                   std::string* error);
std::string AbslUnparseFlag(HotColdHint hint);

}  // namespace iobuffer

ABSL_DECLARE_FLAG(iobuffer::HotColdHint, databuffer_hotcold_hint);
ABSL_DECLARE_FLAG(int64_t, databuffer_copy_threshold_percent);

#endif  // IOBUFFER_DATABUFFER_H_
