/*
 * Checks zone lookup at two levels: through absl::LoadTimeZone, which shows that the factory is
 * really installed in abseil, and by calling the factory functions directly with a fallback that
 * records its requests. Loading without zone files happens in a child process, started with its
 * own TZDIR, whose single probe line the parent compares as a whole. Captured standard error is
 * matched against a pattern, so the wording and the count of the fallback line are pinned too.
 */
#include "base/time/zone_info_source.h"

#include <cstring>
#include <regex>
#include <string>
#include <vector>

#include "absl/time/civil_time.h"
#include "absl/time/time.h"
#include "base/testing/run_self.h"
#include "gtest/gtest.h"

namespace base {
namespace {

// Noon UTC on the 15th is well away from midnight and month ends, so the month asked for is also
// the local month. The offset is in seconds: -28800 / 3600 gives -8. The division truncates, so a
// half-hour zone would lose its half.
int OffsetHours(const absl::TimeZone& tz, int year, int month) {
  return tz.At(absl::FromCivil(absl::CivilSecond(year, month, 15, 12, 0, 0),
                               absl::UTCTimeZone()))
             .offset /
         3600;
}

// Pacific rules: standard time in winter, daylight time in summer, and past
// the last transition of the table the footer rule still switches.
void ExpectPacificRules(const absl::TimeZone& tz) {
  EXPECT_EQ(OffsetHours(tz, 2030, 1), -8);
  EXPECT_EQ(OffsetHours(tz, 2030, 7), -7);
  EXPECT_EQ(OffsetHours(tz, 2300, 1), -8);
  EXPECT_EQ(OffsetHours(tz, 2300, 7), -7);
  // A past year is answered from the transitions stored in the table, not from the footer rule.
  EXPECT_EQ(OffsetHours(tz, 1990, 7), -7);
}

// `zone` enters the pattern unescaped, so a name with regex characters would be read as pattern.
// The source line number is matched as digits, which lets the logging code move.
int CountFallbackLines(const std::string& err, const std::string& zone) {
  const std::regex line(
      "W[0-9]{4} [0-9:.]+ +[0-9]+ zone_info_source\\.cc:[0-9]+\\] RAW: "
      "Falling back to critical " +
      zone + " zoneinfo data\n");
  return static_cast<int>(
      std::distance(std::sregex_iterator(err.begin(), err.end(), line),
                    std::sregex_iterator()));
}

// The fallback line is a raw log written while abseil holds its time-zone
// lock: were the raw-log prefix to load a zone, this would deadlock.
TEST(ZoneInfoSourceTest, CriticalPrefixLoadsTheBuiltInZoneOnce) {
  // Capture has to start before the first load, which writes the line. The count of one also needs
  // this name to be new to the process; ReadsStopAtTheEnd calls the factory directly and so leaves
  // abseil's cache alone.
  testing::internal::CaptureStderr();
  absl::TimeZone tz;
  ASSERT_TRUE(absl::LoadTimeZone("crit:America/Los_Angeles", &tz));
  absl::TimeZone again;
  ASSERT_TRUE(absl::LoadTimeZone("crit:America/Los_Angeles", &again));
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(CountFallbackLines(err, "America/Los_Angeles"), 1) << err;
  ExpectPacificRules(tz);
  // The zone keeps the name it was asked for; "crit:" is dropped only for the table lookup.
  EXPECT_EQ(tz.name(), "crit:America/Los_Angeles");
}

TEST(ZoneInfoSourceTest, UnknownIsServedAsGmt) {
  absl::TimeZone unknown, gmt;
  ASSERT_TRUE(absl::LoadTimeZone("Etc/GMT", &gmt))
      << "the machine has zone files";
  ASSERT_TRUE(absl::LoadTimeZone("Etc/Unknown", &unknown));
  const absl::Time t = absl::FromUnixSeconds(1700000000);
  // UTC would have offset 0 as well, so the abbreviation is compared too, to tie the result to
  // Etc/GMT.
  EXPECT_EQ(unknown.At(t).offset, 0);
  EXPECT_STREQ(unknown.At(t).zone_abbr, gmt.At(t).zone_abbr);
}

// DISABLED_ keeps this out of ordinary runs, where zone files would change its output. It prints
// rather than asserts, so the parent test judges the values.
TEST(ZoneInfoProbe, DISABLED_LoadWithoutZoneFiles) {
  absl::TimeZone tz;
  const bool la = absl::LoadTimeZone("America/Los_Angeles", &tz);
  // The second load is there for the parent's count: two loads must still give one fallback line.
  absl::TimeZone again;
  absl::LoadTimeZone("America/Los_Angeles", &again);
  fprintf(stderr, "probe: la=%d offsets=%d,%d,%d,%d", la,
          OffsetHours(tz, 2030, 1), OffsetHours(tz, 2030, 7),
          OffsetHours(tz, 2300, 1), OffsetHours(tz, 2300, 7));
  absl::TimeZone other;
  // Berlin is not in the critical table, so without zone files nothing can serve it and this
  // prints 0.
  fprintf(stderr, " berlin=%d\n", absl::LoadTimeZone("Europe/Berlin", &other));
}

TEST(ZoneInfoSourceTest, CriticalZoneLoadsWithNoZoneFiles) {
  const std::string out =
      base_testing::RunSelf("TZDIR=/nonexistent/zoneinfo",
                            "ZoneInfoProbe.DISABLED_LoadWithoutZoneFiles");
  EXPECT_EQ(base_testing::LineAfter(out, "probe: "),
            "la=1 offsets=-8,-7,-8,-7 berlin=0");
  EXPECT_EQ(CountFallbackLines(out, "America/Los_Angeles"), 1) << out;
}

// A fallback that records what it was asked and serves nothing.
struct RecordingFallback {
  std::vector<std::string> asked;
  // The returned function keeps a pointer to this object, which must outlive every call. A
  // temporary is enough when the factory call is part of the same full expression, as in
  // ReadsStopAtTheEnd.
  ZoneInfoFallback fn() {
    return [this](const std::string& name) -> std::unique_ptr<ZoneInfoSource> {
      asked.push_back(name);
      return nullptr;
    };
  }
};

TEST(ZoneInfoSourceTest, MemPrefixWithEmptyTableIsTheFallbackAlone) {
  RecordingFallback fallback;
  EXPECT_EQ(ZoneInfoSourceFactory("mem:America/New_York", fallback.fn()),
            nullptr);
  // The fallback is given the full name, prefix included.
  EXPECT_EQ(fallback.asked, std::vector<std::string>{"mem:America/New_York"});
  // A name that is nowhere gives nothing, and no fallback line.
  testing::internal::CaptureStderr();
  EXPECT_EQ(ZoneInfoSourceFactory("Nowhere/Zone", fallback.fn()), nullptr);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
}

TEST(ZoneInfoSourceTest, CompiledInTableIsSearchedBeforeTheFallback) {
  static const unsigned char kA[] = {1, 2, 3};
  static const unsigned char kB[] = {4, 5};
  // Entries must stay in byte order, because the lookup is a binary search.
  static const ZoneInfoEntry kEntries[] = {{"Alpha/One", kA, 3},
                                           {"Beta/Two", kB, 2}};
  const ZoneInfoTable table = {kEntries, 2, "2099z"};
  struct Case {
    const char* name;
    int first_byte;  // -1: not served from the table
    bool asks_fallback;
  } cases[] = {
      {"Alpha/One", 1, false}, {"mem:Beta/Two", 4, false},
      {"Beta/Tw", -1, true},   {"mem:mem:Alpha/One", -1, true},
      {"Gamma", -1, true},
  };
  for (const Case& c : cases) {
    RecordingFallback fallback;
    std::unique_ptr<ZoneInfoSource> source = ZoneInfoSourceFromTables(
        c.name, fallback.fn(), table, CriticalZoneInfoTable());
    EXPECT_EQ(!fallback.asked.empty(), c.asks_fallback) << c.name;
    if (c.first_byte < 0) {
      EXPECT_EQ(source, nullptr) << c.name;
      continue;
    }
    ASSERT_NE(source, nullptr) << c.name;
    unsigned char b = 0;
    EXPECT_EQ(source->Read(&b, 1), 1u);
    EXPECT_EQ(b, c.first_byte) << c.name;
    EXPECT_EQ(source->Version(), "2099z");
  }
}

TEST(ZoneInfoSourceTest, ReadsStopAtTheEnd) {
  testing::internal::CaptureStderr();
  std::unique_ptr<ZoneInfoSource> source = ZoneInfoSourceFactory(
      "crit:America/Los_Angeles", RecordingFallback().fn());
  testing::internal::GetCapturedStderr();
  ASSERT_NE(source, nullptr);
  // The version is taken from the compiled-in table even for a critical zone, and its null becomes
  // an empty string.
  EXPECT_EQ(source->Version(), "");
  char head[5];
  ASSERT_EQ(source->Read(head, 5), 5u);
  EXPECT_EQ(std::string(head, 5), "TZif2");
  EXPECT_EQ(source->Skip(2000), 0);
  std::vector<char> rest(4000);
  // 5 bytes read and 2000 skipped leave 2852 - 2005 = 847, so the request for 4000 is cut to that.
  EXPECT_EQ(source->Read(rest.data(), rest.size()), 2852u - 2005u);
  // The footer is 22 characters between two newlines, the last 24 bytes of the data, starting at
  // index 823 of `rest`.
  EXPECT_EQ(std::string(rest.data() + 2852 - 2005 - 24, 24),
            "\nPST8PDT,M3.2.0,M11.1.0\n");
  EXPECT_EQ(source->Read(rest.data(), rest.size()), 0u);
  EXPECT_EQ(source->Skip(10), 0);
  EXPECT_EQ(source->Read(rest.data(), 1), 0u);
}

}  // namespace
}  // namespace base
