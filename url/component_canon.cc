/*
 * Turns the raw components of a URL into canonical text, appended to an output buffer, and reports
 * where in that buffer each component landed. Two tables built at compile time decide per byte
 * whether it is copied, escaped, decoded or refused; bytes from 0x80 up mostly pass through the
 * code point readers first. Invalid input does not stop a writer: it appends a readable form, and
 * those that return bool then return false. The separators are written here too but lie outside
 * the reported ranges, except for the leading '/' of a path.
 */
#include "url/component_canon.h"

#include <array>
#include <type_traits>

namespace url {
namespace {

constexpr char kHexUpper[] = "0123456789ABCDEF";
// Stands in for input that does not decode, so the readers hand back a code point that can be
// written even when they return false.
constexpr uint32_t kReplacement = 0xFFFD;

constexpr bool InRange(int c, int lo, int hi) { return c >= lo && c <= hi; }

// Builds one byte of class bits per character. Bytes outside 0x21 to 0x7E get no bits, so
// class-based writers escape blanks and controls. '%' is in both the query and the user info
// class, which lets existing escapes through unchanged; '@', ':' and '/' are not user info
// characters, so an '@' inside a password becomes "%40".
constexpr std::array<uint8_t, 256> MakeClassTable() {
  std::array<uint8_t, 256> t{};
  for (int c = 0x21; c <= 0x7E; ++c) {
    if (c != '"' && c != '#' && c != '\'' && c != '<' && c != '>') {
      t[c] |= kQueryChar;
    }
    const bool alnum =
        InRange(c, 'a', 'z') || InRange(c, 'A', 'Z') || InRange(c, '0', '9');
    if (alnum || c == '!' || c == '$' || c == '%' || c == '&' || c == '(' ||
        c == ')' || c == '*' || c == '+' || c == ',' || c == '-' || c == '.' ||
        c == '_' || c == '~') {
      t[c] |= kUserInfoChar;
    }
    const bool hex =
        InRange(c, '0', '9') || InRange(c, 'a', 'f') || InRange(c, 'A', 'F');
    if (hex || c == '.' || c == 'x' || c == 'X') t[c] |= kIPv4Char;
    if (hex) t[c] |= kHexChar;
    if (InRange(c, '0', '9')) t[c] |= kDecimalChar;
    if (InRange(c, '0', '7')) t[c] |= kOctalChar;
  }
  return t;
}
constexpr std::array<uint8_t, 256> kClassTable = MakeClassTable();

// Later assignments override earlier ones, so the order matters: everything starts as kPathEscape,
// then the exceptions are set. '%' and '\\' stay kPathEscape and are told apart in
// CanonPathSegments. Only letters, digits, '-', '_' and '~' are kPathCopyDecode, meaning that
// their escaped form is decoded as well.
constexpr std::array<PathAction, 256> MakePathTable() {
  std::array<PathAction, 256> t{};
  for (int c = 0; c < 256; ++c) t[c] = kPathEscape;
  for (char c : {'!', '$', '&', '\'', '(', ')', '*', '+', ',', '/', ':', ';',
                 '=', '@', '[', ']'}) {
    t[static_cast<unsigned char>(c)] = kPathCopy;
  }
  for (int c = 0; c < 128; ++c) {
    if (InRange(c, 'a', 'z') || InRange(c, 'A', 'Z') || InRange(c, '0', '9') ||
        c == '-' || c == '_' || c == '~') {
      t[c] = kPathCopyDecode;
    }
  }
  t[0] = kPathInvalid;
  t['.'] = kPathDot;
  return t;
}
constexpr std::array<PathAction, 256> kPathTable = MakePathTable();

// Goes through unsigned char because plain char may be signed, and a byte such as 0xC3 would then
// be a negative table index.
inline unsigned char At(const char* text, int32_t i) {
  return static_cast<unsigned char>(text[i]);
}

// The mask finds the last two code points of every plane: 0x1FFFE & 0xFFFE is 0xFFFE, and so is
// 0x1FFFF & 0xFFFE.
bool IsNoncharacter(uint32_t cp) {
  return (cp >= 0xFDD0 && cp <= 0xFDEF) || (cp & 0xFFFE) == 0xFFFE;
}

bool Accept(uint32_t cp, uint32_t* code_point) {
  if (cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF) || IsNoncharacter(cp)) {
    *code_point = kReplacement;
    return false;
  }
  *code_point = cp;
  return true;
}

// The '%XX' at text[i] (i + 2 < end) decodes to *value.
bool DecodeEscape(const char* text, int32_t i, int32_t end,
                  unsigned char* value) {
  if (i + 2 >= end) return false;
  const unsigned char hi = At(text, i + 1);
  const unsigned char lo = At(text, i + 2);
  // HexDigitValue gives 0 for a byte that is no digit, so "%G1" would decode to 1 without this
  // check.
  if (!IsHexDigit(hi) || !IsHexDigit(lo)) return false;
  *value =
      static_cast<unsigned char>(HexDigitValue(hi) * 16 + HexDigitValue(lo));
  return true;
}

// Length of the dot token at text[i]: 1 for '.', 3 for "%2E"/"%2e", else 0.
int32_t DotTokenLength(const char* text, int32_t i, int32_t end) {
  if (text[i] == '.') return 1;
  if (text[i] == '%' && i + 2 < end && text[i + 1] == '2' &&
      (text[i + 2] == 'e' || text[i + 2] == 'E')) {
    return 3;
  }
  return 0;
}

// Cuts the output back to just after the '/' before its last one, unless
// that last one is the path start.
void RemoveLastSegment(int32_t path_start, CanonOutputT<char>* output) {
  // With the path "/a/b/" at path_start 0, last is 4, the search stops at the '/' at 2, and the
  // length becomes 3: "/a/".
  const int32_t last = output->length() - 1;
  // Only the root '/' is left, so a ".." above the root changes nothing.
  if (last <= path_start) return;
  int32_t i = last - 1;
  while (i > path_start && output->at(i) != '/') --i;
  output->set_length(i + 1);
}

// The nested-escape repair: after a decoded byte was written, an earlier
// unmatched '%' at `percent` must not form a new escape with the bytes that
// now follow it. `next` is the input byte after the escape, or -1.
void RepairNestedEscape(int32_t percent, int next, CanonOutputT<char>* output) {
  const int32_t length = output->length();
  unsigned char first, second;
  // The '%' and two decoded or copied bytes are already written. For "%4%31" the output is "%41"
  // at this point, which would read as an escape for 'A'; it becomes "%2541".
  if (percent == length - 3) {
    first = static_cast<unsigned char>(output->at(length - 2));
    second = static_cast<unsigned char>(output->at(length - 1));
  } else if (percent == length - 2) {
    // Only one byte follows the '%' so far, and the second would come from the input. For "%%341"
    // the output is "%4" and next is '1', so the output becomes "%254" and the '1' is copied
    // later. The end of the input or a non-ASCII byte cannot complete an escape.
    if (next < 0 || next >= 0x80) return;
    first = static_cast<unsigned char>(output->at(length - 1));
    second = static_cast<unsigned char>(next);
  } else {
    return;
  }
  if (!IsHexDigit(first) || !IsHexDigit(second)) return;
  // Turn the '%' into "%25", keeping what followed it.
  char kept[2];
  // Count is 1 or 2 here, given the two positions accepted above, so kept is large enough. The
  // bytes must be saved first because "25" overwrites them.
  const int32_t count = length - percent - 1;
  for (int32_t k = 0; k < count; ++k) kept[k] = output->at(percent + 1 + k);
  output->set_length(percent + 1);
  output->push_back('2');
  output->push_back('5');
  output->Append(kept, count);
}

// Writes text already known to be invalid in a printable form, which is why the readers' results
// are ignored. '%' is copied as it stands, so escapes in the text are not escaped a second time.
template <typename CharT>
void AppendEscapedInvalidTextT(const CharT* text, int32_t length,
                               CanonOutputT<char>* output) {
  for (int32_t i = 0; i < length; ++i) {
    const uint32_t c = static_cast<std::make_unsigned_t<CharT>>(text[i]);
    if (c < 0x21 || c == 0x7F) {
      AppendEscapedChar(static_cast<unsigned char>(c), output);
    } else if (c < 0x80) {
      output->push_back(static_cast<char>(c));
    } else {
      uint32_t cp;
      if constexpr (sizeof(CharT) == 1) {
        ReadUtf8CodePoint(reinterpret_cast<const char*>(text), &i, length, &cp);
      } else {
        ReadUtf16CodePoint(reinterpret_cast<const char16_t*>(text), &i, length,
                           &cp);
      }
      AppendCodePointPercentEncoded(cp, output);
    }
  }
}

}  // namespace

