/*
 * Pins down the exact bytes, return values and ranges that the component canonicalisers and their
 * character primitives produce. Most tests walk a table: a fresh output buffer is made for the
 * row, the function runs on the row's text, and the result is compared with the expected text.
 * Scheme, path and file path tables share one runner that starts from a non-empty buffer, while
 * the others loop on their own because their signatures or checks differ. No state passes between
 * rows or tests, so rows can be added or reordered freely.
 */
#include "url/component_canon.h"

#include <string>

#include "gtest/gtest.h"

namespace url {
namespace {

// Counts embedded NUL bytes too, which lets the tables hold inputs such as "/a\0b" with length 4.
int32_t Len(const std::string& s) { return static_cast<int32_t>(s.size()); }

std::string Text(const CanonOutputT<char>& out) {
  return std::string(out.data(), static_cast<size_t>(out.length()));
}

// The expected text leaves out the prefix that RunTable puts in the buffer. It is compared even
// when ok is false, since a failing component is still written.
struct Case {
  std::string input;
  std::string expected;
  bool ok;
};

using ComponentFn = bool (*)(const char*, ComponentRange, CanonOutputT<char>*,
                             ComponentRange*);

// Runs a canonicaliser after a prefix already in the output, so that ranges
// and path starts are checked away from position 0.
void RunTable(const char* name, ComponentFn fn, const Case* cases, size_t n) {
  for (size_t i = 0; i < n; ++i) {
    const Case& c = cases[i];
    RawCanonOutput<64> out;
    out.Append("pre", 3);
    ComponentRange range;
    const bool ok =
        fn(c.input.data(), ComponentRange(0, Len(c.input)), &out, &range);
    // Drops the three prefix bytes. substr throws if the buffer is shorter than 3, so a
    // canonicaliser that cut into the earlier output would not go unnoticed.
    const std::string text = Text(out).substr(3);
    EXPECT_EQ(text, c.expected) << name << " of \"" << c.input << "\"";
    EXPECT_EQ(ok, c.ok) << name << " of \"" << c.input << "\"";
  }
}

TEST(CanonSchemeTest, Cases) {
  // Position matters: the digit in "1a" fails and becomes %31, while the one in "a+b-c.d1" is
  // accepted. '%' fails as well but is copied rather than turned into %25. The ':' follows even a
  // failed scheme.
  const Case cases[] = {
      {"HtTp", "http:", true},       {"a+b-c.d1", "a+b-c.d1:", true},
      {"1a", "%31a:", false},        {"a b", "a%20b:", false},
      {"a%b", "a%b:", false},        {"\xC3\xA9x", "%C3%A9x:", false},
      {"\xFF", "%EF%BF%BD:", false},
  };
  RunTable("CanonScheme", &CanonScheme, cases,
           sizeof(cases) / sizeof(cases[0]));
}

TEST(CanonSchemeTest, EmptySchemeWritesColonWithEmptyRange) {
  RawCanonOutput<64> out;
  out.Append("ab", 2);
  ComponentRange range;
  EXPECT_FALSE(CanonScheme("", ComponentRange(), &out, &range));
  EXPECT_EQ(Text(out), "ab:");
  // The range starts after "ab" and has length 0, so the ':' at position 2 lies outside it.
  EXPECT_EQ(range, ComponentRange(2, 0));
}

bool CanonPathFn(const char* s, ComponentRange r, CanonOutputT<char>* o,
                 ComponentRange* out) {
  return CanonPath(s, r, o, out);
}

// Dot segments are recognised in any mix of '.' and %2E, and '\' separates segments like '/'. In
// "/a/b/../../../c" the first two ".." remove b and a, and the third finds only the leading slash
// and removes nothing, giving "/c". A final "." or ".." leaves a trailing slash, while names such
// as "..a" are ordinary text.
TEST(CanonPathTest, Cases) {
  // Decoding must not create a new escape. In "/%%30%30" the first '%' is stray and both %30
  // decode to '0'; copied plainly that would read "%00", so the stray '%' becomes %25 and the
  // result is "/%2500". In "/%%41" only one hexadecimal digit follows, so '%' stays. Unlike in a
  // query, the byte FF is escaped as it is, without replacement, and the path still succeeds.
  const Case cases[] = {
      {"/a/b/../../../c", "/c", true},
      {"/a/%2E%2E/b", "/b", true},
      {"/a/%2e%2E/b", "/b", true},
      {"/%7e/%2f", "/~/%2f", true},
      {"/%5C", "/%5C", true},
      {"/%41%7a", "/Az", true},
      {"/a b", "/a%20b", true},
      {"/%zz", "/%zz", true},
      {"/%", "/%", true},
      {"a", "/a", true},
      {"/a/.", "/a/", true},
      {"/a/./b", "/a/b", true},
      {"/a/b/..", "/a/", true},
      {"/..", "/", true},
      {"/../a", "/a", true},
      {"/a\\b", "/a/b", true},
      {"/a\\..\\b", "/b", true},
      {"/..a", "/..a", true},
      {"/.a", "/.a", true},
      {"/%2ex", "/.x", true},
      {"/a.b/c.", "/a.b/c.", true},
      {"/a/%2E.", "/", true},
      {"/a/.%2e/b", "/b", true},
      {"/\xC3\xA9", "/%C3%A9", true},
      {"/\xFF", "/%FF", true},
      {"/\"#<>?^`{|}", "/%22%23%3C%3E%3F%5E%60%7B%7C%7D", true},
      {"/!$&'()*+,:;=@[]", "/!$&'()*+,:;=@[]", true},
      {std::string("/a\0b", 4), "/a%00b", false},
      {"/%00", "/%00", false},
      {"/%%30%30", "/%2500", true},
      {"/%3%30", "/%2530", true},
      {"/%%41", "/%A", true},
      {"/%%41B", "/%25AB", true},
      {"/%%41\xC3\xA9", "/%A%C3%A9", true},
      {"/%2", "/%2", true},
  };
  RunTable("CanonPath", &CanonPathFn, cases, sizeof(cases) / sizeof(cases[0]));
}

TEST(CanonPathTest, AbsentAndEmptyPathsAreOneSlash) {
  for (ComponentRange r : {ComponentRange(), ComponentRange(0, 0)}) {
    RawCanonOutput<64> out;
    ComponentRange range;
    EXPECT_TRUE(CanonPath("", r, &out, &range));
    EXPECT_EQ(Text(out), "/");
    EXPECT_EQ(range, ComponentRange(0, 1));
  }
}

bool CanonFilePathFn(const char* s, ComponentRange r, CanonOutputT<char>* o,
                     ComponentRange* out) {
  return CanonFilePath(s, r, o, out);
}

TEST(CanonFilePathTest, Cases) {
  // A drive may follow no slash or several, may use '|' for ':', and comes out in upper case with
  // a slash after it. That slash is the floor for "..": in "/c:/a/../../b" the first removes a and
  // the second stops at "/C:/". Two letters, as in "/ab:/x", do not make a drive.
  const Case cases[] = {
      {"/C:/../x", "/C:/x", true},      {"C:", "/C:/", true},
      {"c|\\x", "/C:/x", true},         {"///C:", "/C:/", true},
      {"/c:/a/../../b", "/C:/b", true}, {"/x/../y", "/y", true},
      {"/ab:/x", "/ab:/x", true},       {"/C:%00", "/C:/%00", false},
  };
  RunTable("CanonFilePath", &CanonFilePathFn, cases,
           sizeof(cases) / sizeof(cases[0]));
}

TEST(CanonQueryTest, Cases) {
  const Case cases[] = {
      {"a b'c", "?a%20b%27c", true},
      {"\xFF", "?%EF%BF%BD", true},
      {"", "?", true},
      {"x=\"<>#\"", "?x=%22%3C%3E%23%22", true},
      {"\xC3\xA9&b c", "?%C3%A9&b%20c", true},
      {"\x7F\x01", "?%7F%01", true},
  };
  // CanonQuery returns nothing, so it does not fit ComponentFn and needs its own loop. Invalid
  // bytes therefore show only as an escaped U+FFFD in the text.
  for (const Case& c : cases) {
    RawCanonOutput<64> out;
    ComponentRange range;
    CanonQuery(c.input.data(), ComponentRange(0, Len(c.input)), &out, &range);
    EXPECT_EQ(Text(out), c.expected) << c.input;
    // The range leaves out the '?', so an empty query gives (1, 0), which differs from an absent
    // one.
    EXPECT_EQ(range, ComponentRange(1, out.length() - 1)) << c.input;
  }
  RawCanonOutput<64> out;
  // Starts with a leftover value, so the last check proves that CanonQuery resets the range
  // itself. The source "x" shows that the absent range decides, not the text.
  ComponentRange range(5, 5);
  CanonQuery("x", ComponentRange(), &out, &range);
  EXPECT_EQ(out.length(), 0);
  EXPECT_FALSE(range.present());
}

TEST(CanonFragmentTest, Cases) {
  // Spaces and 0x7F stay, a tab is escaped and a NUL is dropped. The encoded surrogate ED A0 80
  // gives three replacement characters, because each ill-formed read there consumes a single byte.
  const Case cases[] = {
      {std::string(" \t\0\xC3\xA9", 5), "# %09\xC3\xA9", true},
      {"\xFF", "#\xEF\xBF\xBD", true},
      {"a#b?c\x7F", "#a#b?c\x7F", true},
      {"\xED\xA0\x80", "#\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD", true},
  };
  for (const Case& c : cases) {
    RawCanonOutput<64> out;
    ComponentRange range;
    CanonFragment(c.input.data(), ComponentRange(0, Len(c.input)), &out,
                  &range);
    EXPECT_EQ(Text(out), c.expected) << c.input;
  }
}

TEST(CanonPortTest, Cases) {
  // The comparison with the default is by value, so "080" equals 80 and is left out. Port 0 is a
  // real port and is written. 65535 is the highest accepted value, and unreadable ports keep their
  // text, with the space in "1 2" escaped.
  struct PortCase {
    const char* port;
    int default_port;
    const char* expected;
    bool ok;
  } cases[] = {
      {"080", 80, "", true},         {"0", 80, ":0", true},
      {"65535", 80, ":65535", true}, {"65536", 80, ":65536", false},
      {"8a", 80, ":8a", false},      {"", 80, "", true},
      {"0081", -1, ":81", true},     {"-1", 80, ":-1", false},
      {"1 2", 80, ":1%202", false},
  };
  for (const PortCase& c : cases) {
    const std::string text = c.port;
    RawCanonOutput<64> out;
    ComponentRange range;
    EXPECT_EQ(CanonPort(text.data(), ComponentRange(0, Len(text)),
                        c.default_port, &out, &range),
              c.ok)
        << c.port;
    EXPECT_EQ(Text(out), c.expected) << c.port;
    // The range is present exactly when something was written, which includes ports that failed.
    EXPECT_EQ(range.present(), *c.expected != '\0') << c.port;
  }
}

TEST(CanonUserInfoTest, Cases) {
  // An empty password drops its ':', but a password without a username keeps it, giving ":p@".
  // Delimiters inside the values are escaped, so the ':' in "u:x" cannot be taken for the start of
  // the password.
  struct UserCase {
    const char* user;  // null: absent
    const char* pass;
    const char* expected;
  } cases[] = {
      {"a b", nullptr, "a%20b@"},
      {"u", "", "u@"},
      {"", "p", ":p@"},
      {nullptr, "p", ":p@"},
      {"", "", ""},
      {nullptr, nullptr, ""},
      {"u:x", "p@q", "u%3Ax:p%40q@"},
      {"\xC3\xA9", nullptr, "%C3%A9@"},
  };
  for (const UserCase& c : cases) {
    // A std::string cannot be built from a null pointer, so null becomes "" here and the ranges
    // below carry the difference between absent and empty. The strings must stay alive until the
    // call, which reads their data.
    const std::string user = c.user ? c.user : "";
    const std::string pass = c.pass ? c.pass : "";
    const ComponentRange ur =
        c.user ? ComponentRange(0, Len(user)) : ComponentRange();
    const ComponentRange pr =
        c.pass ? ComponentRange(0, Len(pass)) : ComponentRange();
    RawCanonOutput<64> out;
    ComponentRange out_user, out_pass;
    EXPECT_TRUE(CanonUserInfo(user.data(), ur, pass.data(), pr, &out, &out_user,
                              &out_pass));
    EXPECT_EQ(Text(out), c.expected);
  }
}

TEST(CanonUserInfoTest, PasswordWithoutUsernameHasEmptyUsername) {
  RawCanonOutput<64> out;
  ComponentRange user, pass;
  CanonUserInfo("", ComponentRange(), "p", ComponentRange(0, 1), &out, &user,
                &pass);
  // In ":p@" the absent username is reported as present but empty at position 0, and the password
  // starts after the ':'.
  EXPECT_EQ(user, ComponentRange(0, 0));
  EXPECT_EQ(pass, ComponentRange(1, 1));
}

TEST(CanonOpaqueComponentTest, Cases) {
  struct OpaqueCase {
    // Spaces and 0x7F pass unchanged here, while the control byte 01 is escaped. U+FDD0 is
    // well-formed UTF-8 but still fails as a noncharacter. An empty component keeps its separator.
    std::string input;
    char separator;
    std::string expected;
    bool ok;
  } cases[] = {
      {",a b", 0, ",a b", true},
      {"x\x01y", '?', "?x%01y", true},
      {"\xC3\xA9", '#', "#%C3%A9", true},
      {"\xFF", 0, "%EF%BF%BD", false},
      {"\xEF\xB7\x90", 0, "%EF%BF%BD", false},  // U+FDD0, a noncharacter
      {"a\x7F", 0, "a\x7F", true},
      {"", '?', "?", true},
  };
  for (const OpaqueCase& c : cases) {
    RawCanonOutput<64> out;
    ComponentRange range;
    EXPECT_EQ(
        CanonOpaqueComponent(c.input.data(), ComponentRange(0, Len(c.input)),
                             c.separator, &out, &range),
        c.ok)
        << c.input;
    EXPECT_EQ(Text(out), c.expected) << c.input;
  }
}

TEST(ReadUtf8CodePointTest, WellFormednessTable) {
  // The last index fixes where the next read resumes. For E0 80 80 the second byte cannot follow
  // E0, so only the lead is consumed and the index stays 0; F0 9F 98 is a good start cut short, so
  // all three bytes go and it ends at 2. Noncharacters are consumed whole. The literal before "A"
  // is split because the hexadecimal escape would otherwise swallow the letter.
  struct Utf8Case {
    std::string bytes;
    bool ok;
    uint32_t code_point;
    int32_t last_index;  // where the index is left
  } cases[] = {
      {"A", true, 'A', 0},
      {"\xC3\xA9", true, 0xE9, 1},
      {"\xE2\x82\xAC", true, 0x20AC, 2},
      {"\xF0\x9F\x98\x80", true, 0x1F600, 3},
      {"\xC0\x80", false, 0xFFFD, 0},          // overlong lead
      {"\xE0\x80\x80", false, 0xFFFD, 0},      // second byte below A0 after E0
      {"\xED\xA0\x80", false, 0xFFFD, 0},      // surrogate
      {"\xF4\x90\x80\x80", false, 0xFFFD, 0},  // above U+10FFFF
      {"\xF0\x9F\x98", false, 0xFFFD, 2},      // cut short: prefix consumed
      {"\xE2\x82"
       "A",
       false, 0xFFFD, 1},
      {"\x80", false, 0xFFFD, 0},
      {"\xF5\x80", false, 0xFFFD, 0},
      {"\xEF\xBF\xBE", false, 0xFFFD, 2},      // U+FFFE
      {"\xF0\x9F\xBF\xBF", false, 0xFFFD, 3},  // U+1FFFF
      {"\xEF\xB7\xAF", false, 0xFFFD, 2},      // U+FDEF
      {"\xEF\xB7\xB0", true, 0xFDF0, 2},
  };
  for (const Utf8Case& c : cases) {
    int32_t index = 0;
    // Starts at 0 so that U+FFFD can only come from the function.
    uint32_t cp = 0;
    EXPECT_EQ(ReadUtf8CodePoint(c.bytes.data(), &index, Len(c.bytes), &cp),
              c.ok)
        << testing::PrintToString(c.bytes);
    EXPECT_EQ(cp, c.code_point) << testing::PrintToString(c.bytes);
    EXPECT_EQ(index, c.last_index) << testing::PrintToString(c.bytes);
  }
}

TEST(ReadUtf16CodePointTest, Surrogates) {
  struct Utf16Case {
    std::u16string units;
    bool ok;
    uint32_t code_point;
    int32_t last_index;
  } cases[] = {
      {u"\u00E9", true, 0xE9, 0},
      {u"\U0001F600", true, 0x1F600, 1},
      {std::u16string(1, u'\xD83D'), false, 0xFFFD, 0},
      {std::u16string{u'\xD83D', u'a'}, false, 0xFFFD, 0},
      {std::u16string(1, u'\xDE00'), false, 0xFFFD, 0},
      {u"\uFFFF", false, 0xFFFD, 0},
  };
  for (const Utf16Case& c : cases) {
    int32_t index = 0;
    uint32_t cp = 0;
    EXPECT_EQ(ReadUtf16CodePoint(c.units.data(), &index,
                                 static_cast<int32_t>(c.units.size()), &cp),
              c.ok);
    EXPECT_EQ(cp, c.code_point);
    EXPECT_EQ(index, c.last_index);
  }
}

TEST(AppendCodePointTest, Encodings) {
  RawCanonOutput<64> out;
  AppendCodePointPercentEncoded(0xE9, &out);
  AppendCodePointPercentEncoded(0xFFFD, &out);
  // Lies just above U+10FFFF and adds nothing, so the expected text holds only the first two
  // characters.
  AppendCodePointPercentEncoded(0x110000, &out);
  EXPECT_EQ(Text(out), "%C3%A9%EF%BF%BD");

  RawCanonOutputW<1024> wide;
  AppendCodePointUtf16(0x41, &wide);
  // Takes two units: 0x1F600 less 0x10000 is 0xF600, whose upper ten bits 0x3D give D83D and lower
  // ten bits 0x200 give DE00.
  AppendCodePointUtf16(0x1F600, &wide);
  // Stops the test on a wrong length, since the reads below need three units.
  ASSERT_EQ(wide.length(), 3);
  EXPECT_EQ(wide.at(0), u'A');
  EXPECT_EQ(wide.at(1), u'\xD83D');
  EXPECT_EQ(wide.at(2), u'\xDE00');
}

TEST(ConvertUtf8ToUtf16Test, InvalidCharactersBecomeReplacement) {
  RawCanonOutputW<1024> wide;
  // The result is false, yet conversion goes on past the bad byte and still writes the 'b'.
  EXPECT_FALSE(
      ConvertUtf8ToUtf16("a\xFF"
                         "b",
                         3, &wide));
  EXPECT_EQ(std::u16string(wide.data(), static_cast<size_t>(wide.length())),
            u"a\uFFFDb");
  RawCanonOutputW<1024> ok;
  EXPECT_TRUE(ConvertUtf8ToUtf16("\xC3\xA9\xF0\x9F\x98\x80", 6, &ok));
  EXPECT_EQ(std::u16string(ok.data(), static_cast<size_t>(ok.length())),
            u"\u00E9\U0001F600");
}

TEST(AppendEscapedInvalidTextTest, EightAndSixteenBit) {
  RawCanonOutput<64> out;
  // '%' is copied, not escaped, so escapes already in the text stay readable.
  AppendEscapedInvalidText(" a%\x7F\xC3\xA9\xFF", 7, &out);
  EXPECT_EQ(Text(out), "%20a%%7F%C3%A9%EF%BF%BD");
  RawCanonOutput<64> wide_out;
  // The surrogate is appended as a separate unit at the very end, where nothing can pair with it.
  const std::u16string wide = std::u16string(u"a \u00E9") + u'\xD800';
  AppendEscapedInvalidText(wide.data(), static_cast<int32_t>(wide.size()),
                           &wide_out);
  EXPECT_EQ(Text(wide_out), "a%20%C3%A9%EF%BF%BD");
}

TEST(CharClassTest, Members) {
  EXPECT_TRUE(IsCharOfClass('!', kQueryChar));
  EXPECT_FALSE(IsCharOfClass('\'', kQueryChar));
  EXPECT_FALSE(IsCharOfClass(' ', kQueryChar));
  EXPECT_FALSE(IsCharOfClass(0x7F, kQueryChar));
  EXPECT_TRUE(IsCharOfClass('~', kUserInfoChar));
  // ':' and '@' delimit user info, so they are outside the class and get escaped.
  EXPECT_FALSE(IsCharOfClass(':', kUserInfoChar));
  EXPECT_FALSE(IsCharOfClass('@', kUserInfoChar));
  EXPECT_TRUE(IsCharOfClass('X', kIPv4Char));
  EXPECT_FALSE(IsCharOfClass('g', kIPv4Char));
  EXPECT_TRUE(IsCharOfClass('F', kHexChar));
  EXPECT_FALSE(IsCharOfClass('x', kHexChar));
  EXPECT_TRUE(IsCharOfClass('7', kOctalChar));
  EXPECT_FALSE(IsCharOfClass('8', kOctalChar));
  // Several classes can be asked for in one mask; a byte from 0x80 up has none of the bits.
  EXPECT_FALSE(IsCharOfClass(0xE9, kQueryChar | kUserInfoChar | kIPv4Char));
}

}  // namespace
}  // namespace url
