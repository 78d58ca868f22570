// Random and mutated URLs keep the rules of url/testing/url_invariants.h.
#include <random>
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "url/testing/url_invariants.h"
#include "url/url_canonicalize.h"

namespace url {
namespace {

// Pieces URLs are made of, weighted towards the ones with rules attached.
const char* const kPieces[] = {
    "http:",
    "HTTPS:",
    "file:",
    "filesystem:",
    "mailto:",
    "data:",
    "ws:",
    "foo:",
    "c:",
    "//",
    "/",
    "\\",
    "?",
    "#",
    "@",
    ":",
    "[",
    "]",
    ".",
    "..",
    "%",
    "%2e",
    "%2E",
    "%00",
    "%25",
    "%41",
    "%zz",
    "%C3%BC",
    "a",
    "Z",
    "0",
    "9",
    "0x",
    "1.2",
    "::",
    "8080",
    " ",
    "\t",
    "\n",
    "\r",
    "\x01",
    "\x7F",
    "\xC3\xBC",
    "\xE2\x80\xAE",
    "\xFF",
    "\xED\xA0\x80",
    "\xEF\xBC\x91",
    "\xD7\x90",
    "xn--",
    "-",
    "_",
    "~",
    "'",
    "\"",
    "<",
    "|",
    "^",
    "{",
    "`",
    "\0",
};

// Used in turn, so each of the ten seeds is mutated 2000 times. The literal with the international
// host is split because the c of "cher" would otherwise be read as another digit of the hex
// escape.
const char* const kSeeds[] = {
    "http://u:p@Host.example:8080/a/./b/../c?q=1#f",
    "https://[::ffff:1.2.3.4]:443/",
    "http://0x7F.1/%2e%2E/x",
    "file:///C:/dir/../f",
    "\\\\server\\share\\x",
    "filesystem:http://h/temporary/x?q#r",
    "mailto:a@b?subject=x",
    "data:text/plain,a b",
    "http://B\xC3\xBC"
    "cher.example/\xC3\xA9#\xC3\xA9",
    "ws://h:80/%%30%30",
};

// Joins 0 to 14 pieces with nothing between them, so the result can be empty and need not look
// like a URL.
std::string RandomPiecesUrl(std::mt19937* rng) {
  std::uniform_int_distribution<int> count(0, 14);
  std::uniform_int_distribution<size_t> piece(
      0, sizeof(kPieces) / sizeof(kPieces[0]) - 1);
  std::string s;
  const int n = count(*rng);
  for (int i = 0; i < n; ++i) {
    const char* p = kPieces[piece(*rng)];
    // The zero-byte piece reads as an empty C string, and appending it as one would add nothing,
    // so the byte is pushed by itself.
    if (*p == '\0') {
      s.push_back('\0');
    } else {
      s += p;
    }
  }
  return s;
}

// Applies one to four edits, each working on the result of the one before.
std::string Mutate(std::string s, std::mt19937* rng) {
  std::uniform_int_distribution<int> ops(1, 4);
  std::uniform_int_distribution<int> kind(0, 3);
  std::uniform_int_distribution<int> byte(0, 255);
  const int n = ops(*rng);
  for (int i = 0; i < n; ++i) {
    // Rebuilt in each round because the length changes. The range includes s.size(), so an
    // insertion can append; erasing and overwriting skip that position.
    std::uniform_int_distribution<size_t> pos(0, s.size());
    const size_t at = pos(*rng);
    switch (kind(*rng)) {
      case 0:
        s.insert(at, 1, static_cast<char>(byte(*rng)));
        break;
      case 1:
        if (at < s.size()) s.erase(at, 1);
        break;
      case 2:
        if (at < s.size()) s[at] = static_cast<char>(byte(*rng));
        break;
      case 3:
        // At most four bytes go in, so a piece may be cut in the middle, for example "HTTPS:" to
        // "HTTP".
        s.insert(at, RandomPiecesUrl(rng).substr(0, 4));
        break;
    }
  }
  return s;
}

// The text is kept for invalid input too, since one known row compares it.
struct Canonical {
  bool valid;
  std::string text;
};

Canonical Canon(const std::string& input) {
  Canonical c;
  UrlRanges ranges;
  StdStringCanonOutput out(&c.text);
  c.valid = CanonicalizeUrl(input.data(), static_cast<int32_t>(input.size()),
                            true, &out, &ranges);
  // The output object writes into c.text, so it is finished before the result is handed back.
  out.Finish();
  return c;
}

// An empty string means that no rule was broken. The fatal assertion only leaves this function, so
// the callers wrap it in ASSERT_NO_FATAL_FAILURE to stop their loops as well.
void CheckOne(const std::string& input) {
  ASSERT_EQ(testing_support::UrlInvariantViolation(input), "");
}

// Valid results that do not canonicalise to themselves, as the rules stand.
TEST(UrlPropertiesTest, KnownRows) {
  struct Row {
    std::string input, first;
    std::string second;  // empty: the first text again, but invalid
  } rows[] = {
      {" c:x", "c:x", "file:///C:/x"},
      {std::string("\0c:?'", 5), "c:?'", "file:///C:/?%27"},
      {"file://a//C:/f", "file://a/C:/f", "file:///C:/f"},
      {"file:///.//x", "file:////x", "file://x/"},
      {"file://h/.//C:/x", "file://h//C:/x", "file://h/C:/x"},
      {"file:///./t:../.", "file:///t:../", "file:///T:/"},
      {"filesystem:http:h/./", "filesystem:http://h//", ""},
  };
  for (const Row& row : rows) {
    const Canonical first = Canon(row.input);
    EXPECT_TRUE(first.valid) << row.first;
    EXPECT_EQ(first.text, row.first);
    const Canonical second = Canon(first.text);
    if (row.second.empty()) {
      EXPECT_FALSE(second.valid) << row.first;  // the same text, now invalid
      EXPECT_EQ(second.text, row.first);
    } else {
      EXPECT_TRUE(second.valid) << row.second;
      EXPECT_EQ(second.text, row.second);
    }
  }
}

TEST(UrlPropertiesTest, RandomPieces) {
  // A fixed seed makes the generator repeat its sequence, so a failing input turns up again on the
  // next run.
  std::mt19937 rng(1226);
  for (int i = 0; i < 20000; ++i) {
    ASSERT_NO_FATAL_FAILURE(CheckOne(RandomPiecesUrl(&rng)));
  }
}

TEST(UrlPropertiesTest, MutatedSeeds) {
  std::mt19937 rng(4711);
  for (int i = 0; i < 20000; ++i) {
    const std::string seed = kSeeds[i % (sizeof(kSeeds) / sizeof(kSeeds[0]))];
    ASSERT_NO_FATAL_FAILURE(CheckOne(Mutate(seed, &rng)));
  }
}

}  // namespace
}  // namespace url
