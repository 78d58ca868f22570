/*
 * Runs the logging macros end to end and compares the text that arrives at standard error or at
 * the debugger hook. The LoggingTest fixture turns standard error on for each test and restores
 * the old destination afterwards, because that setting is shared by the whole process. Failing
 * checks and fatal messages run as death tests, so the trap ends a child process and not the test
 * run. The system error tests set the thread's last error just before they log.
 */
#include "mini_petrine/base/logging.h"

#include <errno.h>
#include <time.h>
#include <unistd.h>

#include <regex>
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "platform/debug_output.h"
#include "platform/error_text.h"
#include "platform/thread_id.h"

namespace logging {
namespace {

class LoggingTest : public testing::Test {
 protected:
  void SetUp() override {
    saved_ = GetLogDestination();
    // The initial destination writes nothing, which would leave the captures empty.
    SetLogDestination(kLogToStderr);
  }
  void TearDown() override { SetLogDestination(saved_); }

  // Everything the body writes to standard error.
  template <typename Body>
  static std::string Stderr(Body body) {
    // The message temporary inside `body` dies at the end of its statement, so its line is
    // complete before the capture is read.
    testing::internal::CaptureStderr();
    body();
    return testing::internal::GetCapturedStderr();
  }

 private:
  uint32_t saved_ = kLogToNothing;
};

TEST(SeverityNameTest, NamesEverySeverity) {
  const struct {
    LogSeverity severity;
    const char* name;
  } kCases[] = {
      {-1, "VERBOSE1"},     {-12, "VERBOSE12"},
      {LOG_INFO, "INFO"},   {LOG_WARNING, "WARNING"},
      {LOG_ERROR, "ERROR"}, {LOG_ERROR_REPORT, "ERROR_REPORT"},
      {LOG_FATAL, "FATAL"},
  };
  for (const auto& c : kCases) {
    EXPECT_EQ(SeverityName(c.severity), c.name) << c.severity;
  }
}

// Today's local date as YYYYMMDD, from the precise wall clock.
std::string LocalDate() {
  struct timespec now;
  clock_gettime(CLOCK_REALTIME, &now);
  struct tm local;
  localtime_r(&now.tv_sec, &local);
  // Eight digits and the closing NUL need 9 bytes.
  char today[16];
  strftime(today, sizeof(today), "%Y%m%d", &local);
  return today;
}

TEST_F(LoggingTest, LineCarriesPidTidLocalTimeSeverityFileAndLine) {
  // The line's date lies between these two readings of the precise wall clock
  // (time() reads the coarse one, which trails by up to a tick).
  const std::string before = LocalDate();
  // The LOG statement must stay on the line right after this one, or the expected number is wrong.
  const int line = __LINE__ + 1;
  const std::string text = Stderr([] { LOG(WARNING) << "hello " << 42; });
  const std::string after = LocalDate();
  std::smatch match;
  // regex_match needs the whole output to fit, so an extra line or a missing line feed fails too.
  ASSERT_TRUE(std::regex_match(
      text, match,
      std::regex(R"(\[(\d+):(\d+):(\d{8}),(\d{6})\.(\d{3}):WARNING )"
                 R"(logging_test\.cc:(\d+)\] hello 42\n)")))
      << text;
  EXPECT_EQ(match[1].str(), std::to_string(getpid()));
  EXPECT_EQ(match[2].str(), std::to_string(platform::CurrentThreadId()));
  EXPECT_EQ(match[6].str(), std::to_string(line));
  // The date is today's, in local time; a run across midnight sees either.
  const std::string date = match[3].str();
  EXPECT_TRUE(date == before || date == after)
      << date << " outside " << before << ".." << after;
}

TEST_F(LoggingTest, VerboseLevelsAreNamedByTheirLevel) {
  // VLOG(3) passes -3 as the severity, and SeverityName turns it back into 3.
  const std::string text = Stderr([] { VLOG(3) << "v"; });
  EXPECT_NE(text.find(":VERBOSE3 logging_test.cc:"), std::string::npos) << text;
}

TEST_F(LoggingTest, DestinationSelectsWhereLinesGo) {
  std::vector<std::string> debugger;
  platform::SetDebugOutputHookForTesting(
      [&](absl::string_view text) { debugger.emplace_back(text); });
  // The values 1, 0 and 8 set neither output bit and so write nothing, while 4 | 2 = 6 writes to
  // both places.
  const struct {
    uint32_t destination;
    bool to_stderr;
    bool to_debugger;
  } kCases[] = {
      {kLogToNothing, false, false},
      {0, false, false},
      {8, false, false},
      {kLogToDebugger, false, true},
      {kLogToStderr, true, false},
      {kLogToStderr | kLogToDebugger, true, true},
  };
  for (const auto& c : kCases) {
    debugger.clear();
    EXPECT_TRUE(SetLogDestination(c.destination));
    const std::string text = Stderr([] { LOG(ERROR) << "where"; });
    EXPECT_EQ(!text.empty(), c.to_stderr) << c.destination;
    // One call for each line, not one for each streamed piece. This is an ASSERT because
    // debugger[0] is read below.
    ASSERT_EQ(debugger.size(), c.to_debugger ? 1u : 0u) << c.destination;
    if (c.to_stderr && c.to_debugger) {
      EXPECT_EQ(debugger[0], text);
    }
  }
  // The hook refers to the local vector, so it has to be removed before that vector goes away.
  platform::SetDebugOutputHookForTesting(nullptr);
}

TEST_F(LoggingTest, SystemErrorIsAppendedWithItsCode) {
  // The number in parentheses is the one given to SetLastError. 12345 has no system text, so the
  // lookup fails and its own error, 317, is reported along with 12345.
  const struct {
    uint32_t error;
    std::string tail;
  } kCases[] = {
      {platform::kErrorFileNotFound, ": No such file or directory (2)\n"},
      {platform::kErrorAccessDenied, ": Permission denied (5)\n"},
      {platform::kErrorNoMoreFiles, ": There are no more files (18)\n"},
      {12345, ": Error 317 while retrieving error 12345\n"},
  };
  for (const auto& c : kCases) {
    const std::string text = Stderr([&] {
      platform::SetLastError(c.error);
      PLOG(ERROR) << "CreateFile /x";
    });
    // Guards the subtraction below, which is unsigned and would wrap if the text were shorter than
    // the tail.
    ASSERT_GE(text.size(), c.tail.size()) << text;
    EXPECT_EQ(text.substr(text.size() - c.tail.size()), c.tail) << text;
    EXPECT_NE(text.find("] CreateFile /x: "), std::string::npos) << text;
  }
}

TEST_F(LoggingTest, ErrorCapturedBeforeTheMessageIsBuilt) {
  // Formatting the prefix and the streamed values must not change which
  // error is reported.
  const std::string text = Stderr([] {
    platform::SetLastError(platform::kErrorAccessDenied);
    // The left side of << is evaluated first, so the message has already taken error 5 when the
    // lambda sets 2.
    PLOG(ERROR) << "a" << [] {
      platform::SetLastError(platform::kErrorFileNotFound);
      return "b";
    }();
  });
  EXPECT_NE(text.find("ab: Permission denied (5)"), std::string::npos) << text;
}

TEST(CheckComparisonTextTest, WritesExpressionAndBothValues) {
  EXPECT_EQ(CheckComparisonText(5, 7, "x == y"), "x == y (5 vs. 7)");
  EXPECT_EQ(CheckComparisonText(-1, 0, "a < b"), "a < b (-1 vs. 0)");
  // All 64 bits set must print as 2^64 - 1; a signed format would show -1.
  EXPECT_EQ(
      CheckComparisonText(uint64_t{0xFFFFFFFFFFFFFFFF}, uint64_t{1}, "n != m"),
      "n != m (18446744073709551615 vs. 1)");
  // 4294967295 would turn into -1 as int32_t, which is why ComparisonText sends unsigned 32-bit
  // operands to this overload.
  EXPECT_EQ(CheckComparisonText(uint64_t{4294967295u}, uint64_t{0}, "e"),
            "e (4294967295 vs. 0)");
}

TEST(CheckTest, PassingChecksWriteNothingAndEvaluateOnce) {
  int evaluated = 0;
  // Each call returns the next number, so the checks see 1, 2, 3 and 4. A macro that evaluated its
  // operand twice would shift the later values and the final count.
  auto next = [&] { return ++evaluated; };
  CHECK(next() == 1);
  CHECK_EQ(next(), 2);
  CHECK_LT(next(), 4);
  CHECK_NE(next(), 0);
  EXPECT_EQ(evaluated, 4);
}

using LoggingDeathTest = LoggingTest;

TEST_F(LoggingDeathTest, FailedChecksWriteTheirTextAndEndTheProcess) {
  // This style runs the test binary again for the child instead of only forking, so threads
  // already started here do not matter.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const int x = 5, y = 7;
  EXPECT_DEATH(CHECK(x == y) << "more", R"(:FATAL logging_test\.cc:[0-9]+\] )"
                                        R"(Check failed: x == y\. more)");
  EXPECT_DEATH(CHECK_EQ(x, y), R"(Check failed: x == y \(5 vs\. 7\)\. )");
  // 1 << 40 is 1099511627776, which 32 bits cannot hold, so this covers the 64-bit path. The
  // expression is printed as it is spelled in the source.
  EXPECT_DEATH(CHECK_GT(uint64_t{1}, uint64_t{1} << 40),
               R"(Check failed: uint64_t\{1\} > uint64_t\{1\} << 40 )"
               R"(\(1 vs\. 1099511627776\)\. )");
  EXPECT_DEATH(NOTREACHED(),
               R"(:FATAL logging_test\.cc:[0-9]+\] NOTREACHED hit\. )");
  EXPECT_DEATH(LOG(FATAL) << "bye", R"(\] bye)");
  // The order matters: the check text comes first, then the streamed words, and the system error
  // last, since the destructor adds it.
  EXPECT_DEATH(
      {
        platform::SetLastError(platform::kErrorInvalidHandle);
        PCHECK(x == y) << "CloseHandle";
      },
      R"(Check failed: x == y\. CloseHandle: Bad file descriptor \(6\))");
  // Used directly, the class reports the number it is given, and no "Check failed" text is put in
  // front.
  EXPECT_DEATH(
      {
        platform::SetLastError(platform::kErrorAccessDenied);
        ::logging::Win32ErrorLogMessageFatal("f", __FILE__, __LINE__, 5)
                .stream()
            << "fatal";
      },
      R"(\] fatal: Permission denied \(5\))");
}

TEST(LoggingSilentDeathTest, FatalEndsTheProcessBeforeADestinationIsSet) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // The pattern accepts only empty output: Flush skips both writes but still traps. The
  // destination changes in the child process alone.
  EXPECT_DEATH(
      {
        SetLogDestination(kLogToNothing);
        LOG(FATAL) << "unseen";
      },
      "^$");
}

}  // namespace
}  // namespace logging
