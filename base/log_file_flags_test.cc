/*
 * Checks how the environment at load and later flag changes decide the standard-error threshold
 * and the log directory. The environment cases start this same binary again as a child, which
 * prints one probe line that the parent compares whole. The other cases call SetFlag or
 * UpdateStderrThreshold in this process, so they save the process-wide state first and put it back
 * at the end.
 */
#include "base/log_file_flags.h"

#include <cstdio>
#include <cstdlib>
#include <string>

#include "absl/flags/flag.h"
#include "absl/strings/str_cat.h"
#include "base/logging/log.h"
#include "base/testing/run_self.h"
#include "gtest/gtest.h"

namespace base_logging {
namespace {

// The flags read the environment at load, so each case runs this binary again
// with its environment and the probe below, which prints what load produced.
TEST(LogFlagsProbe, DISABLED_Print) {
  // RunProbe sets this variable; a run that merely enables disabled tests skips here.
  if (std::getenv("LOG_FLAGS_PROBE") == nullptr) GTEST_SKIP();
  // The expected strings below repeat this format. The threshold prints as its number, so 0 is
  // INFO and 2 is ERROR.
  printf("probe: logtostderr=%d alsologtostderr=%d threshold=%d log_dir=[%s]\n",
         absl::GetFlag(FLAGS_logtostderr), absl::GetFlag(FLAGS_alsologtostderr),
         static_cast<int>(StderrThreshold()),
         absl::GetFlag(FLAGS_log_dir).c_str());
}

// Unsets the four variables before applying `env`, so that values inherited from the test runner,
// such as TEST_TMPDIR, cannot change a case's result.
std::string RunProbe(const std::string& env) {
  const std::string out = base_testing::RunSelf(
      absl::StrCat("-u VANTOR_LOG_DIR -u TEST_TMPDIR -u VANTOR_LOGTOSTDERR "
                   "-u VANTOR_ALSOLOGTOSTDERR LOG_FLAGS_PROBE=1 ",
                   env),
      "LogFlagsProbe.DISABLED_Print");
  // The expected strings end in a line feed, hence the one added here.
  return base_testing::LineAfter(out, "probe: ") + "\n";
}

TEST(LogFlagsTest, EnvironmentDefaultsAndThreshold) {
  struct Case {
    const char* env;
    const char* expected;
  } cases[] = {
      {"", "logtostderr=1 alsologtostderr=1 threshold=0 log_dir=[]\n"},
      {"VANTOR_LOGTOSTDERR=0 VANTOR_ALSOLOGTOSTDERR=0",
       "logtostderr=0 alsologtostderr=0 threshold=2 log_dir=[]\n"},
      {"VANTOR_LOGTOSTDERR=false VANTOR_ALSOLOGTOSTDERR=true",
       "logtostderr=0 alsologtostderr=1 threshold=0 log_dir=[]\n"},
      {"VANTOR_LOGTOSTDERR=yes VANTOR_ALSOLOGTOSTDERR=no",
       "logtostderr=1 alsologtostderr=0 threshold=0 log_dir=[]\n"},
      // A value that does not parse keeps the built-in default.
      {"VANTOR_LOGTOSTDERR=maybe VANTOR_ALSOLOGTOSTDERR=0",
       "logtostderr=1 alsologtostderr=0 threshold=0 log_dir=[]\n"},
      {"VANTOR_LOG_DIR=/var/log/x TEST_TMPDIR=/tmp/t",
       "logtostderr=1 alsologtostderr=1 threshold=0 log_dir=[/var/log/x]\n"},
      {"VANTOR_LOG_DIR= TEST_TMPDIR=/tmp/t",
       "logtostderr=1 alsologtostderr=1 threshold=0 log_dir=[/tmp/t]\n"},
  };
  // `c.env` in the failure message tells which row failed, since the rows share one expectation.
  for (const Case& c : cases) {
    EXPECT_EQ(RunProbe(c.env), c.expected) << c.env;
  }
}

// Setting the flags at run time: each callback weighs its own new value
// against the other flag's current one, not against its load-time default.
TEST(LogFlagsTest, RuntimeChangesSeeTheOtherFlagsValue) {
  const absl::LogSeverityAtLeast saved = StderrThreshold();
  const bool saved_to = absl::GetFlag(FLAGS_logtostderr);
  const bool saved_also = absl::GetFlag(FLAGS_alsologtostderr);
  struct Step {
    bool logtostderr, alsologtostderr;
    absl::LogSeverityAtLeast after;
  } steps[] = {
      {true, true, absl::LogSeverityAtLeast::kInfo},
      {false, true, absl::LogSeverityAtLeast::kInfo},
      {false, false, absl::LogSeverityAtLeast::kError},
      {true, false, absl::LogSeverityAtLeast::kInfo},
  };
  for (const Step& step : steps) {
    // Two callbacks run per step. For {false, false}, the first call still sees alsologtostderr
    // true and leaves INFO; the second finds both false and sets ERROR.
    absl::SetFlag(&FLAGS_logtostderr, step.logtostderr);
    absl::SetFlag(&FLAGS_alsologtostderr, step.alsologtostderr);
    EXPECT_EQ(StderrThreshold(), step.after)
        << step.logtostderr << " " << step.alsologtostderr;
  }
  // The flags go back before the threshold, because their callbacks may change it; the other order
  // could leave a threshold different from the saved one.
  absl::SetFlag(&FLAGS_logtostderr, saved_to);
  absl::SetFlag(&FLAGS_alsologtostderr, saved_also);
  SetStderrThreshold(saved);
}

TEST(LogFlagsTest, UpdateRule) {
  const absl::LogSeverityAtLeast saved = StderrThreshold();
  // Starting at WARNING shows that "unchanged" really leaves the value alone, and starting at
  // FATAL that two false flags do not lower it to ERROR.
  struct Case {
    absl::LogSeverityAtLeast before;
    bool flag, other;
    absl::LogSeverityAtLeast after;
  } cases[] = {
      {absl::LogSeverityAtLeast::kError, true, false,
       absl::LogSeverityAtLeast::kInfo},
      {absl::LogSeverityAtLeast::kWarning, false, true,
       absl::LogSeverityAtLeast::kWarning},
      {absl::LogSeverityAtLeast::kInfo, false, false,
       absl::LogSeverityAtLeast::kError},
      {absl::LogSeverityAtLeast::kFatal, false, false,
       absl::LogSeverityAtLeast::kFatal},
  };
  for (const Case& c : cases) {
    // The rule depends on the current threshold, so each row sets its own start instead of
    // inheriting the previous row's result.
    SetStderrThreshold(c.before);
    UpdateStderrThreshold(c.flag, c.other);
    EXPECT_EQ(StderrThreshold(), c.after);
  }
  SetStderrThreshold(saved);
}

}  // namespace
}  // namespace base_logging
