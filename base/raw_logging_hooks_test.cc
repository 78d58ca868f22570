/*
 * Checks the raw-log prefix at three levels: the formatter with fixed times, the hook with a
 * caller's buffer, and whole lines logged through abseil with the hooks installed at load. The
 * replaced operator new counts allocations on the current thread while counting is set, which
 * shows whether the hook makes any. Messages sent through the bridge are read back from a log
 * capture, and fatal paths run in child processes.
 */
#include "base/raw_logging_hooks.h"

#include <cstdlib>
#include <ctime>
#include <new>
#include <regex>
#include <string>
#include <utility>

#include "absl/base/internal/raw_logging.h"
#include "base/testing/log_capture.h"
#include "base/testing/run_self.h"
#include "gmock/gmock.h"
#include "gtest/gtest.h"

// Counts allocations made through operator new on this thread while armed.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
namespace {
thread_local bool counting = false;
thread_local int allocations = 0;
}  // namespace
// Replaces the global operator for the whole test program. The default array form calls it too, so
// arrays are counted; direct malloc calls are not. Zero bytes become one because malloc(0) may
// return null, which would be taken for failure.
void* operator new(size_t n) {
  if (counting) ++allocations;
  void* p = malloc(n == 0 ? 1 : n);
  if (p == nullptr) throw std::bad_alloc();
  return p;
}
// Replaced together with operator new, because memory from malloc must go back through free.
void operator delete(void* p) noexcept { free(p); }
void operator delete(void* p, size_t) noexcept { free(p); }

namespace base {
namespace {

using ::testing::ElementsAre;

TEST(RawLogPrefixTest, FormatsTheStandardPrefixInRawForm) {
  // 2023-12-26 14:03:07.123456 UTC.
  const int64_t t = 1703599387LL * 1000000000 + 123456789;
  // Offsets move the date as well as the hour: 14:03 less 15 hours is 23:03 on the 25th, and plus
  // 10 hours is 00:03 on the 27th. The fraction is cut, not rounded, from 123456789 nanoseconds to
  // .123456. Severity 9 lies above FATAL and shows as E.
  struct Case {
    absl::LogSeverity severity;
    int64_t offset;
    uint32_t tid;
    const char* file;
    int line;
    const char* expected;
  } cases[] = {
      {absl::LogSeverity::kInfo, 0, 4711, "a/b/file.cc", 12,
       "I1226 14:03:07.123456    4711 file.cc:12] RAW: "},
      {absl::LogSeverity::kWarning, 3600, 1, "c:\\src\\zone.cc", 7,
       "W1226 15:03:07.123456       1 zone.cc:7] RAW: "},
      {absl::LogSeverity::kError, -15 * 3600, 12345678, "x.cc", 1,
       "E1225 23:03:07.123456 12345678 x.cc:1] RAW: "},
      {absl::LogSeverity::kFatal, 10 * 3600, 2, "y.cc", 100000,
       "F1227 00:03:07.123456       2 y.cc:100000] RAW: "},
      {static_cast<absl::LogSeverity>(9), 0, 3, "z.cc", 5,
       "E1226 14:03:07.123456       3 z.cc:5] RAW: "},
  };
  for (const Case& c : cases) {
    char buf[128];
    const size_t n = FormatRawLogPrefix(c.severity, t, c.offset, c.tid, c.file,
                                        c.line, buf, sizeof buf);
    EXPECT_EQ(std::string(buf, n), c.expected);
    // The returned count leaves out the terminator, which sits right after it.
    EXPECT_EQ(buf[n], '\0');
  }
}

TEST(RawLogPrefixTest, AgreesWithTheCLibraryAroundYearsAndLeapDays) {
  // These are calendar edges: the epoch, a leap day in a year divisible by 400, the last second of
  // February in 2100, which divides by 4 but has no 29th, and the last second of a leap day.
  for (int64_t seconds : {0LL, 951782400LL /* 2000-02-29 */,
                          4107542399LL /* 2100-02-28 23:59:59 */,
                          1709251199LL /* 2024-02-29 23:59:59 */}) {
    time_t tt = static_cast<time_t>(seconds);
    struct tm tm;
    gmtime_r(&tt, &tm);
    char expected[64];
    snprintf(expected, sizeof expected, "I%02d%02d %02d:%02d:%02d.000000",
             tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec);
    char buf[128];
    // Even the 2100 time fits once scaled: about 4.1e18 nanoseconds against an int64_t limit of
    // about 9.2e18.
    FormatRawLogPrefix(absl::LogSeverity::kInfo, seconds * 1000000000, 0, 1,
                       "f", 1, buf, sizeof buf);
    // 21 characters reach through the microseconds: 5 for letter and date, a space, 8 for the time
    // and 7 for the dot and fraction.
    EXPECT_EQ(std::string(buf).substr(0, 21), expected) << seconds;
  }
}

TEST(RawLogPrefixTest, TruncatesToTheBufferAndStaysTerminated) {
  // Eight bytes hold seven characters and the terminator, so the prefix is cut inside the hour.
  char buf[8];
  const size_t n = FormatRawLogPrefix(absl::LogSeverity::kInfo, 0, 0, 1,
                                      "file.cc", 1, buf, sizeof buf);
  EXPECT_EQ(n, 7u);
  EXPECT_STREQ(buf, "I0101 0");
  EXPECT_EQ(
      FormatRawLogPrefix(absl::LogSeverity::kInfo, 0, 0, 1, "f", 1, buf, 0),
      0u);
}

TEST(RawLogPrefixTest, HookAdvancesTheBufferWithoutAllocating) {
  char buffer[256];
  char* buf = buffer;
  int size = sizeof buffer;
  // Armed around the hook call alone, since the expectations and the regex below may allocate
  // themselves.
  counting = true;
  const bool enabled =
      RawLogPrefixHook(absl::LogSeverity::kWarning, "dir/f.cc", 3, &buf, &size);
  counting = false;
  EXPECT_TRUE(enabled);
  EXPECT_EQ(allocations, 0);
  // The pointer must stop on the terminator, so that the message written next continues the line.
  EXPECT_EQ(buf - buffer, static_cast<ptrdiff_t>(strlen(buffer)));
  EXPECT_EQ(size, static_cast<int>(sizeof buffer - strlen(buffer)));
  EXPECT_TRUE(std::regex_match(
      std::string(buffer),
      std::regex(R"(W\d{4} \d\d:\d\d:\d\d\.\d{6} +\d+ f\.cc:3\] RAW: )")))
      << buffer;
}

time_t PreciseWallSeconds() {
  struct timespec now;
  clock_gettime(CLOCK_REALTIME, &now);
  return now.tv_sec;
}

TEST(RawLogTest, RawLineCarriesTheStandardPrefixAndLocalTime) {
  testing::internal::CaptureStderr();
  // The line's stamp lies between these two readings of the precise wall
  // clock (time() reads the coarse one, which trails by up to a tick); a run
  // across an hour or month boundary matches one of them.
  const time_t before = PreciseWallSeconds();
  ABSL_RAW_LOG(INFO, "hello %d", 5);
  const time_t after = PreciseWallSeconds();
  const std::string out = testing::internal::GetCapturedStderr();
  std::smatch m;
  ASSERT_TRUE(std::regex_match(
      out, m,
      std::regex(
          R"(I(\d\d)(\d\d) (\d\d):(\d\d):\d\d\.\d{6} +\d+ raw_logging_hooks_test\.cc:\d+\] RAW: hello 5\n)")))
      << out;
  // Minutes and seconds are left out, so a run that crosses a minute still matches.
  const auto month_and_hour = [](time_t t) {
    struct tm tm;
    localtime_r(&t, &tm);
    return std::make_pair(tm.tm_mon + 1, tm.tm_hour);
  };
  const std::pair<int, int> seen(std::stoi(m[1]), std::stoi(m[3]));
  EXPECT_TRUE(seen == month_and_hour(before) || seen == month_and_hour(after))
      << out;
}

TEST(RawLogBridgeTest, InternalMessagesBecomeLogLines) {
  base_testing::ScopedLogCapture capture;
  // Goes through the function registered at load. The calls after it enter the bridge directly,
  // which lets them pass severities outside the enum: 7 becomes ERROR and -1 becomes INFO.
  ABSL_INTERNAL_LOG(WARNING, "from inside abseil");
  RawLogToLogBridge(static_cast<absl::LogSeverity>(7), "/x/y/caller.cc", 42,
                    "seven");
  RawLogToLogBridge(static_cast<absl::LogSeverity>(-1), "c:\\w\\caller.cc", 43,
                    "minus one");
  RawLogToLogBridge(absl::LogSeverity::kError, "e.cc", 44, "error");
  EXPECT_THAT(capture.Tagged(), ElementsAre("W from inside abseil", "E seven",
                                            "I minus one", "E error"));
}

TEST(RawLogBridgeTest, LineIsAttributedToTheCallersFile) {
  base_testing::ScopedLogCapture capture;
  RawLogToLogBridge(absl::LogSeverity::kInfo, "/deep/path/to/source.cc", 77,
                    "m");
  const std::vector<base_testing::LoggedLine> lines = capture.Lines();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].file + ":" + std::to_string(lines[0].line),
            "source.cc:77");
}

