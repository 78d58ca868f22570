/*
 * Checks the URL value from the outside: what the getters report for canonicalised input, what the
 * setters leave behind, and that copies are independent. The larger tests walk a table of cases
 * and stream the input into each failure message, so a failing row can be told from its
 * neighbours. Invalid URLs are covered as closely as valid ones, since their text and ports are
 * part of the contract too.
 */
#include "tessel/net/url.h"

#include <sys/mman.h>

#include <sstream>
#include <string>

#include "gtest/gtest.h"

namespace tessel {
namespace net {
namespace {

// Expected getter results for one input. The component strings are empty both for an absent
// component and for a present but empty one, as the getters do not tell these apart.
struct GetterCase {
  std::string input;
  bool valid;
  std::string text, scheme, host, path, query, fragment;
  int port;
};

TEST(UrlTest, Getters) {
  const GetterCase cases[] = {
      {"HTTPS://Some-Host:443/a/./b/../c?x#y", true,
       "https://some-host/a/c?x#y", "https", "some-host", "/a/c", "x", "y",
       443},
      {"http://host:8080", true, "http://host:8080/", "http", "host", "/", "",
       "", 8080},
      {"foo", false, "", "", "", "", "", "", -1},
      {"data:,a", true, "data:,a", "data", "", ",a", "", "", -1},
      {"http://[::1]:99999/", false, "http://[::1]:99999/", "http", "[::1]",
       "/", "", "", -2},
      {"http://h/?#", true, "http://h/?#", "http", "h", "/", "", "", 80},
      {"wss://h/", true, "wss://h/", "wss", "h", "/", "", "", 443},
      {"quic-transport://h/", true, "quic-transport://h/", "quic-transport",
       "h", "/", "", "", -1},
      {"ftp://h:0021/", true, "ftp://h/", "ftp", "h", "/", "", "", 21},
      {"http://h:00/", true, "http://h:0/", "http", "h", "/", "", "", 0},
      {"file:///C:/x", true, "file:///C:/x", "file", "", "/C:/x", "", "", -1},
      {"http:", false, "http:", "http", "", "", "", "", 80},
  };
  for (const GetterCase& c : cases) {
    const Url url(c.input);
    EXPECT_EQ(url.IsValid(), c.valid) << c.input;
    EXPECT_EQ(url.GetText(), c.text) << c.input;
    EXPECT_EQ(url.GetScheme(), c.scheme) << c.input;
    EXPECT_EQ(url.GetHost(), c.host) << c.input;
    EXPECT_EQ(url.GetPath(), c.path) << c.input;
    EXPECT_EQ(url.GetQuery(), c.query) << c.input;
    EXPECT_EQ(url.GetFragment(), c.fragment) << c.input;
    EXPECT_EQ(url.GetEffectivePort(), c.port) << c.input;
  }
}

// The rows sit on both sides of the limits: 65535 is accepted, 65536 and negative numbers are not.
// A rejected port stays visible in the text, while its effective port reads -2. Setting 80 on an
// http URL removes the port altogether.
TEST(UrlTest, SetPort) {
  struct Case {
    const char* base;
    // The lowest int is written as -2147483647 - 1 in the table because 2147483648 does not fit an
    // int, so negating it would give a wider type.
    int port;
    bool valid;
    const char* text;
    int effective;
  } cases[] = {
      {"http://host:8080/x", 80, true, "http://host/x", 80},
      {"http://host:8080/x", -1, false, "http://host:-1/x", -2},
      {"http://host/x", 8080, true, "http://host:8080/x", 8080},
      {"http://host/x", 65535, true, "http://host:65535/x", 65535},
      {"http://host/x", 65536, false, "http://host:65536/x", -2},
      {"https://host/x", 0, true, "https://host:0/x", 0},
      {"http://host/x", -2147483647 - 1, false, "http://host:-2147483648/x",
       -2},
      {"foo", 80, false, "", -1},
  };
  for (const Case& c : cases) {
    Url url(c.base);
    url.SetPort(c.port);
    EXPECT_EQ(url.IsValid(), c.valid) << c.base << " " << c.port;
    EXPECT_EQ(url.GetText(), c.text) << c.base << " " << c.port;
    EXPECT_EQ(url.GetEffectivePort(), c.effective) << c.base << " " << c.port;
  }
}

TEST(UrlTest, SetHost) {
  struct Case {
    const char* base;
    // A std::string rather than a pointer, so that the last row can carry an embedded NUL; a C
    // string would end after "a". The non-ASCII host is split into two literals because the "c"
    // that follows would otherwise be read as part of the hex escape.
    std::string host;
    bool valid;
    const char* text;
    const char* new_host;
  } cases[] = {
      {"https://host/x", "", false, "https:/x", ""},
      {"https://host/x", "Other-Host", true, "https://other-host/x",
       "other-host"},
      {"https://host:444/x?q#f",
       "b\xC3\xBC"
       "cher",
       true, "https://xn--bcher-kva:444/x?q#f", "xn--bcher-kva"},
      {"http://h/", "0x7F.1", true, "http://127.0.0.1/", "127.0.0.1"},
      {"http://h/", "a b", true, "http://a%20b/", "a%20b"},
      {"http://h/", std::string("a\0b", 3), false, "http://a%00b/", "a%00b"},
  };
  for (const Case& c : cases) {
    Url url(c.base);
    url.SetHost(c.host);
    EXPECT_EQ(url.IsValid(), c.valid) << c.base;
    EXPECT_EQ(url.GetText(), c.text) << c.base;
    EXPECT_EQ(url.GetHost(), c.new_host) << c.base;
  }
}

TEST(UrlTest, ReplacingInInvalidUrlLeavesEmptyUrl) {
  Url url("http://host:8080/x");
  url.SetPort(-1);
  ASSERT_FALSE(url.IsValid());
  url.SetHost("other");
  EXPECT_FALSE(url.IsValid());
  EXPECT_EQ(url.GetText(), "");
  EXPECT_EQ(url.GetScheme(), "");
  EXPECT_EQ(url.GetHost(), "");
  EXPECT_EQ(url.GetPath(), "");
  EXPECT_EQ(url.GetEffectivePort(), -1);
}

TEST(UrlTest, CopiesShareNothing) {
  Url first("http://a/p");
  Url copy(first);
  copy.SetHost("b");
  EXPECT_EQ(first.GetText(), "http://a/p");
  EXPECT_EQ(copy.GetText(), "http://b/p");

  // Assignment over an invalid URL has to replace the validity as well as the text, and later
  // changes to the source must not show through.
  Url assigned("foo");
  assigned = copy;
  copy.SetPort(81);
  EXPECT_EQ(assigned.GetText(), "http://b/p");
  EXPECT_TRUE(assigned.IsValid());

  // A filesystem URL carries a nested set of ranges behind a pointer. Differing pointers show that
  // the copy owns its own set instead of sharing the source's.
  const Url fs("filesystem:http://h/temporary/x");
  const Url fs_copy(fs);
  ASSERT_NE(fs_copy.canon().ranges().inner_ranges(), nullptr);
  EXPECT_NE(fs_copy.canon().ranges().inner_ranges(),
            fs.canon().ranges().inner_ranges());
}

TEST(UrlTest, StreamWritesTheText) {
  std::ostringstream os;
  os << Url("HTTP://H/a b") << "|" << Url("http://h:-5/");
  EXPECT_EQ(os.str(), "http://h/a%20b|http://h:-5/");
}

TEST(UrlTest, PortNumberToText) {
  EXPECT_EQ(PortNumberToText(0), "0");
  EXPECT_EQ(PortNumberToText(65536), "65536");
  EXPECT_EQ(PortNumberToText(-1), "-1");
  EXPECT_EQ(PortNumberToText(1234567), "1234567");
}

TEST(UrlTest, InputBeyondTheLimitIsNotCanonicalised) {
  // An untouched anonymous mapping: its pages are never read, because the
  // length alone refuses the text.
  const size_t size = size_t{1} << 30;
  void* p = mmap(nullptr, size, PROT_READ,
                 MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
  ASSERT_NE(p, MAP_FAILED);
  // The length is 2^30 - 7 = 1073741817, which still fits an int32_t, so the refusal comes from
  // the library's limit and not from a wrapped length.
  const absl::string_view huge(static_cast<const char*>(p), size - 7);
  const Url url(huge);
  EXPECT_FALSE(url.IsValid());
  EXPECT_EQ(url.GetText(), "");
  EXPECT_EQ(url.GetEffectivePort(), -1);
  munmap(p, size);
}

}  // namespace
}  // namespace net
}  // namespace tessel
