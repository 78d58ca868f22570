/*
 * Wraps the platform's strict UTF-8 and UTF-16 converters and passes their empty optional on,
 * except in ToUtf8OrFailed, which puts fixed text in its place for logging.
 */
#include "crash_report/text_conversion.h"

#include "platform/utf16.h"

namespace crash_reporter {

std::optional<std::u16string> ToWide(std::string_view text) {
  return platform::Utf8ToUtf16Strict(text);
}

std::optional<std::string> ToUtf8(std::u16string_view text) {
  return platform::Utf16ToUtf8Strict(text);
}

std::string ToUtf8OrFailed(std::u16string_view text) {
  std::optional<std::string> utf8 = ToUtf8(text);
  return utf8.has_value() ? *utf8 : std::string(kFailedConversion);
}

}  // namespace crash_reporter
