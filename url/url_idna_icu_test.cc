/*
 * Checks the ASCII conversion of hosts against the real ICU data, through one helper that converts
 * into a large buffer and returns a string. A table covers mappings and rejections, a second test
 * forces the buffer to grow, and the last checks that the instance is shared.
 */
#include "url/url_idna_icu.h"

#include <string>

#include "gtest/gtest.h"

namespace url {
namespace {

std::u16string ToAscii(const std::u16string& host, bool* ok) {
  RawCanonOutputW<1024> out;
  *ok = HostIdnToAscii(host.data(), static_cast<int32_t>(host.size()), &out);
  return std::u16string(out.data(), static_cast<size_t>(out.length()));
}

TEST(HostIdnToAsciiTest, Conversions) {
  struct Case {
    const char* name;
    std::u16string host;
    bool ok;
    std::u16string ascii;  // checked when ok
  } cases[] = {
      {"transitional sharp s", u"fa\u00DF.de", true, u"fass.de"},
      {"punycode label", u"b\u00FCcher.example", true,
       u"xn--bcher-kva.example"},
      {"upper case folds", u"B\u00DCCHER", true, u"xn--bcher-kva"},
      {"fullwidth digits map to ASCII",
       u"\uFF11\uFF12\uFF17.\uFF10.\uFF10.\uFF11", true, u"127.0.0.1"},
      {"plain ascii", u"example.com", true, u"example.com"},
      {"disallowed character", u"a\uFFFDb", false, u""},
      {"bidi failure: RTL label starting with a digit", u"0\u05D0", false, u""},
      {"bidi failure: RTL and LTR mixed in a label", u"\u05D0a", false, u""},
      {"label longer than 63", std::u16string(64, u'a') + u"\u00E9", false,
       u""},
  };
  // The text is compared only for accepted hosts, since a rejected one leaves no defined result in
  // the buffer. The ok flag is checked for both.
  for (const Case& c : cases) {
    bool ok = false;
    const std::u16string ascii = ToAscii(c.host, &ok);
    EXPECT_EQ(ok, c.ok) << c.name;
    if (c.ok) {
      EXPECT_EQ(ascii, c.ascii) << c.name;
    }
  }
}

TEST(HostIdnToAsciiTest, SmallOutputIsResizedAndConversionRepeated) {
  const std::u16string host = u"\u00E9\u00E9\u00E9\u00E9.example.org";
  bool ok = false;
  const std::u16string expected = ToAscii(host, &ok);
  ASSERT_TRUE(ok);
  // The expected text is "xn--9caaaa.example.org", 22 characters. This guard keeps the host long
  // enough that a buffer of 4 cannot hold it, so the resize path really runs.
  ASSERT_GT(expected.size(), 8u);

  RawCanonOutputT<wchar_t, 4> small;
  ASSERT_TRUE(
      HostIdnToAscii(host.data(), static_cast<int32_t>(host.size()), &small));
  EXPECT_EQ(std::u16string(small.data(), static_cast<size_t>(small.length())),
            expected);
  // The length must describe text that lies inside the grown buffer.
  EXPECT_GE(small.capacity(), small.length());
}

TEST(HostIdnToAsciiTest, OneInstanceForTheProcess) {
  EXPECT_NE(OpenUts46(), nullptr);
  EXPECT_EQ(OpenUts46(), OpenUts46());
}

}  // namespace
}  // namespace url