TEST(RawLogBridgeDeathTest, FatalEndsTheProcess) {
  // The first case arrives through abseil's macro, the second straight at the bridge's fatal
  // branch.
  EXPECT_DEATH(ABSL_INTERNAL_LOG(FATAL, "internal fatal"), "internal fatal");
  EXPECT_DEATH(
      RawLogToLogBridge(absl::LogSeverity::kFatal, "f.cc", 1, "bridged fatal"),
      "bridged fatal");
}

TEST(RawLogDeathTest, FatalRawMessageAborts) {
  EXPECT_DEATH(
      ABSL_RAW_LOG(FATAL, "raw fatal %s", "here"),
      R"(F[0-9]{4} .* raw_logging_hooks_test\.cc:[0-9]+\] RAW: raw fatal here)");
}

// The DISABLED_ prefix keeps this out of ordinary runs, which it would abort; the next test names
// it to RunSelf.
TEST(RawLogProbe, DISABLED_Fatal) {
  ABSL_RAW_LOG(FATAL, "raw fatal %s", "in child");
}

// The abort hook puts the stack after the fatal line, before the abort.
TEST(RawLogTest, FatalRawMessageIsFollowedByTheStack) {
  const std::string out =
      base_testing::RunSelf("", "RawLogProbe.DISABLED_Fatal");
  // The pattern wants a stack line directly after the fatal line's line feed, which fixes the
  // order of the two.
  EXPECT_TRUE(std::regex_search(
      out,
      std::regex(
          R"(F\d{4} [^\n]* raw_logging_hooks_test\.cc:\d+\] RAW: raw fatal in child\n)"
          R"(    @ +0x[0-9a-f]+ [^\n]*\n)")))
      << out;
  // The trace is taken while RawLog is still on the stack, so its frame must show.
  EXPECT_NE(out.find("raw_logging_internal::RawLog()"), std::string::npos)
      << out;
}

}  // namespace
}  // namespace base
