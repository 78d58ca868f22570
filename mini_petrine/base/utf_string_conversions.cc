/*
 * Converts between UTF-8 and UTF-16 one code point at a time, putting U+FFFD in place of anything
 * ill-formed instead of failing. Each direction decodes a code point from the input, moves its
 * position past what was consumed, and hands the value to the encoder for the other form. The
 * string_view overloads forward to the pointer-and-length ones.
 */
#include "mini_petrine/base/utf_string_conversions.h"

namespace base {
namespace {

constexpr char32_t kReplacement = 0xFFFD;

void AppendUTF16(char32_t code_point, std::u16string* out) {
  if (code_point <= 0xFFFF) {
    out->push_back(static_cast<char16_t>(code_point));
  } else {
    // U+1F600 less 0x10000 is 0xF600: its upper ten bits, 0x3D, give D83D and its lower ten,
    // 0x200, give DE00.
    code_point -= 0x10000;
    out->push_back(static_cast<char16_t>(0xD800 + (code_point >> 10)));
    out->push_back(static_cast<char16_t>(0xDC00 + (code_point & 0x3FF)));
  }
}

// The lead byte carries the top bits and each trail byte six more, so U+20AC becomes E2 82 AC.
// Callers must have replaced surrogates already, as they are not checked here.
void AppendUTF8(char32_t code_point, std::string* out) {
  if (code_point < 0x80) {
    out->push_back(static_cast<char>(code_point));
  } else if (code_point < 0x800) {
    out->push_back(static_cast<char>(0xC0 | (code_point >> 6)));
    out->push_back(static_cast<char>(0x80 | (code_point & 0x3F)));
  } else if (code_point < 0x10000) {
    out->push_back(static_cast<char>(0xE0 | (code_point >> 12)));
    out->push_back(static_cast<char>(0x80 | ((code_point >> 6) & 0x3F)));
    out->push_back(static_cast<char>(0x80 | (code_point & 0x3F)));
  } else {
    out->push_back(static_cast<char>(0xF0 | (code_point >> 18)));
    out->push_back(static_cast<char>(0x80 | ((code_point >> 12) & 0x3F)));
    out->push_back(static_cast<char>(0x80 | ((code_point >> 6) & 0x3F)));
    out->push_back(static_cast<char>(0x80 | (code_point & 0x3F)));
  }
}

// Decodes one code point at `*pos`, advancing past it, or past the maximal
// ill-formed subpart and giving U+FFFD. The ranges of the second byte are
// those of the well-formed byte sequences table: they rule out overlong
// forms, surrogates and values above U+10FFFF at the earliest byte.
char32_t DecodeOne(const unsigned char* text, size_t length, size_t* pos) {
  const unsigned char lead = text[*pos];
  ++*pos;
  if (lead < 0x80) return lead;
  int trail_count;
  char32_t code_point;
  unsigned char low = 0x80, high = 0xBF;
  if (lead >= 0xC2 && lead <= 0xDF) {
    trail_count = 1;
    code_point = lead & 0x1F;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    trail_count = 2;
    code_point = lead & 0x0F;
    // E0 with a second byte below A0 would be overlong, and ED with one above 9F would encode a
    // surrogate.
    if (lead == 0xE0) low = 0xA0;
    if (lead == 0xED) high = 0x9F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    trail_count = 3;
    code_point = lead & 0x07;
    if (lead == 0xF0) low = 0x90;
    if (lead == 0xF4) high = 0x8F;
  } else {
    return kReplacement;  // trail byte, C0, C1, F5..FF
  }
  for (int i = 0; i < trail_count; ++i) {
    if (*pos >= length) return kReplacement;
    const unsigned char byte = text[*pos];
    // The offending byte is not consumed, so the next call reads it as a lead: E2 82 C3 A9 gives
    // U+FFFD and then U+00E9.
    if (byte < low || byte > high) return kReplacement;
    // The narrowed range applies to the second byte only.
    low = 0x80;
    high = 0xBF;
    code_point = (code_point << 6) | (byte & 0x3F);
    ++*pos;
  }
  return code_point;
}

}  // namespace

std::u16string UTF8ToUTF16(const char* utf8, size_t length) {
  std::u16string out;
  if (utf8 == nullptr) return out;
  // Enough for any input: a code point never takes more UTF-16 units than UTF-8 bytes, and each
  // replacement consumes at least one byte.
  out.reserve(length);
  const unsigned char* text = reinterpret_cast<const unsigned char*>(utf8);
  size_t pos = 0;
  while (pos < length) AppendUTF16(DecodeOne(text, length, &pos), &out);
  return out;
}

std::string UTF16ToUTF8(const char16_t* utf16, size_t length) {
  std::string out;
  if (utf16 == nullptr) return out;
  // Only a starting size, since one unit can need three bytes.
  out.reserve(length);
  for (size_t i = 0; i < length; ++i) {
    const char16_t unit = utf16[i];
    char32_t code_point = unit;
    if (unit >= 0xD800 && unit <= 0xDBFF) {
      if (i + 1 < length && utf16[i + 1] >= 0xDC00 && utf16[i + 1] <= 0xDFFF) {
        code_point = 0x10000 + ((static_cast<char32_t>(unit) - 0xD800) << 10) +
                     (utf16[i + 1] - 0xDC00);
        ++i;
      } else {
        // The following unit is left for the next round, so a high surrogate before a valid pair
        // does not spoil that pair.
        code_point = kReplacement;
      }
    } else if (unit >= 0xDC00 && unit <= 0xDFFF) {
      code_point = kReplacement;
    }
    AppendUTF8(code_point, &out);
  }
  return out;
}

std::u16string UTF8ToUTF16(std::string_view utf8) {
  return UTF8ToUTF16(utf8.data(), utf8.size());
}

std::string UTF16ToUTF8(std::u16string_view utf16) {
  return UTF16ToUTF8(utf16.data(), utf16.size());
}

}  // namespace base
