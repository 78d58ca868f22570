/*
 * Checks the UUID's text form against known bytes, then parsing, refusal and random generation.
 * The byte comparisons pin the in-memory layout as well as the values.
 */
#include "faultwell/util/uuid.h"

#include <string.h>

#include <set>
#include <string>

#include "gtest/gtest.h"

namespace faultwell {
namespace {

// The array reference accepts exactly 16 bytes, so a shorter table does not compile.
UUID FromBytes(const unsigned char (&bytes)[16]) {
  UUID uuid;
  memcpy(&uuid, bytes, 16);
  return uuid;
}

// All 16 values differ, so a swapped or misplaced byte shows up in the text.
constexpr unsigned char kBytes[16] = {0x00, 0x11, 0x22, 0x33, 0x44, 0x55,
                                      0x66, 0x77, 0x88, 0x99, 0xAA, 0xBB,
                                      0xCC, 0xDD, 0xEE, 0xFF};

TEST(UUIDTest, TextShowsTheIntegerFieldsReversed) {
  const UUID uuid = FromBytes(kBytes);
  EXPECT_EQ(uuid.ToText(), "33221100-5544-7766-8899-aabbccddeeff");
  EXPECT_EQ(uuid.ToWideText(), u"33221100-5544-7766-8899-aabbccddeeff");
  EXPECT_EQ(UUID().ToText(), "00000000-0000-0000-0000-000000000000");
}

TEST(UUIDTest, ParseGivesTheBytesBackInEitherCase) {
  for (const char16_t* text : {u"33221100-5544-7766-8899-aabbccddeeff",
                               u"33221100-5544-7766-8899-AABBCCDDEEFF"}) {
    UUID uuid;
    ASSERT_TRUE(uuid.Parse(text));
    EXPECT_EQ(memcmp(&uuid, kBytes, 16), 0);
    EXPECT_EQ(uuid, FromBytes(kBytes));
  }
}

TEST(UUIDTest, ParseRefusesAndLeavesTheValueUnchanged) {
  // The cases fail at two different points. Wrong lengths, braces included, stop at the size
  // check; the others are 36 bytes long and fail in the conversion. With "3322110g" only the first
  // group converts, because a dash is expected where the 'g' stands.
  const struct {
    const char* name;
    std::u16string text;
  } kCases[] = {
      {"35 characters", u"33221100-5544-7766-8899-aabbccddeef"},
      {"37 characters", u"33221100-5544-7766-8899-aabbccddeeff0"},
      {"braces", u"{33221100-5544-7766-8899-aabbccddeeff}"},
      {"g in the first group", u"3322110g-5544-7766-8899-aabbccddeeff"},
      {"missing dash", u"33221100x5544-7766-8899-aabbccddeeff"},
      {"empty", u""},
      {"36 non-hex", std::u16string(36, u'z')},
      // Four UTF-8 bytes per character: 9 characters are 36 bytes.
      {"multibyte to 36 bytes",
       u"\U0001F600\U0001F600\U0001F600\U0001F600"
       u"\U0001F600\U0001F600\U0001F600\U0001F600"
       u"\U0001F600"},
  };
  for (const auto& c : kCases) {
    UUID uuid = FromBytes(kBytes);
    EXPECT_FALSE(uuid.Parse(c.text)) << c.name;
    // The UUID starts out filled, so a partly stored result would be noticed.
    EXPECT_EQ(uuid, FromBytes(kBytes)) << c.name;
  }
}

TEST(UUIDTest, GenerateMakesDistinctVersion4Values) {
  std::set<std::string> seen;
  for (int i = 0; i < 200; ++i) {
    UUID uuid;
    ASSERT_TRUE(uuid.Generate());
    const std::string text = uuid.ToText();
    ASSERT_EQ(text.size(), 36u);
    // Index 14 is the first digit of the third group: 8 digits, a dash, 4 digits and a dash come
    // before it. Index 19 starts the fourth group, where the fixed top bits 10 allow only 8, 9, a
    // or b.
    EXPECT_EQ(text[14], '4') << text;
    EXPECT_NE(std::string("89ab").find(text[19]), std::string::npos) << text;
    seen.insert(text);
    UUID again;
    ASSERT_TRUE(again.Parse(uuid.ToWideText()));
    EXPECT_EQ(again, uuid);
  }
  EXPECT_EQ(seen.size(), 200u);
}

}  // namespace
}  // namespace faultwell
