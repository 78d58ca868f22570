// Canonicalisers of single URL components, and the character classes,
// percent-encoding and Unicode primitives they share.
//
// Every canonicaliser reads one component through its source text and
// ComponentRange, appends to a CanonOutputT<char>, records the range it
// wrote, and returns false when the component makes the URL invalid (it still
// writes the component, escaped). Hexadecimal digits are written upper case
// and read in either case; percent-encoding a byte b writes '%' and the two
// digits of b.
//
// An invalid character is an ill-formed UTF-8 or UTF-16 sequence, a
// surrogate code point, a code point above U+10FFFF, or a noncharacter
// (U+FDD0 to U+FDEF and every code point whose low 16 bits are FFFE or
// FFFF). Reading "with replacement" turns it into U+FFFD and reports false.
#ifndef URL_COMPONENT_CANON_H_
#define URL_COMPONENT_CANON_H_

#include <cstdint>

#include "url/canon_output.h"
#include "url/url_parsing.h"

namespace url {

// Character classes, one bit each; bytes 0x00 to 0x20, 0x7F and 0x80 and up
// belong to none.
enum CharClass : uint8_t {
  kQueryChar = 0x01,     // 0x21-0x7E except " # ' < >
  kUserInfoChar = 0x02,  // letters, digits, ! $ % & ( ) * + , - . _ ~
  kIPv4Char = 0x04,      // digits, '.', a-f, A-F, x, X
  kHexChar = 0x08,
  kDecimalChar = 0x10,
  kOctalChar = 0x20,
};

bool IsCharOfClass(unsigned char c, uint8_t char_class);
inline bool IsHexDigit(unsigned char c) { return IsCharOfClass(c, kHexChar); }
// The value of a hexadecimal digit (either case).
int HexDigitValue(unsigned char c);

// What the path canonicaliser does with each byte. The two copying actions
// come first: the canonicaliser copies runs of bytes up to kPathCopyDecode.
enum PathAction : uint8_t {
  kPathCopy,        // written as it stands
  kPathCopyDecode,  // written as it stands; decoded when percent-encoded
  kPathEscape,      // percent-encoded ('%' and '\' are handled apart)
  kPathInvalid,     // NUL: percent-encoded, and the path fails
  kPathDot,         // '.': dot segments
};
PathAction PathActionOf(unsigned char c);

// A letter anywhere; digits, '+', '-' and '.' after the first position.
bool IsSchemeChar(unsigned char c, bool first);

// Writes '%' and two upper-case hexadecimal digits.
void AppendEscapedChar(unsigned char c, CanonOutputT<char>* output);

// Reads the character starting at text[*index] (length is the end of the
// text); leaves *index on the last unit consumed. An ill-formed sequence
// consumes its longest well-formed prefix, at least one unit. Returns false
// and U+FFFD for an invalid character.
bool ReadUtf8CodePoint(const char* text, int32_t* index, int32_t length,
                       uint32_t* code_point);
bool ReadUtf16CodePoint(const char16_t* text, int32_t* index, int32_t length,
                        uint32_t* code_point);

// The UTF-8 bytes of a code point, each percent-encoded; nothing above
// U+10FFFF.
void AppendCodePointPercentEncoded(uint32_t code_point,
                                   CanonOutputT<char>* output);
void AppendCodePointUtf8(uint32_t code_point, CanonOutputT<char>* output);
void AppendCodePointUtf16(uint32_t code_point, CanonOutputT<wchar_t>* output);

// Converts UTF-8 to UTF-16, every character read with replacement; false if
// any character was invalid.
bool ConvertUtf8ToUtf16(const char* text, int32_t length,
                        CanonOutputT<wchar_t>* output);

// ASCII of the class copied, other ASCII percent-encoded, non-ASCII read with
// replacement and written percent-encoded as UTF-8.
void AppendTextOfClass(const char* text, int32_t length, uint8_t char_class,
                       CanonOutputT<char>* output);
// For ASCII texts: kQueryChar bytes copied, the rest percent-encoded.
void AppendQueryBytes(const char* text, int32_t length,
                      CanonOutputT<char>* output);
// Writes a text that proved invalid in a readable form: bytes below 0x21 and
// 0x7F percent-encoded, other ASCII copied, non-ASCII read with replacement
// (8-bit as UTF-8, 16-bit as UTF-16) and written percent-encoded.
void AppendEscapedInvalidText(const char* text, int32_t length,
                              CanonOutputT<char>* output);
void AppendEscapedInvalidText(const char16_t* text, int32_t length,
                              CanonOutputT<char>* output);

// Scheme and ':'. Fails for an absent or empty scheme or a byte that is not
// a scheme character (which is written escaped).
bool CanonScheme(const char* source, ComponentRange scheme,
                 CanonOutputT<char>* output, ComponentRange* out_scheme);

// Username, ':' and password when there is a password, and '@'; nothing
// when both are empty or absent. Never fails.
bool CanonUserInfo(const char* username_source, ComponentRange username,
                   const char* password_source, ComponentRange password,
                   CanonOutputT<char>* output, ComponentRange* out_username,
                   ComponentRange* out_password);

// ':' and the port in decimal; nothing for no port or the default port
// (-1 when the scheme has none). Fails for an unreadable port, which is
// written escaped.
bool CanonPort(const char* source, ComponentRange port, int default_port,
               CanonOutputT<char>* output, ComponentRange* out_port);

// The path, starting with '/', with dot segments resolved. Fails when it
// holds a NUL byte, literal or as "%00".
bool CanonPath(const char* source, ComponentRange path,
               CanonOutputT<char>* output, ComponentRange* out_path);
// The segment walk of CanonPath over the whole range; `path_start` is the
// output position of the path's first '/', which ".." never removes.
bool CanonPathSegments(const char* source, ComponentRange path,
                       int32_t path_start, CanonOutputT<char>* output);
// As CanonPath, with a leading drive letter written as "/X:".
bool CanonFilePath(const char* source, ComponentRange path,
                   CanonOutputT<char>* output, ComponentRange* out_path);

// '?' and the query; nothing for an absent one.
void CanonQuery(const char* source, ComponentRange query,
                CanonOutputT<char>* output, ComponentRange* out_query);
// '#' and the fragment; non-ASCII stays raw UTF-8.
void CanonFragment(const char* source, ComponentRange fragment,
                   CanonOutputT<char>* output, ComponentRange* out_fragment);
// A component of an opaque URL after its separator (0 for none). Fails for
// an invalid character.
bool CanonOpaqueComponent(const char* source, ComponentRange component,
                          char separator, CanonOutputT<char>* output,
                          ComponentRange* out_component);

}  // namespace url

#endif  // URL_COMPONENT_CANON_H_
