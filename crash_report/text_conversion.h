// The crash-reporting layer's text conversions at the exported boundary.
//
// Both are strict: malformed input (invalid UTF-8, an unpaired surrogate)
// gives no result, never a replacement character or an exception. Where a
// converted text is logged and the conversion fails, "[failed]" stands in
// its place (ToUtf8OrFailed).
#ifndef CRASH_REPORT_TEXT_CONVERSION_H_
#define CRASH_REPORT_TEXT_CONVERSION_H_

#include <optional>
#include <string>
#include <string_view>

namespace crash_reporter {

inline constexpr char kFailedConversion[] = "[failed]";

std::optional<std::u16string> ToWide(std::string_view text);
std::optional<std::string> ToUtf8(std::u16string_view text);
// ToUtf8, or "[failed]".
std::string ToUtf8OrFailed(std::u16string_view text);

}  // namespace crash_reporter

#endif  // CRASH_REPORT_TEXT_CONVERSION_H_
