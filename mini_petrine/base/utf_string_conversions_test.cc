/*
 * Runs both conversions over tables of named cases, covering well-formed text of each encoded
 * length, embedded NULs and the ways a sequence can be broken. The expected values fix how many
 * U+FFFD each broken sequence yields, not merely that one appears.
 */
#include "mini_petrine/base/utf_string_conversions.h"

#include <string>

#include "gtest/gtest.h"

namespace base {
namespace {

TEST(UTF8ToUTF16Test, DecodesAndReplacesIllFormedSequences) {
  const struct {
    const char* name;
    // Held as std::string so that a case can carry a NUL; that one is built with an explicit
    // length, because conversion from a bare literal would stop at the NUL.
    std::string utf8;
    std::u16string utf16;
  } kCases[] = {
      {"ascii", "abc", u"abc"},
      {"two bytes", "\xC3\xA9", u"\u00E9"},
      {"three bytes", "\xE2\x82\xAC", u"\u20AC"},
      {"four bytes to a pair", "\xF0\x9F\x98\x80", u"\U0001F600"},
      {"largest code point", "\xF4\x8F\xBF\xBF", u"\U0010FFFF"},
      {"embedded NUL", std::string("a\0b", 3), std::u16string(u"a\0b", 3)},
      {"lone trail byte", "a\x80z", u"a\uFFFDz"},
      {"two trail bytes", "\x80\xBF", u"\uFFFD\uFFFD"},
      {"C0 and C1 leads", "\xC0\xAF\xC1\x81", u"\uFFFD\uFFFD\uFFFD\uFFFD"},
      {"F5 to FF leads", "\xF5\xFE\xFF", u"\uFFFD\uFFFD\uFFFD"},
      {"encoded surrogate", "\xED\xA0\x80", u"\uFFFD\uFFFD\uFFFD"},
      {"overlong three bytes", "\xE0\x80\xAF", u"\uFFFD\uFFFD\uFFFD"},
      {"overlong four bytes", "\xF0\x80\x80\xAF", u"\uFFFD\uFFFD\uFFFD\uFFFD"},
      {"above U+10FFFF", "\xF4\x90\x80\x80", u"\uFFFD\uFFFD\uFFFD\uFFFD"},
      {"truncated at the end", "\xE2\x82", u"\uFFFD"},
      {"truncated before ASCII", "\xF0\x9F\x98z", u"\uFFFDz"},
      {"truncated then valid", "\xE2\x82\xC3\xA9", u"\uFFFD\u00E9"},
  };
  for (const auto& c : kCases) {
    EXPECT_EQ(UTF8ToUTF16(c.utf8), c.utf16) << c.name;
  }
}

TEST(UTF16ToUTF8Test, JoinsPairsAndReplacesUnpairedSurrogates) {
  const struct {
    const char* name;
    std::u16string utf16;
    // A hex escape runs on through every hex digit after it, so a literal with a b following \xBD
    // has to be split in two.
    std::string utf8;
  } kCases[] = {
      {"ascii", u"abc", "abc"},
      {"bmp", u"\u00E9\u20AC", "\xC3\xA9\xE2\x82\xAC"},
      {"pair", u"\U0001F600", "\xF0\x9F\x98\x80"},
      {"embedded NUL", std::u16string(u"a\0b", 3), std::string("a\0b", 3)},
      {"lone high at the end", std::u16string(1, 0xD83D), "\xEF\xBF\xBD"},
      {"lone low", std::u16string{u'a', 0xDE00, u'b'},
       "a\xEF\xBF\xBD"
       "b"},
      {"high then high then low", std::u16string{0xD83D, 0xD83D, 0xDE00},
       "\xEF\xBF\xBD\xF0\x9F\x98\x80"},
      {"reversed pair", std::u16string{0xDE00, 0xD83D},
       "\xEF\xBF\xBD\xEF\xBF\xBD"},
  };
  // The case name is streamed to identify the failing row.
  for (const auto& c : kCases) {
    EXPECT_EQ(UTF16ToUTF8(c.utf16), c.utf8) << c.name;
  }
}

TEST(UTFConversionTest, NullPointerWithoutLengthIsEmpty) {
  EXPECT_EQ(UTF8ToUTF16(nullptr, 0), u"");
  EXPECT_EQ(UTF16ToUTF8(nullptr, 0), "");
}

}  // namespace
}  // namespace base
