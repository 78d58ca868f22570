// Lenient conversions between UTF-8 and UTF-16.
//
// Neither direction fails. UTF-8 to UTF-16 replaces each ill-formed sequence
// with one U+FFFD, consuming the maximal ill-formed subpart (a lone trail
// byte, a lead byte C0, C1 or F5..FF, a truncated sequence, an overlong form,
// an encoded surrogate: ED A0 80 gives three U+FFFD, E2 82 at the end one).
// UTF-16 to UTF-8 joins surrogate pairs and replaces every unpaired surrogate
// with U+FFFD. Lengths are explicit; embedded NULs convert like any character.
// For the strict forms that refuse bad text see the crash-reporting layer.
#ifndef MINI_PETRINE_BASE_UTF_STRING_CONVERSIONS_H_
#define MINI_PETRINE_BASE_UTF_STRING_CONVERSIONS_H_

#include <stddef.h>

#include <string>
#include <string_view>

namespace base {

std::u16string UTF8ToUTF16(std::string_view utf8);
std::string UTF16ToUTF8(std::u16string_view utf16);

// Pointer-and-length forms; a null pointer with length 0 is the empty text.
std::u16string UTF8ToUTF16(const char* utf8, size_t length);
std::string UTF16ToUTF8(const char16_t* utf16, size_t length);

}  // namespace base

#endif  // MINI_PETRINE_BASE_UTF_STRING_CONVERSIONS_H_
