/*
 * Runs both strict converters over tables of named inputs, each with the exact result expected or
 * nullopt for a refusal. Valid rows sit beside malformed ones, so a converter that refuses too
 * much fails as surely as one that accepts too much. The two tests use the same characters in
 * part, which covers the way there and the way back.
 */
#include "platform/utf16.h"

#include <optional>
#include <string>

#include "gtest/gtest.h"

namespace platform {
namespace {

TEST(Utf16Test, Utf8ToUtf16RefusesMalformedInput) {
  struct Case {
    const char* name;
    std::string utf8;
    std::optional<std::u16string> utf16;
  };
  // The length 3 keeps the text behind the embedded NUL; without it the string would end at "a".
  const Case cases[] = {
      {"ascii", "abc", u"abc"},
      {"empty", "", u""},
      {"embedded NUL", std::string("a\0b", 3), std::u16string(u"a\0b", 3)},
      {"two bytes", "\xC3\xA9", u"\u00E9"},
      {"three bytes", "\xE2\x82\xAC", u"\u20AC"},
      {"four bytes become a pair", "\xF0\x9F\x98\x80", u"\U0001F600"},
      {"highest code point", "\xF4\x8F\xBF\xBF", u"\U0010FFFF"},
      {"above U+10FFFF", "\xF4\x90\x80\x80", std::nullopt},
      {"encoded surrogate", "\xED\xA0\x80", std::nullopt},
      {"overlong slash", "\xC0\xAF", std::nullopt},
      {"overlong three bytes", "\xE0\x80\xAF", std::nullopt},
      {"lone trail byte", "\x80", std::nullopt},
      {"truncated", "\xE2\x82", std::nullopt},
      {"lead F5", "\xF5\x80\x80\x80", std::nullopt},
      {"bad trail", "\xC3\x28", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Utf8ToUtf16Strict(c.utf8), c.utf16);
  }
}

TEST(Utf16Test, Utf16ToUtf8RefusesUnpairedSurrogates) {
  struct Case {
    const char* name;
    std::u16string utf16;
    std::optional<std::string> utf8;
  };
  const Case cases[] = {
      {"ascii", u"abc", "abc"},
      {"BMP", u"\u00E9\u20AC", "\xC3\xA9\xE2\x82\xAC"},
      {"pair", u"\U0001F600", "\xF0\x9F\x98\x80"},
      {"lone high at end", std::u16string(1, char16_t{0xD800}), std::nullopt},
      {"high then letter", std::u16string({char16_t{0xD800}, u'a'}),
       std::nullopt},
      {"lone low", std::u16string(1, char16_t{0xDC00}), std::nullopt},
      {"reversed pair", std::u16string({char16_t{0xDC00}, char16_t{0xD800}}),
       std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Utf16ToUtf8Strict(c.utf16), c.utf8);
  }
}

}  // namespace
}  // namespace platform
