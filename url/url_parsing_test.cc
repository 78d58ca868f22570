/*
 * Runs literal URLs through the splitters and compares where each component was found. A splitter
 * fills a UrlRanges with offset and length pairs into the caller's text, and RangesText turns
 * those back into a line of name=value words, so one string comparison covers both the components
 * that were found and those that were not. A component that is present but empty prints as a bare
 * name, as in "port=". The ranges hold no text themselves, so the same string has to go to both
 * calls.
 */
#include "url/url_parsing.h"

#include <string>

#include "gtest/gtest.h"
#include "url/testing/ranges_text.h"

namespace url {
namespace {

using testing_support::RangesText;

// The splitters take a signed 32-bit length, so the text must stay below 2^31 bytes.
int32_t Len(const std::string& s) { return static_cast<int32_t>(s.size()); }

struct SplitCase {
  const char* input;
  const char* expected;
};

TEST(SplitStandardUrlTest, Components) {
  // The first colon in the user info starts the password (u:p:w gives p:w), while the last @ ends
  // the user info (a@b@c gives user a@b). A ? after the # stays in the fragment. With an unclosed
  // bracket the :80 stays part of the host and no port is reported.
  const SplitCase cases[] = {
      {"  http://u@h:8080/a?b#c  ",
       "scheme=http user=u host=h port=8080 path=/a query=b frag=c"},
      {"http://u:p:w@h/", "scheme=http user=u pass=p:w host=h path=/"},
      {"http://@h/", "scheme=http user= host=h path=/"},
      {"http://u:@h/", "scheme=http user=u pass= host=h path=/"},
      {"http://h:/", "scheme=http host=h port= path=/"},
      {"http://a@b@c/", "scheme=http user=a@b host=c path=/"},
      {"http://h?x#y?z", "scheme=http host=h query=x frag=y?z"},
      {"http:host", "scheme=http host=host"},
      {"http:////host", "scheme=http host=host"},
      {"http:\\\\host\\p", "scheme=http host=host path=\\p"},
      {"http://[::1]/", "scheme=http host=[::1] path=/"},
      {"http://[::1]:80/", "scheme=http host=[::1] port=80 path=/"},
      {"http://[::1:80/", "scheme=http host=[::1:80 path=/"},
      {"http://u@/", "scheme=http user=u path=/"},
      {"http://:80/", "scheme=http port=80 path=/"},
      {"http://", "scheme=http"},
      {"http://h#f?q", "scheme=http host=h frag=f?q"},
      {"//h/p", "host=h path=/p"},
      {":x", "scheme= host=x"},
  };
  for (const SplitCase& c : cases) {
    const std::string text = c.input;
    UrlRanges r;
    SplitStandardUrl(text.data(), Len(text), &r);
    EXPECT_EQ(RangesText(text, r), c.expected) << c.input;
  }
}

// Offsets count from the start of the untrimmed text: two leading blanks put the scheme at 2, and
// the one-byte fragment at 22 ends before the trailing blanks.
TEST(SplitStandardUrlTest, TrimmedBlanksBelongToNoRange) {
  const std::string text = "  http://u@h:8080/a?b#c  ";
  UrlRanges r;
  SplitStandardUrl(text.data(), Len(text), &r);
  EXPECT_EQ(r.scheme, ComponentRange(2, 4));
  EXPECT_EQ(r.fragment, ComponentRange(22, 1));
}

// The scheme runs from the first non-blank to the first colon, and its characters are not checked:
// "a b:c" gives offset 0, length 3.
TEST(FindSchemeTest, Cases) {
  struct Case {
    const char* input;
    bool found;
    ComponentRange scheme;
  } cases[] = {
      {":x", true, {0, 0}}, {"x", false, {}},         {"  ", false, {}},
      {"", false, {}},      {"  ab:c", true, {2, 2}}, {"a b:c", true, {0, 3}},
  };
  for (const Case& c : cases) {
    const std::string text = c.input;
    ComponentRange scheme;
    EXPECT_EQ(FindScheme(text.data(), Len(text), &scheme), c.found) << c.input;
    // An empty scheme counts as found, as in ":x", so the return value is what tells it from a
    // missing one. The range is compared only on success.
    if (c.found) {
      EXPECT_EQ(scheme, c.scheme) << c.input;
    }
  }
}

// Leading zeros do not count against the size of the number, so fifteen digits can still give
// 65535. A sign, a blank or a letter makes the port bad, as does a value from 65536 up.
TEST(ReadPortNumberTest, Cases) {
  struct Case {
    const char* port;
    int value;
  } cases[] = {
      {"80", 80},
      {"0000080", 80},
      {"00000", 0},
      {"0", 0},
      {"65535", 65535},
      {"65536", kBadPort},
      {"123456", kBadPort},
      {"12a", kBadPort},
      {"", kNoPort},
      {"-1", kBadPort},
      {"000000000065535", 65535},
      {"99999", kBadPort},
      {" 1", kBadPort},
  };
  for (const Case& c : cases) {
    const std::string text = c.port;
    EXPECT_EQ(ReadPortNumber(text.data(), ComponentRange(0, Len(text))),
              c.value)
        << c.port;
  }
  // A default-constructed range means no port at all; it gives the same answer as the empty range
  // in the table.
  EXPECT_EQ(ReadPortNumber("80", ComponentRange()), kNoPort);
}

TEST(SplitFileUrlTest, Components) {
  const SplitCase cases[] = {
      {"C:\\x", "path=C:\\x"},
      {"/C:/x", "path=C:/x"},
      {"\\\\server\\share", "host=server path=\\share"},
      {"file:x", "scheme=file host=x"},
      {"file:/x", "scheme=file host=x"},
      {"file:////x", "scheme=file host=x"},
      {"file:///C:/x", "scheme=file path=/C:/x"},
      {"file:///x/y?q#f", "scheme=file path=/x/y query=q frag=f"},
      {"file://server/C:/x", "scheme=file path=/C:/x"},
      {"file://server/x", "scheme=file host=server path=/x"},
      {"file:C:/x", "scheme=file path=C:/x"},
      {"file:", "scheme=file"},
      {"file://", "scheme=file"},
      {"  file://h/p  ", "scheme=file host=h path=/p"},
  };
  for (const SplitCase& c : cases) {
    const std::string text = c.input;
    UrlRanges r;
    SplitFileUrl(text.data(), Len(text), &r);
    EXPECT_EQ(RangesText(text, r), c.expected) << c.input;
  }
}

TEST(SplitFileSystemUrlTest, InnerAndOuterRanges) {
  // The first path segment, /temporary, belongs to the inner URL; the rest of the path, the query
  // and the fragment belong to the outer one.
  const std::string text = "filesystem:http://h/temporary/dir/f?q#r";
  UrlRanges r;
  SplitFileSystemUrl(text.data(), Len(text), &r);
  EXPECT_EQ(RangesText(text, r),
            "scheme=filesystem path=/dir/f query=q frag=r");
  // A fatal assertion, because the next statement dereferences the pointer. The inner offsets also
  // count from the start of the whole text, which is why the same string is passed again.
  ASSERT_NE(r.inner_ranges(), nullptr);
  EXPECT_EQ(RangesText(text, *r.inner_ranges()),
            "scheme=http host=h path=/temporary");
}

TEST(SplitFileSystemUrlTest, Cases) {
  struct Case {
    const char* input;
    const char* outer;
    const char* inner;  // null: no inner ranges
  } cases[] = {
      {"filesystem:http://h/temporary",
       "scheme=filesystem path=", "scheme=http host=h path=/temporary"},
      {"filesystem:file:///temporary/x", "scheme=filesystem path=/x",
       "scheme=file path=/temporary"},
      {"filesystem:http://h", "scheme=filesystem", "scheme=http host=h"},
      {"filesystem:", "scheme=filesystem", nullptr},
      {"filesystem:http:", "scheme=filesystem", nullptr},
      {"filesystem:nothing", "scheme=filesystem", nullptr},
      {"filesystem:mailto:a/b", "scheme=filesystem", nullptr},
      {"filesystem:filesystem:http://h/a/b", "scheme=filesystem", nullptr},
      {"nocolon", "", nullptr},
  };
  // The inner URL is dropped when it is empty, has no colon, is a bare "http:", or is itself
  // mailto or filesystem; the outer scheme is still reported. An inner URL of just a host leaves
  // the outer path absent, whereas /temporary alone leaves it present but empty.
  for (const Case& c : cases) {
    const std::string text = c.input;
    UrlRanges r;
    SplitFileSystemUrl(text.data(), Len(text), &r);
    EXPECT_EQ(RangesText(text, r), c.outer) << c.input;
    if (c.inner == nullptr) {
      EXPECT_EQ(r.inner_ranges(), nullptr) << c.input;
    } else {
      ASSERT_NE(r.inner_ranges(), nullptr) << c.input;
      EXPECT_EQ(RangesText(text, *r.inner_ranges()), c.inner) << c.input;
    }
  }
}

// Here # is an ordinary character, so it stays in the path or the query. A lone ? gives an empty
// query, while "mailto:" gives no path at all.
TEST(SplitMailtoUrlTest, Components) {
  const SplitCase cases[] = {
      {"mailto:a@b?subject=x#y", "scheme=mailto path=a@b query=subject=x#y"},
      {"mailto:", "scheme=mailto"},
      {"mailto:?x", "scheme=mailto query=x"},
      {"mailto:a?", "scheme=mailto path=a query="},
      {"  mailto:a#b  ", "scheme=mailto path=a#b"},
  };
  for (const SplitCase& c : cases) {
    const std::string text = c.input;
    UrlRanges r;
    SplitMailtoUrl(text.data(), Len(text), &r);
    EXPECT_EQ(RangesText(text, r), c.expected) << c.input;
  }
}

TEST(SplitOpaqueUrlTest, Components) {
  struct Case {
    const char* input;
    bool trim_end;
    const char* expected;
  } cases[] = {
      {" foo:bar ", true, "scheme=foo path=bar"},
      {" foo:bar ", false, "scheme=foo path=bar "},
      {"data:,a b", true, "scheme=data path=,a b"},
      {"foo:", true, "scheme=foo"},
      {"foo:a?b#c?d", true, "scheme=foo path=a query=b frag=c?d"},
      {"foo:#x", true, "scheme=foo frag=x"},
  };
  // Leading blanks are dropped with either setting of trim_end; the flag decides only whether the
  // blank after "bar" stays in the path.
  for (const Case& c : cases) {
    const std::string text = c.input;
    UrlRanges r;
    SplitOpaqueUrl(text.data(), Len(text), c.trim_end, &r);
    EXPECT_EQ(RangesText(text, r), c.expected) << c.input;
  }
}

// Text that starts with lower-case "data:" keeps its tabs and newlines; "DATA:" does not get this
// exception.
TEST(StripTabsAndNewlinesTest, Cases) {
  struct Case {
    std::string input;
    std::string expected;
  } cases[] = {
      {"ht\ttp://h/", "http://h/"},
      {"a\r\nb\tc", "abc"},
      {"plain", "plain"},
      {"data:\ta\nb", "data:\ta\nb"},
      {"DATA:\ta", "DATA:a"},
      {"data:", "data:"},
      {"\t\n\r", ""},
  };
  for (const Case& c : cases) {
    // The result may lie in this buffer, so it has to live until the string below has been built.
    RawCanonOutput<1024> scratch;
    // A length no call can return, so a result that was never set cannot pass for a valid one.
    int32_t length = -5;
    const char* out =
        StripTabsAndNewlines(c.input.data(), Len(c.input), &scratch, &length);
    EXPECT_EQ(std::string(out, static_cast<size_t>(length)), c.expected)
        << c.input;
  }
}

// A copy gets inner ranges of its own: the addresses differ, and changing the original afterwards
// leaves the copy as it was.
TEST(UrlRangesTest, CopiesOwnTheirInnerRanges) {
  UrlRanges outer;
  UrlRanges inner;
  inner.host = ComponentRange(3, 4);
  outer.set_inner_ranges(inner);

  UrlRanges copy = outer;
  ASSERT_NE(copy.inner_ranges(), nullptr);
  EXPECT_NE(copy.inner_ranges(), outer.inner_ranges());
  outer.inner->host = ComponentRange(9, 9);
  EXPECT_EQ(copy.inner_ranges()->host, ComponentRange(3, 4));

  UrlRanges assigned;
  assigned = copy;
  EXPECT_EQ(assigned.inner_ranges()->host, ComponentRange(3, 4));
  // Assigning an object without inner ranges must also drop the ones held before.
  assigned = UrlRanges();
  EXPECT_EQ(assigned.inner_ranges(), nullptr);
}

}  // namespace
}  // namespace url
