// Strict conversion between UTF-8 and UTF-16 text.
//
// The Windows side of this product hands paths and names around as UTF-16;
// here they are `char16_t` strings, and every module that passes such a text
// to a Linux call (which takes UTF-8 bytes) converts it with these functions.
// Both directions are strict: malformed input (a stray or truncated UTF-8
// sequence, an overlong form, an encoded surrogate, a code point above
// U+10FFFF, an unpaired UTF-16 surrogate) gives no result instead of a
// replacement character, so a path never silently names another file.
// Embedded NUL characters are converted like any other; lengths are explicit.
#ifndef PLATFORM_UTF16_H_
#define PLATFORM_UTF16_H_

#include <optional>
#include <string>
#include <string_view>

namespace platform {

std::optional<std::u16string> Utf8ToUtf16Strict(std::string_view text);
std::optional<std::string> Utf16ToUtf8Strict(std::u16string_view text);

}  // namespace platform

#endif  // PLATFORM_UTF16_H_
