#include "url/host_canon.h"

#include <string>

#include "gtest/gtest.h"

namespace url {
namespace {

int32_t Len(const std::string& s) { return static_cast<int32_t>(s.size()); }

struct HostCase {
  std::string input;
  std::string expected;
  HostKind kind;
};

void ExpectHosts(const HostCase* cases, size_t n) {
  for (size_t i = 0; i < n; ++i) {
    const HostCase& c = cases[i];
    RawCanonOutput<64> out;
    out.Append("//", 2);
    HostCanonResult result;
    CanonHostInfo(c.input.data(), ComponentRange(0, Len(c.input)), &out,
                  &result);
    const std::string text(out.data() + 2,
                           static_cast<size_t>(out.length() - 2));
    EXPECT_EQ(text, c.expected) << testing::PrintToString(c.input);
    EXPECT_EQ(result.kind, c.kind) << testing::PrintToString(c.input);
    EXPECT_EQ(result.host, ComponentRange(2, out.length() - 2))
        << testing::PrintToString(c.input);

    ComponentRange range;
    RawCanonOutput<64> again;
    EXPECT_EQ(CanonHost(c.input.data(), ComponentRange(0, Len(c.input)), &again,
                        &range),
              c.kind != kHostInvalid);
  }
}

TEST(CanonHostTest, Names) {
  const HostCase cases[] = {
      {"Host", "host", kHostName},
      {"Ex%41mple", "example", kHostName},
      {"a b", "a%20b", kHostName},
      {"a%2Eb", "a.b", kHostName},
      {"a!\"$&'()*,<=>@`{|}",
       "a%21%22%24%26%27%28%29%2A%2C%3C%3D%3E%40%60%7B%7C%7D", kHostName},
      {"a+b-c_d", "a+b-c_d", kHostName},
      {"%zz", "%25zz", kHostInvalid},
      {"a%25b", "a%25b", kHostInvalid},
      {"a/b", "a%2Fb", kHostInvalid},
      {"a;b", "a%3Bb", kHostInvalid},
      {"a~b", "a%7Eb", kHostInvalid},
      {"a%", "a%25", kHostInvalid},
      {"a:b", "a:b", kHostInvalid},
      {"[a", "[a", kHostInvalid},
      {"\xFF", "%EF%BF%BD", kHostInvalid},
      {"a\xC3", "a%EF%BF%BD", kHostInvalid},
      {"%ff", "%EF%BF%BD", kHostInvalid},
      {"B\xC3\xBC"
       "cher.example",
       "xn--bcher-kva.example", kHostName},
      {"b%C3%BC"
       "cher",
       "xn--bcher-kva", kHostName},
      {"fa\xC3\x9F.de", "fass.de", kHostName},
      {"\xEF\xBC\x91\xEF\xBC\x92\xEF\xBC\x97.0.0.1", "127.0.0.1", kHostIPv4},
      {"a\xC2\xAD"
       "b",
       "ab", kHostName},  // a soft hyphen maps to nothing
  };
  ExpectHosts(cases, sizeof(cases) / sizeof(cases[0]));
}

TEST(CanonHostTest, InvalidHostWithEscapesAndNonAsciiStaysAscii) {
  // The table pass fails on "%zz"; the non-ASCII bytes must not be written
  // raw into the URL text.
  const HostCase cases[] = {
      {"\xC3\xBC%zz", "%C3%BC%zz", kHostInvalid},
      {"%C3%BC/", "%C3%BC/", kHostInvalid},
  };
  ExpectHosts(cases, sizeof(cases) / sizeof(cases[0]));
}

TEST(CanonHostTest, IdnFailuresAreEscaped) {
  const HostCase cases[] = {
      {"0\xD7\x90", "0%D7%90", kHostInvalid},  // bidi: digit then Hebrew
      {"a\xEF\xBF\xBD"
       "b",
       "a%EF%BF%BDb", kHostInvalid},  // U+FFFD disallowed
  };
  ExpectHosts(cases, sizeof(cases) / sizeof(cases[0]));
}

TEST(CanonHostTest, AbsentOrEmptyHostWritesNothing) {
  for (ComponentRange r : {ComponentRange(), ComponentRange(0, 0)}) {
    RawCanonOutput<64> out;
    ComponentRange range(3, 3);
    EXPECT_TRUE(CanonHost("x", r, &out, &range));
    EXPECT_EQ(out.length(), 0);
    EXPECT_FALSE(range.present());
  }
}

TEST(CanonHostTest, IPv4) {
  const HostCase cases[] = {
      {"127.0.0.1", "127.0.0.1", kHostIPv4},
      {"127.1", "127.0.0.1", kHostIPv4},
      {"0x7F.1", "127.0.0.1", kHostIPv4},
      {"0X7f.1", "127.0.0.1", kHostIPv4},
      {"0177.0.0.1", "127.0.0.1", kHostIPv4},
      {"127.0.0.1.", "127.0.0.1", kHostIPv4},
      {"16777217", "1.0.0.1", kHostIPv4},
      {"4294967295", "255.255.255.255", kHostIPv4},
      {"0x", "0.0.0.0", kHostIPv4},
      {"00000000000000000000001", "0.0.0.1", kHostIPv4},
      {"1.2.3", "1.2.0.3", kHostIPv4},
      {"%31%32%37.1", "127.0.0.1", kHostIPv4},
      {"1.2.3.256", "1.2.3.256", kHostInvalid},
      {"256.1.1.1", "256.1.1.1", kHostInvalid},
      {"1.2.65536", "1.2.65536", kHostInvalid},
      {"1.2.0x10000", "1.2.0x10000", kHostInvalid},
      {"4294967296", "4294967296", kHostInvalid},
      {"0x100000000.08", "0x100000000.08", kHostName},
      {"1.2.3.4.5", "1.2.3.4.5", kHostName},
      {"1..2", "1..2", kHostName},
      {"08", "08", kHostName},
      {".1", ".1", kHostName},
      {"1.2.3.4..", "1.2.3.4..", kHostName},
      {"0xg", "0xg", kHostName},
      {"1e", "1e", kHostName},
  };
  ExpectHosts(cases, sizeof(cases) / sizeof(cases[0]));
}

TEST(CanonHostTest, IPv6) {
  const HostCase cases[] = {
      {"[::1]", "[::1]", kHostIPv6},
      {"[0:0:0:0:0:0:0:1]", "[::1]", kHostIPv6},
      {"[1:0:0:2:0:0:0:3]", "[1:0:0:2::3]", kHostIPv6},
      {"[1:0:0:2:0:0:3:4]", "[1::2:0:0:3:4]", kHostIPv6},
      {"[1:2:3:4:5:6:7:0]", "[1:2:3:4:5:6:7:0]", kHostIPv6},
      {"[1:0:2:3:4:5:6:7]", "[1:0:2:3:4:5:6:7]", kHostIPv6},
      {"[::ffff:1.2.3.4]", "[::ffff:102:304]", kHostIPv6},
      {"[::1.2]", "[::100:2]", kHostIPv6},
      {"[ABCD::]", "[abcd::]", kHostIPv6},
      {"[1::]", "[1::]", kHostIPv6},
      {"[::]", "[::]", kHostIPv6},
      {"[0001:02:003::]", "[1:2:3::]", kHostIPv6},
      {"[1:2:3:4:5:6:1.2.3.4]", "[1:2:3:4:5:6:102:304]", kHostIPv6},
      {"[1::2::3]", "[1::2::3]", kHostInvalid},
      {"[12345::]", "[12345::]", kHostInvalid},
      {"[1:2:3:4:5:6:7:8:9]", "[1:2:3:4:5:6:7:8:9]", kHostInvalid},
      {"[1:2:3:4:5:6:7]", "[1:2:3:4:5:6:7]", kHostInvalid},
      {"[1:]", "[1:]", kHostInvalid},
      {"[:1]", "[:1]", kHostInvalid},
      {"[]", "[]", kHostInvalid},
      {"[1:2:3:4:5:6:7::]", "[1:2:3:4:5:6:7:0]", kHostIPv6},
      {"[::1.2.3.256]", "[::1.2.3.256]", kHostInvalid},
      {"[::g]", "[::g]", kHostInvalid},
  };
  ExpectHosts(cases, sizeof(cases) / sizeof(cases[0]));
}

TEST(ReadIPv4AddressTest, Bytes) {
  unsigned char a[4] = {};
  EXPECT_EQ(ReadIPv4Address("0x7F.1", ComponentRange(0, 6), a), kHostIPv4);
  EXPECT_EQ(a[0], 127);
  EXPECT_EQ(a[3], 1);
  EXPECT_EQ(ReadIPv4Address("x", ComponentRange(0, 0), a), kHostName);
}

TEST(WriteIPv6AddressTest, FirstOfEqualZeroRunsWins) {
  const unsigned char address[16] = {0, 1, 0, 0, 0, 0, 0, 2,
                                     0, 0, 0, 0, 0, 3, 0, 4};
  RawCanonOutput<64> out;
  WriteIPv6Address(address, &out);
  EXPECT_EQ(std::string(out.data(), static_cast<size_t>(out.length())),
            "1::2:0:0:3:4");
}

TEST(CanonSimpleHostTest, SixteenBitUnitsAboveAsciiAreNoted) {
  const std::u16string host = u"a\u0100%41";
  RawCanonOutput<64> out;
  bool non_ascii = false;
  EXPECT_TRUE(CanonSimpleHost(host.data(), static_cast<int32_t>(host.size()),
                              &out, &non_ascii));
  EXPECT_TRUE(non_ascii);
  EXPECT_EQ(std::string(out.data(), static_cast<size_t>(out.length())),
            std::string("a\x00"
                        "a",
                        3));
}

}  // namespace
}  // namespace url
