/*
 * Checks canonicalisation and replacement mostly through tables of rows, each run into a string
 * and compared by text and result, with the ranges rendered by RangesText where a row gives them.
 * Invalid rows state their text too, because writing goes on after a component fails. Replacement
 * rows canonicalise their base first, so that the ranges passed in fit the text. Single tests then
 * cover refused arguments, a buffer that cannot grow and texts larger than the stack buffers.
 */
#include "url/url_canonicalize.h"

#include <string>

#include "gtest/gtest.h"
#include "url/testing/ranges_text.h"

namespace url {
namespace {

int32_t Len(const std::string& s) { return static_cast<int32_t>(s.size()); }

// `ranges` are positions in `text`, not in the input.
struct Result {
  bool valid;
  std::string text;
  UrlRanges ranges;
};

Result Canon(const std::string& input) {
  Result r;
  std::string out_text;
  StdStringCanonOutput out(&out_text);
  r.valid = CanonicalizeUrl(input.data(), Len(input), true, &out, &r.ranges);
  // Has to come before out_text is copied, as it ends the output's writing to that string.
  out.Finish();
  r.text = out_text;
  return r;
}

using testing_support::RangesText;

struct Case {
  std::string input;
  bool valid;
  std::string text;
  std::string ranges;  // empty: not checked
};

// The checks do not stop the loop, so one run reports every failing row. Each is named by its
// input, printed with control bytes escaped.
void ExpectRows(const Case* cases, size_t n) {
  for (size_t i = 0; i < n; ++i) {
    const Case& c = cases[i];
    const Result r = Canon(c.input);
    EXPECT_EQ(r.text, c.text) << testing::PrintToString(c.input);
    EXPECT_EQ(r.valid, c.valid) << testing::PrintToString(c.input);
    if (!c.ranges.empty()) {
      EXPECT_EQ(RangesText(r.text, r.ranges), c.ranges)
          << testing::PrintToString(c.input);
    }
  }
}

// The first row combines several rules: scheme and host go to lower case but the user name does
// not, port 080 is the default 80 and goes, "%7E" is decoded to '~', "./bar/../" disappears, and a
// space is escaped in the query but kept in the fragment.
TEST(CanonicalizeUrlTest, StandardUrls) {
  const Case cases[] = {
      {"HTTP://User@Host:080/%7Efoo/./bar/../baz?q r#f g", true,
       "http://User@host/~foo/baz?q%20r#f g",
       "scheme=http user=User host=host path=/~foo/baz query=q%20r frag=f g"},
      {"http:host/p", true, "http://host/p", "scheme=http host=host path=/p"},
      {"http:", false, "http:", "scheme=http"},
      {"http://", false, "http:", "scheme=http"},
      {"http://u@:80/", false, "http://u@/", "scheme=http user=u path=/"},
      {"http://host:8080", true, "http://host:8080/",
       "scheme=http host=host port=8080 path=/"},
      {"https://h:0443/", true, "https://h/", "scheme=https host=h path=/"},
      {"ftp://h:21/", true, "ftp://h/", ""},
      {"ws://h:443/", true, "ws://h:443/", ""},
      {"http://h:65536/", false, "http://h:65536/",
       "scheme=http host=h port=65536 path=/"},
      {"http://[::1]:99999/", false, "http://[::1]:99999/", ""},
      {"http://a/b\\c", true, "http://a/b/c", ""},
      {"http://h?q", true, "http://h/?q", "scheme=http host=h path=/ query=q"},
      {"http://h#f", true, "http://h/#f", ""},
      {"http://h/%00", false, "http://h/%00", ""},
      {"http://%zz/", false, "http://%25zz/", ""},
      {"http://u:p@h/", true, "http://u:p@h/",
       "scheme=http user=u pass=p host=h path=/"},
      {"http://u:@h/", true, "http://u@h/", "scheme=http user=u host=h path=/"},
      {"  http://h/  ", true, "http://h/", ""},
      {"HTTP-SO://h:80/", true, "http-so://h/", ""},
      {"quic-transport://h:4433/p", true, "quic-transport://h:4433/p", ""},
      {"http://1.2.3.4:80/", true, "http://1.2.3.4/",
       "scheme=http host=1.2.3.4 path=/"},
      {"http://h/\xC3\xA9?\xC3\xA9#\xC3\xA9", true,
       "http://h/%C3%A9?%C3%A9#\xC3\xA9", ""},
  };
  ExpectRows(cases, sizeof(cases) / sizeof(cases[0]));
}

TEST(CanonicalizeUrlTest, FileUrlsAndWindowsPaths) {
  // The row with "/a/../../b" has one ".." more than there are segments to remove; the path stops
  // at the root and gives "/b".
  const Case cases[] = {
      {"file:C:/x", true, "file:///C:/x", "scheme=file path=/C:/x"},
      {"C|\\x", true, "file:///C:/x", ""},
      {"FILE://Server/x", true, "file://server/x",
       "scheme=file host=server path=/x"},
      {"C:\\dir\\f", true, "file:///C:/dir/f", ""},
      {"\\\\server\\share", true, "file://server/share", ""},
      {"//server/share", true, "file://server/share", ""},
      {"a:b", true, "file:///A:/b", "scheme=file path=/A:/b"},
      {"file:///C:/x", true, "file:///C:/x", ""},
      {"file://server/C:/x", true, "file:///C:/x", ""},
      // "h:" after the slashes is a drive letter, not a host and port.
      {"file://h:99/x", true, "file:///H:/99/x", "scheme=file path=/H:/99/x"},
      {"file:", true, "file:///", "scheme=file path=/"},
      {"file:///a/../../b?q#f", true, "file:///b?q#f", ""},
      {"file://%zz/x", false, "file://%25zz/x", ""},
      {"file:///a%00", false, "file:///a%00", ""},
  };
  ExpectRows(cases, sizeof(cases) / sizeof(cases[0]));
}

// "foo" has no ':' and writes nothing, while ":x" has an empty scheme and is written but invalid.
// A digit cannot begin a scheme, so "1a:x" has its first byte escaped as "%31".
TEST(CanonicalizeUrlTest, OtherKinds) {
  // The literal with \x01 is split because the following 'b' is a hex digit and would join the
  // escape. In the middle of an opaque path that byte is escaped; at the end it is trimmed, as
  // Canon passes true for trim_end.
  const Case cases[] = {
      {"mailto:A b?x y", true, "mailto:A%20b?x%20y",
       "scheme=mailto path=A%20b query=x%20y"},
      {"MAILTO:a@b#c", true, "mailto:a@b#c", "scheme=mailto path=a@b#c"},
      {"mailto:\xFF", false, "mailto:%EF%BF%BD", ""},
      {"mailto:a<b>{c}", true, "mailto:a%3Cb%3E%7Bc%7D", ""},
      {"data:text/plain,a b", true, "data:text/plain,a b", ""},
      {"foo", false, "", ""},
      {" foo:bar ", true, "foo:bar", "scheme=foo path=bar"},
      {"Foo:a?b#c", true, "foo:a?b#c", "scheme=foo path=a query=b frag=c"},
      {":x", false, ":x", "scheme= path=x"},
      {"1a:x", false, "%31a:x", ""},
      {"foo:a\x01"
       "b",
       true, "foo:a%01b", ""},
      {"foo:a\x01", true, "foo:a", ""},
      {"foo:\xFF", false, "foo:%EF%BF%BD", ""},
      {"filesystem:http://h/temporary/x", true,
       "filesystem:http://h/temporary/x", "scheme=filesystem path=/x"},
      {"filesystem:HTTP://H/temporary/x?q#f", true,
       "filesystem:http://h/temporary/x?q#f",
       "scheme=filesystem path=/x query=q frag=f"},
      {"filesystem:http://h/", false, "filesystem:http://h//", ""},
      {"filesystem:file:///temporary/x", true, "filesystem:file:///temporary/x",
       ""},
      {"filesystem:mailto:a/b", false, "filesystem:", ""},
      {"filesystem:", false, "filesystem:", ""},
  };
  ExpectRows(cases, sizeof(cases) / sizeof(cases[0]));
}

// The inner scheme begins at 11, behind "filesystem:", so rendering the inner ranges against the
// whole text works only if they are positions in the output.
TEST(CanonicalizeUrlTest, FileSystemInnerRangesIndexTheOutput) {
  const Result r = Canon("filesystem:http://h/temporary/x");
  // An ASSERT, because the next check dereferences the pointer.
  ASSERT_NE(r.ranges.inner_ranges(), nullptr);
  EXPECT_EQ(RangesText(r.text, *r.ranges.inner_ranges()),
            "scheme=http host=h path=/temporary");
  EXPECT_EQ(Canon("filesystem:http://h/").ranges.inner_ranges(), nullptr);
}

TEST(CanonicalizeUrlTest, FullUrlRows) {
  // The data row shows that not every URL loses its tabs: there the tab is kept and escaped as
  // "%09".
  const Case cases[] = {
      // Tabs and line breaks go before anything is split, so a tab inside
      // what looks like the fragment marker does not hide it.
      {"http://h/a\t#f", true, "http://h/a#f",
       "scheme=http host=h path=/a frag=f"},
      {"http://h/a?q\n#f\t", true, "http://h/a?q#f",
       "scheme=http host=h path=/a query=q frag=f"},
      {"ht\ttp://h/", true, "http://h/", ""},
      {"data:a\tb", true, "data:a%09b", ""},
      {"http://[::1.2]/", true, "http://[::100:2]/",
       "scheme=http host=[::100:2] path=/"},
      {"http://0x7F.1/", true, "http://127.0.0.1/", ""},
      {"http://[1:0:0:2:0:0:0:3]/", true, "http://[1:0:0:2::3]/", ""},
      {"http://B\xC3\xBC"
       "cher.example/",
       true, "http://xn--bcher-kva.example/", ""},
      {"http://fa\xC3\x9F.de/", true, "http://fass.de/", ""},
      {"http://\xEF\xBC\x91\xEF\xBC\x92\xEF\xBC\x97.0.0.1/", true,
       "http://127.0.0.1/", ""},
      {"http://%E2%80%AE.com/", false, "http://%E2%80%AE.com/", ""},
  };
  ExpectRows(cases, sizeof(cases) / sizeof(cases[0]));
}

// The string and the host range start with recognisable values, so any write to either would show.
// "no scheme" is 9 bytes long and has no ':'.
TEST(CanonicalizeUrlTest, NoSchemeLeavesOutputAndRangesAlone) {
  std::string text = "keep";
  StdStringCanonOutput out(&text);
  UrlRanges ranges;
  ranges.host = ComponentRange(1, 2);
  EXPECT_FALSE(CanonicalizeUrl("no scheme", 9, true, &out, &ranges));
  out.Finish();
  EXPECT_EQ(text, "keep");
  EXPECT_EQ(ranges.host, ComponentRange(1, 2));
}

// Both calls return at the argument check, and the output stays empty.
TEST(CanonicalizeUrlTest, BadLengthsAreRefused) {
  RawCanonOutput<64> out;
  UrlRanges ranges;
  EXPECT_FALSE(CanonicalizeUrl("http://h/", -1, true, &out, &ranges));
  EXPECT_FALSE(CanonicalizeUrl(nullptr, 3, true, &out, &ranges));
  EXPECT_EQ(out.length(), 0);
}

// An output that cannot grow past its 32 bytes, as a buffer at its limit
// behaves: the refused growth is remembered.
class CappedOutput : public CanonOutputT<char> {
 public:
  // Points the base class at the array inside the object, so there is nothing to allocate or free.
  CappedOutput() {
    buffer_ = bytes_;
    capacity_ = sizeof(bytes_);
  }
  void Resize(int32_t n) override {
    // The capacity stays as it was, and the flag is what CanonicalizeUrl reads at its end to
    // report the text as invalid.
    if (n > static_cast<int32_t>(sizeof(bytes_))) {
      overflowed_ = true;
      return;
    }
    capacity_ = n;
    // Keeps length_ within the reduced capacity.
    if (length_ > n) length_ = n;
  }

