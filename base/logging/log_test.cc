/*
 * Tests the logger from prefix formatting to fatal exits. Most cases log through the macros and
 * read back what a capturing sink, the debug output hook or captured standard error received.
 * Sinks, hook and threshold are shared by the whole process, so outside the death tests a case
 * that changes them undoes it. The death tests abort in a child process, whose standard error is
 * matched against a pattern.
 */
#include "base/logging/log.h"

#include <string>
#include <vector>

#include "absl/status/status.h"
#include "absl/strings/str_cat.h"
#include "absl/time/civil_time.h"
#include "absl/time/time.h"
#include "base/testing/log_capture.h"
#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "platform/debug_output.h"

namespace base_logging {
namespace {

using ::testing::HasSubstr;
using ::testing::MatchesRegex;

TEST(BasenameTest, CutsAtLastSlashOfEitherKind) {
  // In the mixed paths the later separator wins, whichever kind it is.
  struct Case {
    const char* path;
    const char* base;
  } cases[] = {
      {"a/b/c.cc", "c.cc"},
      {"a\\b\\c.cc", "c.cc"},
      {"a/b\\c.cc", "c.cc"},
      {"a\\b/c.cc", "c.cc"},
      {"c.cc", "c.cc"},
      {"dir/", ""},
      {"", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(Basename(c.path), c.base) << c.path;
}

TEST(FormatPrefixTest, SeverityTimeThreadFileAndLine) {
  // Built from local civil time because the prefix prints local time; the expected text then holds
  // in any time zone of the machine.
  const absl::Time t = absl::FromCivil(absl::CivilSecond(2026, 3, 7, 9, 5, 4),
                                       absl::LocalTimeZone()) +
                       absl::Microseconds(42);
  // The four spaces before 4711 are one separator and three of padding to 7 columns; 42
  // microseconds print as 000042.
  EXPECT_EQ(FormatPrefix(absl::LogSeverity::kError, t, 4711,
                         "C:\\src\\logging\\recorder.cc", 120),
            "E0307 09:05:04.000042    4711 recorder.cc:120] ");
  EXPECT_EQ(FormatPrefix(absl::LogSeverity::kInfo, t, 7, "x.cc", 1)[0], 'I');
  EXPECT_EQ(FormatPrefix(absl::LogSeverity::kWarning, t, 7, "x.cc", 1)[0], 'W');
  EXPECT_EQ(FormatPrefix(absl::LogSeverity::kFatal, t, 7, "x.cc", 1)[0], 'F');
}

TEST(LogTest, SinkGetsTextPrefixAndLocation) {
  base_testing::ScopedLogCapture sink;
  // Names the line of the LOG statement, which must stay directly below.
  const int line = __LINE__ + 1;
  LOG(WARNING) << "queued " << 3 << " events";
  const std::vector<base_testing::LoggedLine> lines = sink.Lines();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].text, "queued 3 events");
  EXPECT_EQ(lines[0].file, "log_test.cc");
  EXPECT_EQ(lines[0].line, line);
  // The " +" takes in both the separator and the padding, whose length varies with the thread id.
  EXPECT_THAT(lines[0].text_with_prefix,
              MatchesRegex("W[0-9]{4} [0-9]{2}:[0-9]{2}:[0-9]{2}\\.[0-9]{6} +"
                           "[0-9]+ log_test\\.cc:[0-9]+\\] queued 3 events\n"));
}

TEST(LogTest, EveryMessageAlsoReachesDebugOutput) {
  std::vector<std::string> seen;
  // The hook refers to the local `seen`, so it is cleared before the assertions, one of which can
  // leave the test early.
  platform::SetDebugOutputHookForTesting(
      [&](absl::string_view text) { seen.emplace_back(text); });
  LOG(INFO) << "to the debugger";
  platform::SetDebugOutputHookForTesting(nullptr);
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_THAT(seen[0], HasSubstr("] to the debugger\n"));
}

TEST(LogTest, StderrHonoursThreshold) {
  const absl::LogSeverityAtLeast saved = StderrThreshold();
  // Set explicitly, since the logging flags may have lowered the threshold to INFO at load, and
  // "hidden" would then be printed.
  SetStderrThreshold(absl::LogSeverityAtLeast::kError);
  testing::internal::CaptureStderr();
  LOG(WARNING) << "hidden";
  LOG(ERROR) << "shown";
  std::string err = testing::internal::GetCapturedStderr();
  SetStderrThreshold(saved);
  EXPECT_THAT(err, ::testing::Not(HasSubstr("hidden")));
  EXPECT_THAT(err, HasSubstr("] shown\n"));
}

TEST(LogTest, LogIfEvaluatesStreamOnlyWhenTrue) {
  base_testing::ScopedLogCapture sink;
  int evaluated = 0;
  auto count = [&] { return ++evaluated; };
  // The macro expands to a conditional expression, so a false condition skips the whole stream,
  // including the call to count().
  LOG_IF(INFO, false) << count();
  LOG_IF(INFO, true) << count();
  EXPECT_EQ(evaluated, 1);
  EXPECT_EQ(sink.Texts(), std::vector<std::string>{"1"});
}

// A sink whose Send logs (itself or through code it calls) must neither
// deadlock on the sink list nor feed itself: its message goes to standard
// error only, whatever the threshold.
class LoggingSink : public LogSink {
 public:
  // Copies the text, because the entry's views point into strings that live only while the message
  // is being sent.
  void Send(const LogEntry& entry) override {
    texts.emplace_back(entry.text);
    LOG(INFO) << "from inside Send: " << entry.text;
  }
  void Flush() override { LOG(INFO) << "from inside Flush"; }
  std::vector<std::string> texts;
};

TEST(LogTest, MessagesLoggedBySinksGoToStderrOnly) {
  const absl::LogSeverityAtLeast saved = StderrThreshold();
  // Above every severity, so whatever standard error receives here came through the rule for
  // messages logged inside a sink.
  SetStderrThreshold(absl::LogSeverityAtLeast::kInfinity);
  LoggingSink logging;
  base_testing::ScopedLogCapture other;
  AddLogSink(&logging);
  testing::internal::CaptureStderr();
  LOG(INFO) << "outer";
  // Calls LoggingSink::Flush with the sink list locked, which covers the second way a sink can log
  // from inside.
  FlushLogSinks();
  const std::string err = testing::internal::GetCapturedStderr();
  // The list holds a plain pointer to this local sink, so it must be removed before the test
  // returns.
  RemoveLogSink(&logging);
  SetStderrThreshold(saved);

  EXPECT_EQ(logging.texts, std::vector<std::string>{"outer"});
  EXPECT_EQ(other.Texts(), std::vector<std::string>{"outer"});
  EXPECT_THAT(err, HasSubstr("] from inside Send: outer\n"));
  EXPECT_THAT(err, HasSubstr("] from inside Flush\n"));
  // The bracket matters: the line logged inside Send also ends in "outer", but after a colon and
  // not right after the prefix.
  EXPECT_THAT(err, ::testing::Not(HasSubstr("] outer\n")));
}

class FatalSink : public LogSink {
 public:
  // The inner message skips the sink list, whose lock this thread already holds. It is written to
  // standard error, FlushLogSinks returns after flushing that stream, and abort() follows.
  void Send(const LogEntry& entry) override {
    LOG(FATAL) << "sink gave up on " << entry.text;
  }
};

TEST(LogDeathTest, FatalInsideASinkStillEndsTheProcess) {
  EXPECT_DEATH(
      {
        FatalSink sink;
        AddLogSink(&sink);
        LOG(WARNING) << "trigger";
      },
      "log_test\\.cc:[0-9]+\\] sink gave up on trigger");
}

TEST(SendToSinkTest, OnlyThatSinkSeesTheMessage) {
  base_testing::ScopedLogCapture registered;
  // Left off the sink list, so the one message it receives can only have come from SendToSink
  // itself.
  base_testing::ScopedLogCapture own{
      base_testing::ScopedLogCapture::Unregistered{}};
  const int line = __LINE__;
  SendToSink(&own, "dir/own.cc", line, absl::LogSeverity::kError, "direct");
  EXPECT_TRUE(registered.Texts().empty());
  ASSERT_EQ(own.Texts(), std::vector<std::string>{"direct"});
  EXPECT_EQ(own.Lines()[0].file, "own.cc");
  // The 15 characters are the time: eight for hours, minutes and seconds, a dot and six digits of
  // microseconds.
  EXPECT_THAT(
      own.Lines()[0].text_with_prefix,
      MatchesRegex(absl::StrCat("E[0-9]{4} [0-9:.]{15} +[0-9]+ own\\.cc:", line,
                                "\\] direct\n")));
}

TEST(LogDeathTest, FatalWritesLocationAndAborts) {
  EXPECT_DEATH({ LOG(FATAL) << "cannot go on"; },
               "F[0-9]{4} .* log_test\\.cc:[0-9]+\\] cannot go on");
}

TEST(LogDeathTest, FatalReachesStderrWhateverTheThreshold) {
  // The threshold changes only in the child process, so there is nothing to restore.
  EXPECT_DEATH(
      {
        SetStderrThreshold(absl::LogSeverityAtLeast::kInfinity);
        LOG(FATAL) << "still shown";
      },
      "still shown");
}

TEST(CheckDeathTest, FailedChecksNameTheCondition) {
  int a = 1, b = 2;
  // CHECK writes a space after the condition, so streamed text follows directly as "a == b extra".
  // The comparison macros put both values in between.
  EXPECT_DEATH({ CHECK(a == b) << "extra"; }, "Check failed: a == b extra");
  EXPECT_DEATH({ CHECK_EQ(a, b); }, "Check failed: a == b \\(1 vs\\. 2\\)");
  EXPECT_DEATH({ CHECK_GT(a, b) << "why"; },
               "Check failed: a > b \\(1 vs\\. 2\\) why");
  EXPECT_DEATH({ CHECK_OK(absl::InternalError("boom")); },
               "Check failed: absl::InternalError\\(\"boom\"\\) is OK "
               "\\(INTERNAL: boom\\)");
}

TEST(CheckTest, PassingChecksEvaluateOnce) {
  // Two of the three checks call one(), so a total of 2 means that each evaluated its argument
  // once. A passing check ends its while loop at the first test of the condition.
  int calls = 0;
  auto one = [&] {
    ++calls;
    return 1;
  };
  CHECK_EQ(one(), 1);
  CHECK(one() == 1);
  CHECK_OK(absl::OkStatus());
  EXPECT_EQ(calls, 2);
}

}  // namespace
}  // namespace base_logging