// True when the byte has at least one of the bits in char_class, so classes can be combined with
// '|'.
bool IsCharOfClass(unsigned char c, uint8_t char_class) {
  return (kClassTable[c] & char_class) != 0;
}

// Gives 0 for a byte that is no hex digit, the same as for '0'; a caller that must tell them apart
// checks IsHexDigit first.
int HexDigitValue(unsigned char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return 0;
}

PathAction PathActionOf(unsigned char c) { return kPathTable[c]; }

bool IsSchemeChar(unsigned char c, bool first) {
  if (IsAsciiAlpha(c)) return true;
  if (first) return false;
  return (c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.';
}

void AppendEscapedChar(unsigned char c, CanonOutputT<char>* output) {
  output->push_back('%');
  output->push_back(kHexUpper[c >> 4]);
  output->push_back(kHexUpper[c & 0xF]);
}

// On entry *index is the lead byte and must be below length; on return it is the last byte
// consumed, so a caller's ++i moves to the next character. On a bad trail byte it stops before
// that byte, which is then read afresh: E2 82 41 gives U+FFFD and then 'A'.
bool ReadUtf8CodePoint(const char* text, int32_t* index, int32_t length,
                       uint32_t* code_point) {
  int32_t i = *index;
  const unsigned char lead = At(text, i);
  if (lead < 0x80) return Accept(lead, code_point);

  int trail_count;
  uint32_t cp;
  unsigned char lo = 0x80, hi = 0xBF;  // bounds of the first trail byte
  // 0xC0 and 0xC1 are left out because they could only encode values below 0x80 in two bytes,
  // where one is enough.
  if (lead >= 0xC2 && lead <= 0xDF) {
    trail_count = 1;
    cp = lead & 0x1F;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    trail_count = 2;
    cp = lead & 0x0F;
    // The narrowed bounds reject overlong forms after 0xE0 and 0xF0, surrogates after 0xED, and
    // values above 0x10FFFF after 0xF4.
    if (lead == 0xE0) lo = 0xA0;
    if (lead == 0xED) hi = 0x9F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    trail_count = 3;
    cp = lead & 0x07;
    if (lead == 0xF0) lo = 0x90;
    if (lead == 0xF4) hi = 0x8F;
  } else {
    *code_point = kReplacement;
    return false;
  }
  for (int k = 0; k < trail_count; ++k) {
    if (i + 1 >= length) {
      *index = i;
      *code_point = kReplacement;
      return false;
    }
    const unsigned char t = At(text, i + 1);
    const unsigned char tlo = k == 0 ? lo : 0x80;
    const unsigned char thi = k == 0 ? hi : 0xBF;
    if (t < tlo || t > thi) {
      *index = i;
      *code_point = kReplacement;
      return false;
    }
    // Each trail byte adds six bits: C3 A9 starts with 0x03 and gives (0x03 << 6) | 0x29 = 0xE9.
    cp = (cp << 6) | (t & 0x3F);
    ++i;
  }
  *index = i;
  // Well-formed bytes can still encode a noncharacter such as U+FFFE, which is refused here with
  // *index already past the sequence.
  return Accept(cp, code_point);
}

// Follows the same index contract as ReadUtf8CodePoint. D83D DE00 gives 0x10000 + (0x3D << 10) +
// 0x200 = 0x1F600. After a lone high surrogate *index stays put, so the unit behind it is read on
// its own; a lone low surrogate falls through to Accept, which refuses it.
bool ReadUtf16CodePoint(const char16_t* text, int32_t* index, int32_t length,
                        uint32_t* code_point) {
  const int32_t i = *index;
  const uint32_t unit = text[i];
  if (unit >= 0xD800 && unit <= 0xDBFF) {
    if (i + 1 < length) {
      const uint32_t trail = text[i + 1];
      if (trail >= 0xDC00 && trail <= 0xDFFF) {
        *index = i + 1;
        return Accept(0x10000 + ((unit - 0xD800) << 10) + (trail - 0xDC00),
                      code_point);
      }
    }
    *code_point = kReplacement;
    return false;
  }
  return Accept(unit, code_point);
}

// Picks the shortest form, so 0xE9 becomes C3 A9. A value above 0x10FFFF writes nothing, and
// surrogates are not filtered here; the readers have replaced them before.
void AppendCodePointUtf8(uint32_t cp, CanonOutputT<char>* output) {
  if (cp < 0x80) {
    output->push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    output->push_back(static_cast<char>(0xC0 | (cp >> 6)));
    output->push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    output->push_back(static_cast<char>(0xE0 | (cp >> 12)));
    output->push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    output->push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else if (cp <= 0x10FFFF) {
    output->push_back(static_cast<char>(0xF0 | (cp >> 18)));
    output->push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
    output->push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    output->push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}

void AppendCodePointPercentEncoded(uint32_t cp, CanonOutputT<char>* output) {
  // A code point takes at most four bytes, so this buffer stays in its inline array.
  RawCanonOutputT<char, 8> bytes;
  AppendCodePointUtf8(cp, &bytes);
  for (int32_t i = 0; i < bytes.length(); ++i) {
    AppendEscapedChar(static_cast<unsigned char>(bytes.at(i)), output);
  }
}

// The reverse of ReadUtf16CodePoint: 0x1F600 less 0x10000 is 0xF600, whose upper ten bits give
// D83D and lower ten DE00.
void AppendCodePointUtf16(uint32_t cp, CanonOutputT<wchar_t>* output) {
  if (cp < 0x10000) {
    output->push_back(static_cast<char16_t>(cp));
  } else if (cp <= 0x10FFFF) {
    cp -= 0x10000;
    output->push_back(static_cast<char16_t>(0xD800 + (cp >> 10)));
    output->push_back(static_cast<char16_t>(0xDC00 + (cp & 0x3FF)));
  }
}

// Converts the whole text even after an error; false means that at least one U+FFFD stands in for
// bad input.
bool ConvertUtf8ToUtf16(const char* text, int32_t length,
                        CanonOutputT<wchar_t>* output) {
  bool success = true;
  for (int32_t i = 0; i < length; ++i) {
    uint32_t cp;
    success &= ReadUtf8CodePoint(text, &i, length, &cp);
    AppendCodePointUtf16(cp, output);
  }
  return success;
}

void AppendTextOfClass(const char* text, int32_t length, uint8_t char_class,
                       CanonOutputT<char>* output) {
  for (int32_t i = 0; i < length; ++i) {
    const unsigned char c = At(text, i);
    if (c < 0x80) {
      if (IsCharOfClass(c, char_class)) {
        output->push_back(static_cast<char>(c));
      } else {
        AppendEscapedChar(c, output);
      }
    } else {
      uint32_t cp;
      // The result is dropped on purpose of the interface, which has no way to report it:
      // malformed bytes simply appear as "%EF%BF%BD".
      ReadUtf8CodePoint(text, &i, length, &cp);
      AppendCodePointPercentEncoded(cp, output);
    }
  }
}

// Works on single bytes without decoding UTF-8, so CanonQuery calls it for pure ASCII text only.
// Runs of allowed bytes are appended in one go.
void AppendQueryBytes(const char* text, int32_t length,
                      CanonOutputT<char>* output) {
  for (int32_t i = 0; i < length; ++i) {
    const unsigned char c = At(text, i);
    if (!IsCharOfClass(c, kQueryChar)) {
      AppendEscapedChar(c, output);
      continue;
    }
    int32_t run_end = i + 1;
    while (run_end < length && IsCharOfClass(At(text, run_end), kQueryChar)) {
      ++run_end;
    }
    output->Append(text + i, run_end - i);
    i = run_end - 1;
  }
}

void AppendEscapedInvalidText(const char* text, int32_t length,
                              CanonOutputT<char>* output) {
  AppendEscapedInvalidTextT(text, length, output);
}

void AppendEscapedInvalidText(const char16_t* text, int32_t length,
                              CanonOutputT<char>* output) {
  AppendEscapedInvalidTextT(text, length, output);
}

// An empty scheme still writes the ':' but counts as invalid. The reported range leaves the ':'
// out.
bool CanonScheme(const char* source, ComponentRange scheme,
                 CanonOutputT<char>* output, ComponentRange* out_scheme) {
  if (scheme.length < 1) {
    *out_scheme = ComponentRange(output->length(), 0);
    output->push_back(':');
    return false;
  }
  const int32_t begin = output->length();
  bool success = true;
  const int32_t end = scheme.end();
  for (int32_t i = scheme.begin; i < end; ++i) {
    const unsigned char c = At(source, i);
    if (c >= 0x80) {
      uint32_t cp;
      ReadUtf8CodePoint(source, &i, end, &cp);
      AppendCodePointPercentEncoded(cp, output);
      success = false;
    } else if (IsSchemeChar(c, i == scheme.begin)) {
      output->push_back(static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c));
    } else if (c == '%') {
      // Kept bare although it makes the scheme invalid; writing "%25" would lengthen the text each
      // time it is canonicalised again.
      output->push_back('%');
      success = false;
    } else {
      AppendEscapedChar(c, output);
      success = false;
    }
  }
  *out_scheme = MakeRange(begin, output->length());
  output->push_back(':');
  return success;
}

// Each range refers to its own source pointer, so the two parts may come from different strings.
// With both empty, not even the '@' is written. An empty password loses its ':', so "user:@" gives
// "user@"; an empty name before a password is reported as an empty range, not an absent one.
bool CanonUserInfo(const char* username_source, ComponentRange username,
                   const char* password_source, ComponentRange password,
                   CanonOutputT<char>* output, ComponentRange* out_username,
                   ComponentRange* out_password) {
  if (username.length < 1 && password.length < 1) {
    out_username->reset();
    out_password->reset();
    return true;
  }
  const int32_t user_begin = output->length();
  if (username.length > 0) {
    AppendTextOfClass(username_source + username.begin, username.length,
                      kUserInfoChar, output);
  }
  *out_username = MakeRange(user_begin, output->length());
  if (password.length > 0) {
    output->push_back(':');
    const int32_t pass_begin = output->length();
    AppendTextOfClass(password_source + password.begin, password.length,
                      kUserInfoChar, output);
    *out_password = MakeRange(pass_begin, output->length());
  } else {
    out_password->reset();
  }
  output->push_back('@');
  return true;
}

bool CanonPort(const char* source, ComponentRange port, int default_port,
               CanonOutputT<char>* output, ComponentRange* out_port) {
  const int value = ReadPortNumber(source, port);
  if (value == kNoPort || value == default_port) {
    out_port->reset();
    return true;
  }
  output->push_back(':');
  const int32_t begin = output->length();
  if (value == kBadPort) {
    AppendEscapedInvalidText(source + port.begin, port.length, output);
    *out_port = MakeRange(begin, output->length());
    return false;
  }
  char digits[5];
  int count = 0;
  int v = value;
  // Digits come out lowest first, so 443 is stored as 3, 4, 4 and written from the back. The
  // do-while makes port 0 yield one digit.
  do {
    digits[count++] = static_cast<char>('0' + v % 10);
    v /= 10;
  } while (v > 0);
  while (count > 0) output->push_back(digits[--count]);
  *out_port = MakeRange(begin, output->length());
  return true;
}

// Resolves dot segments while copying, using the output so far as its stack. For "/a/./b/../c" it
// writes "/a/", skips "./", appends "b/", cuts back to "/a/" at "..", and ends with "/a/c".
// path_start marks where the path begins in the output, and the cuts stop there.
bool CanonPathSegments(const char* source, ComponentRange path,
                       int32_t path_start, CanonOutputT<char>* output) {
  bool success = true;
  // Output position of the latest '%' copied without two hex digits after it, or -1 while there is
  // none.
  int32_t unmatched_percent = -1;
  const int32_t end = path.end();
  for (int32_t i = path.begin; i < end; ++i) {
    const unsigned char c = At(source, i);

    const int32_t dot = DotTokenLength(source, i, end);
    if (dot > 0) {
      // The output is asked and not the source, so a '/' that came from a backslash or was added
      // by CanonPath counts too.
      const bool after_slash = output->length() > path_start &&
                               output->at(output->length() - 1) == '/';
      if (!after_slash) {
        output->push_back('.');
        i += dot - 1;
        continue;
      }
      const int32_t next = i + dot;
      if (next == end) {
        i = end;  // "/." at the end: the trailing '/' stays
        continue;
      }
      if (IsUrlSlash(At(source, next))) {
        // The output already ends in '/', so the source's slash is consumed along with the dot;
        // copying it would give "//".
        i = next;  // "/./" gives "/"
        continue;
      }
      const int32_t dot2 = DotTokenLength(source, next, end);
      if (dot2 > 0) {
        const int32_t after = next + dot2;
        if (after == end || IsUrlSlash(At(source, after))) {
          RemoveLastSegment(path_start, output);
          // The cut may have removed the '%'; a stale position would later point at some other
          // byte.
          if (unmatched_percent >= output->length()) unmatched_percent = -1;
          i = after == end ? end : after;
          continue;
        }
      }
      // The segment merely begins with a dot, as in "/.a" or "/..a". A second dot no longer
      // follows a slash and is written literally in the next round.
      output->push_back('.');
      i += dot - 1;
      continue;
    }

    switch (PathActionOf(c)) {
      case kPathCopy:
      case kPathCopyDecode: {
        // A run of bytes written as they stand goes out in one append.
        int32_t run_end = i + 1;
        // The comparison relies on kPathCopy and kPathCopyDecode being the lowest values of
        // PathAction. A '.' ends the run, so the dot handling above gets to see it.
        while (run_end < end &&
               PathActionOf(At(source, run_end)) <= kPathCopyDecode) {
          ++run_end;
        }
        output->Append(source + i, run_end - i);
        i = run_end - 1;
        break;
      }
      case kPathInvalid:
        AppendEscapedChar(c, output);
        success = false;
        break;
      case kPathDot:  // handled above
        break;
      case kPathEscape:
        if (c == '\\') {
          output->push_back('/');
        } else if (c == '%') {
          unsigned char value;
          if (!DecodeEscape(source, i, end, &value)) {
            unmatched_percent = output->length();
            output->push_back('%');
            break;
          }
          // "%7E" becomes '~', but "%2F" stays escaped: decoding it would add a segment boundary
          // that the source did not have.
          if (PathActionOf(value) == kPathCopyDecode) {
            output->push_back(static_cast<char>(value));
            const int next = i + 3 < end ? At(source, i + 3) : -1;
            RepairNestedEscape(unmatched_percent, next, output);
          } else {
            output->push_back('%');
            output->push_back(source[i + 1]);
            output->push_back(source[i + 2]);
            // An escaped NUL is kept as "%00" yet makes the path invalid, just as a raw one does.
            if (value == 0) success = false;
          }
          i += 2;
        } else {
          AppendEscapedChar(c, output);
        }
        break;
    }
  }
  return success;
}

bool CanonPath(const char* source, ComponentRange path,
               CanonOutputT<char>* output, ComponentRange* out_path) {
  const int32_t path_start = output->length();
  bool success = true;
  if (path.length < 1) {
    output->push_back('/');
  } else {
    // Guarantees a '/' at path_start, where RemoveLastSegment stops. It also makes a leading ".."
    // count as a segment, so "../x" gives "/x".
    if (!IsUrlSlash(At(source, path.begin))) output->push_back('/');
    success = CanonPathSegments(source, path, path_start, output);
  }
  *out_path = MakeRange(path_start, output->length());
  return success;
}

bool CanonFilePath(const char* source, ComponentRange path,
                   CanonOutputT<char>* output, ComponentRange* out_path) {
  const int32_t begin = output->length();
  bool success = true;
  int32_t after_slashes = path.begin;
  // An absent range has a negative length, so its end would lie before its beginning.
  const int32_t end = path.length > 0 ? path.end() : path.begin;
  while (after_slashes < end && IsUrlSlash(At(source, after_slashes))) {
    ++after_slashes;
  }
  ComponentRange ignored;
  if (DoesBeginWindowsDriveSpec(source, after_slashes, end)) {
    const unsigned char letter = At(source, after_slashes);
    // The drive goes out before CanonPath takes its path_start, so ".." cannot remove it:
    // "C:/../x" gives "/C:/x". All slashes before the letter shrink to one, and ':' is written
    // whatever byte stood after the letter.
    output->push_back('/');
    output->push_back(static_cast<char>(
        letter >= 'a' && letter <= 'z' ? letter - 32 : letter));
    output->push_back(':');
    success =
        CanonPath(source, MakeRange(after_slashes + 2, end), output, &ignored);
  } else {
    success = CanonPath(source, path, output, &ignored);
  }
  *out_path = MakeRange(begin, output->length());
  return success;
}

void CanonQuery(const char* source, ComponentRange query,
                CanonOutputT<char>* output, ComponentRange* out_query) {
  // Absent and empty differ: "a?" keeps its '?' and reports a range of length 0.
  if (!query.present()) {
    out_query->reset();
    return;
  }
  output->push_back('?');
  const int32_t begin = output->length();
  const char* text = source + query.begin;
  bool ascii = true;
  for (int32_t i = 0; i < query.length && ascii; ++i)
    ascii = At(text, i) < 0x80;
  // With non-ASCII text the whole query is decoded, so that malformed UTF-8 becomes U+FFFD instead
  // of being escaped byte by byte.
  if (ascii) {
    AppendQueryBytes(text, query.length, output);
  } else {
    AppendTextOfClass(text, query.length, kQueryChar, output);
  }
  *out_query = MakeRange(begin, output->length());
}

// The most lenient writer here: NUL bytes vanish, other controls are escaped, and blanks and '%'
// stay as they are. Non-ASCII text is written as plain UTF-8, with U+FFFD for malformed bytes, and
// no failure is reported.
void CanonFragment(const char* source, ComponentRange fragment,
                   CanonOutputT<char>* output, ComponentRange* out_fragment) {
  if (!fragment.present()) {
    out_fragment->reset();
    return;
  }
  output->push_back('#');
  const int32_t begin = output->length();
  const int32_t end = fragment.end();
  for (int32_t i = fragment.begin; i < end; ++i) {
    const unsigned char c = At(source, i);
    if (c == 0) continue;
    if (c < 0x20) {
      AppendEscapedChar(c, output);
    } else if (c < 0x80) {
      output->push_back(static_cast<char>(c));
    } else {
      uint32_t cp;
      ReadUtf8CodePoint(source, &i, end, &cp);
      AppendCodePointUtf8(cp, output);
    }
  }
  *out_fragment = MakeRange(begin, output->length());
}

// Copies a component without interpreting dots, slashes or escapes, so "a\\b" keeps its backslash.
// A separator of 0 writes none.
bool CanonOpaqueComponent(const char* source, ComponentRange component,
                          char separator, CanonOutputT<char>* output,
                          ComponentRange* out_component) {
  if (!component.present()) {
    out_component->reset();
    return true;
  }
  if (separator != 0) output->push_back(separator);
  const int32_t begin = output->length();
  bool success = true;
  const int32_t end = component.end();
  for (int32_t i = component.begin; i < end; ++i) {
    const unsigned char c = At(source, i);
    if (c >= 0x20 && c < 0x80) {
      output->push_back(static_cast<char>(c));
    } else {
      uint32_t cp;
      // Controls below 0x20 take this branch as well and come out as one escape without failing;
      // only bad UTF-8 or a noncharacter clears success.
      success &= ReadUtf8CodePoint(source, &i, end, &cp);
      AppendCodePointPercentEncoded(cp, output);
    }
  }
  *out_component = MakeRange(begin, output->length());
  return success;
}

}  // namespace url