 private:
  char bytes_[32];
};

// The first URL is 10 bytes and needs no growth. The second is 9 + 12 + 1 = 22 bytes, but each
// space becomes "%20", so its canonical form needs 9 + 36 + 1 = 46 and hits the limit of 32.
TEST(CanonicalizeUrlTest, TextCutShortByItsBufferIsInvalid) {
  CappedOutput fits;
  UrlRanges ranges;
  EXPECT_TRUE(CanonicalizeUrl("http://h/a", 10, true, &fits, &ranges));
  EXPECT_FALSE(fits.overflowed());

  // The input fits, but its escaped form does not.
  CappedOutput cut;
  // The final 'x' keeps the spaces inside the path; at the end of the input they would be trimmed.
  const std::string input = "http://h/" + std::string(12, ' ') + "x";
  EXPECT_FALSE(CanonicalizeUrl(input.data(), Len(input), true, &cut, &ranges));
  EXPECT_TRUE(cut.overflowed());
  EXPECT_LE(cut.length(), 32);
}

// Replacements on canonical URLs.
struct ReplaceCase {
  // Must canonicalise to a valid URL, which the test asserts before replacing anything.
  std::string base;
  int component;            // index in UrlRanges
  const char* replacement;  // null: remove the component
  bool valid;
  std::string text;
};

TEST(ReplaceUrlComponentsTest, Cases) {
  // The values are positions in the component order of UrlRanges, as ComponentReplacements::Set
  // expects.
  enum { kScheme = 0, kUser = 1, kHost = 3, kPort = 4, kPath = 5, kQuery = 6 };
  const ReplaceCase cases[] = {
      {"http://a/p?q", kHost, "b", true, "http://b/p?q"},
      {"https://a:444/", kPort, "443", true, "https://a/"},
      {"http://a/p", kScheme, "HTTPS", true, "https://a/p"},
      {"http://a/p", kScheme, "ftp", true, "ftp://a/p"},
      {"http://a:21/p", kScheme, "ftp", true, "ftp://a/p"},
      {"http://a/p", kScheme, "mailto", true, "mailto://a/p"},
      {"https://host/x", kHost, "", false, "https:/x"},
      {"https://host/x", kHost, nullptr, false, "https:/x"},
      {"https://host/x", kHost, "Other-Host", true, "https://other-host/x"},
      {"http://a/", kHost, "a/b", false, "http://a%2Fb/"},
      {"http://a/", kHost, "[::1]", true, "http://[::1]/"},
      {"http://host:8080/x", kPort, "80", true, "http://host/x"},
      {"http://host:8080/x", kPort, "-1", false, "http://host:-1/x"},
      {"http://host:8080/x", kPort, nullptr, true, "http://host/x"},
      {"http://a/p?q", kQuery, nullptr, true, "http://a/p"},
      {"http://a/p?q", kQuery, "x y", true, "http://a/p?x%20y"},
      {"http://a/p", kPath, "/x/../y", true, "http://a/y"},
      {"http://a/p", kUser, "me", true, "http://me@a/p"},
      {"file:///C:/x", kHost, "server", true, "file://server/C:/x"},
      {"mailto:a", kQuery, "s", true, "mailto:a?s"},
      {"foo:bar", kPath, "baz qux", true, "foo:baz qux"},
      {"filesystem:http://h/temporary/x", kPath, "/y", true,
       "filesystem:http://h/temporary/y"},
  };
  for (const ReplaceCase& c : cases) {
    const Result base = Canon(c.base);
    ASSERT_TRUE(base.valid) << c.base;
    // Holds the text that `repl` points at, so it has to live until the call returns.
    const std::string replacement = c.replacement ? c.replacement : "";
    ComponentReplacements repl;
    // data() is not null even for an empty string, and removal depends on that: a null source
    // would keep the base's component. The default range is the absent one, which removes it.
    repl.Set(
        c.component, replacement.data(),
        c.replacement ? ComponentRange(0, Len(replacement)) : ComponentRange());
    std::string text;
    StdStringCanonOutput out(&text);
    UrlRanges ranges;
    const bool valid = ReplaceUrlComponents(base.text.data(), Len(base.text),
                                            base.ranges, repl, &out, &ranges);
    out.Finish();
    EXPECT_EQ(text, c.text) << c.base << " component " << c.component;
    EXPECT_EQ(valid, c.valid) << c.base << " component " << c.component;
  }
}

TEST(ReplaceUrlComponentsTest, LongSchemeReplacementLeavesTheStackBuffers) {
  const Result base = Canon("http://a/" + std::string(300, 'p'));
  ASSERT_TRUE(base.valid);
  const std::string scheme = "HTTPS";
  ComponentReplacements repl;
  repl.SetScheme(scheme.data(), ComponentRange(0, Len(scheme)));
  std::string text;
  StdStringCanonOutput out(&text);
  UrlRanges ranges;
  EXPECT_TRUE(ReplaceUrlComponents(base.text.data(), Len(base.text),
                                   base.ranges, repl, &out, &ranges));
  out.Finish();
  EXPECT_EQ(text, "https://a/" + std::string(300, 'p'));
}

TEST(ReplaceUrlComponentsTest, MalformedReplacementRangesAreRefused) {
  const Result base = Canon("http://a/p");
  const char text[] = "xyz";
  // The first range has a length below -1; the second has text to read but a negative start. An
  // empty output shows that both are refused before anything is written.
  for (ComponentRange bad : {ComponentRange(0, -2), ComponentRange(-1, 2)}) {
    ComponentReplacements repl;
    repl.SetQuery(text, bad);
    RawCanonOutput<64> out;
    UrlRanges ranges;
    EXPECT_FALSE(ReplaceUrlComponents(base.text.data(), Len(base.text),
                                      base.ranges, repl, &out, &ranges));
    EXPECT_EQ(out.length(), 0);
  }
}

// The replacement alone is exactly as long as the limit allows; the 10 bytes of the base take the
// total over it.
TEST(ReplaceUrlComponentsTest, ReplacementBeyondTheLimitIsRefused) {
  const Result base = Canon("http://a/p");
  // The range is refused by its length; the text behind it is never read.
  const char one = 'x';
  ComponentReplacements repl;
  repl.SetHost(&one, ComponentRange(0, kMaxUrlLength));
  RawCanonOutput<64> out;
  UrlRanges ranges;
  EXPECT_FALSE(ReplaceUrlComponents(base.text.data(), Len(base.text),
                                    base.ranges, repl, &out, &ranges));
  EXPECT_EQ(out.length(), 0);
}

}  // namespace
}  // namespace url
