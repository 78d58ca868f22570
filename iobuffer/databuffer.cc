/*
 * Defines the module's command-line flags, along with the conversions through which the flag
 * library reads and prints a hint as decimal text.
 */
#include "iobuffer/databuffer.h"

#include "absl/flags/flag.h"
#include "absl/strings/numbers.h"
#include "absl/strings/str_cat.h"

namespace iobuffer {

bool AbslParseFlag(absl::string_view text, HotColdHint* hint,
                   std::string* error) {
  uint32_t value;
  // Parsing into 32 bits keeps 256 from wrapping to 0 in the byte; on failure the hint stays
  // untouched.
  if (!absl::SimpleAtoi(text, &value) || value > 255) {
    *error = "expected a number from 0 to 255";
    return false;
  }
  hint->value = static_cast<uint8_t>(value);
  return true;
}

std::string AbslUnparseFlag(HotColdHint hint) {
  // The byte is promoted to an integer, so 17 prints as "17", not as a character.
  return absl::StrCat(hint.value);
}

}  // namespace iobuffer

ABSL_FLAG(iobuffer::HotColdHint, databuffer_hotcold_hint,
          iobuffer::HotColdHint{255},
          "Allocation hint for data-buffer blocks, 0..255 (255: no hint).");
ABSL_FLAG(int64_t, databuffer_copy_threshold_percent, 75,
          "Copy rather than share data-buffer blocks that use less than this "
          "percent of their capacity.");
ABSL_RETIRED_FLAG(bool, databuffer_expensive_check, false, "Retired.");
