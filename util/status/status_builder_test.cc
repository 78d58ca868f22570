/*
 * Checks how StatusBuilder joins streamed text to a status, when it logs, and what it converts to.
 * A test starts from an absl::Status, streams text or sets options, then converts. The log line is
 * written at that conversion, not when LogError or Log is called, so a ScopedLogCapture has to be
 * alive by then. LogAndDiscard serves the cases that need the line but not the status. The
 * functions near the end put the early-return macros into real callers, and the death tests cover
 * fatal severity.
 */
#include "util/status/status_builder.h"

#include <cerrno>
#include <iomanip>
#include <string>
#include <vector>

#include "absl/status/status.h"
#include "absl/status/statusor.h"
#include "absl/strings/str_cat.h"
#include "absl/strings/string_view.h"
#include "absl/synchronization/mutex.h"
#include "base/logging/log.h"
#include "base/testing/log_capture.h"
#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "util/status/error_space.h"
#include "util/status/status_macros.h"
#include "util/status/status_payload.h"

namespace util {
namespace {

using ::testing::HasSubstr;
using ::testing::MatchesRegex;
using ::testing::StartsWith;

using ::base_testing::LoggedLine;
using ::base_testing::ScopedLogCapture;

TEST(StatusBuilderTest, OkBuilderHoldsNothingAndLogsNothing) {
  ScopedLogCapture capture;
  StatusBuilder builder(absl::OkStatus());
  // An absl::Status that is OK carries no message, so the text and the number are dropped.
  builder << "text" << 42;
  builder.LogError().EmitStackTrace();
  EXPECT_TRUE(builder.ok());
  EXPECT_EQ(builder.code(), absl::StatusCode::kOk);
  EXPECT_EQ(builder.CopyToStatus(), absl::OkStatus());
  EXPECT_EQ(std::move(builder).CreateStatusAndConditionallyLog(),
            absl::OkStatus());
  EXPECT_TRUE(capture.Lines().empty());
}

// Text, numbers and manipulators keep their order and their formatting
// whichever way each piece reaches the message; a manipulator applies to the
// text after it.
TEST(StatusBuilderTest, StreamedPiecesKeepOrderAndFormatting) {
  const std::string text = "s";
  const absl::string_view view = "v";
  char buffer[] = "b";
  // setw(4) pads just the next piece, so "w" gets three spaces before it, while hex stays in force
  // and 255 comes out as ff.
  const absl::Status built = StatusBuilder(absl::UnknownError(""))
                             << "a" << text << view << buffer << 7
                             << std::setw(4) << "w" << text << std::hex << 255
                             << view;
  EXPECT_EQ(built.message(), "asvb7   wsffv");
}

TEST(StatusBuilderTest, JoinStyles) {
  struct Case {
    const char* old_message;
    MessageJoinStyle style;
    const char* expected;
  };
  // Annotate puts "; " between old and new text, append and prepend put nothing: "a" with "b"
  // gives "a; b", "ab" and "ba".
  const Case kCases[] = {
      {"", MessageJoinStyle::kAnnotate, "b"},
      {"a", MessageJoinStyle::kAnnotate, "a; b"},
      {"a", MessageJoinStyle::kAppend, "ab"},
      {"a", MessageJoinStyle::kPrepend, "ba"},
      {"", MessageJoinStyle::kPrepend, "b"},
      {"a", static_cast<MessageJoinStyle>(7), "ab"},  // acts as append
  };
  for (const Case& c : kCases) {
    const absl::Status status =
        StatusBuilder(absl::AbortedError(c.old_message)).SetJoinStyle(c.style)
        << "b";
    EXPECT_EQ(status, absl::AbortedError(c.expected))
        << c.old_message << " style " << static_cast<int>(c.style);
  }
  // Prepending adds no separator, so the streamed text must bring its own ": ".
  const absl::Status prepended =
      StatusBuilder(absl::UnauthenticatedError("Oauth token is invalid"))
          .SetPrepend()
      << "Failed to send request to Loftmark: ";
  EXPECT_EQ(prepended.message(),
            "Failed to send request to Loftmark: Oauth token is invalid");
  EXPECT_EQ(prepended.code(), absl::StatusCode::kUnauthenticated);
}

TEST(StatusBuilderTest, NothingStreamedGivesTheSameStatus) {
  absl::Status status = MakeStatusInSpace(PosixErrorSpace(), ENOENT, "open");
  status.SetPayload("type.example/extra", absl::Cord("x"));
  EXPECT_EQ(absl::Status(StatusBuilder(status)), status);
  // An empty streamed text is no text.
  EXPECT_EQ(absl::Status(StatusBuilder(status) << ""), status);
}

TEST(StatusBuilderTest, StreamedTextKeepsSpaceAndPayloads) {
  absl::Status status = MakeStatusInSpace(PosixErrorSpace(), ENOENT, "open");
  status.SetPayload("type.example/extra", absl::Cord("x"));
  // absl::Status has no setter for its message, so adding text means making a new status; code,
  // error space and foreign payloads have to be carried over to it.
  const absl::Status joined = StatusBuilder(status) << "file " << 7;
  EXPECT_EQ(joined.message(), "open; file 7");
  EXPECT_EQ(joined.code(), absl::StatusCode::kNotFound);
  EXPECT_EQ(SpaceAndCodeOf(joined).space, PosixErrorSpace());
  EXPECT_EQ(SpaceAndCodeOf(joined).code, ENOENT);
  EXPECT_EQ(joined.GetPayload("type.example/extra"), absl::Cord("x"));
}

TEST(StatusBuilderTest, StreamedTextKeepsAnUnregisteredSpaceAndTheCode) {
  // The explicit length 4 keeps the zero byte, where a C string would end. The name stands in its
  // own literal because \x0b followed directly by f would be read as one longer hex escape. By
  // ParseErrorSpacePayload's rules this is code 0 and an 11-byte name.
  const std::string payload =
      std::string("\x08\x00\x12\x0b", 4) + "foo::Bar123";
  absl::Status status = absl::InternalError("old");
  status.SetPayload(kErrorSpacePayloadUrl, absl::Cord(payload));
  // The payload says code 0 while the status says kInternal; the status's own code must win, or a
  // failure could come out as OK.
  const absl::Status built = StatusBuilder(status) << "more";
  EXPECT_EQ(built.code(), absl::StatusCode::kInternal);
  EXPECT_EQ(built.GetPayload(kErrorSpacePayloadUrl), absl::Cord(payload));
  const absl::StatusOr<int> as_or = StatusBuilder(status) << "more";
  EXPECT_EQ(as_or.status().code(), absl::StatusCode::kInternal);
}

TEST(StatusBuilderTest, MovedFromStatusReadsAsSuch) {
  absl::Status moved = absl::InternalError("gone");
  // std::move alone changes nothing; constructing taker is what empties moved.
  absl::Status taker = std::move(moved);
  const absl::Status joined = StatusBuilder(moved)
                              << "x";  // NOLINT: use after move
  EXPECT_EQ(joined.message(), "Status accessed after move.; x");
}

TEST(StatusBuilderTest, CapturesTheSourceLocation) {
  // The expected number is counted from this line, so the builder must stay on the very next one.
  const int line = __LINE__ + 1;
  StatusBuilder builder(absl::InternalError("x"));
  EXPECT_EQ(builder.source_location().line(), static_cast<uint32_t>(line));
  EXPECT_THAT(builder.source_location().file_name(),
              HasSubstr("status_builder_test.cc"));

  const uint32_t explicit_line = __LINE__ + 1;
  const StatusBuilder explicit_location(absl::InternalError("x"), UTIL_LOC);
  EXPECT_EQ(explicit_location.source_location().line(), explicit_line);

  const int error_line = __LINE__ + 1;
  StatusBuilder error = InvalidArgumentErrorBuilder() << "Log event is null";
  EXPECT_EQ(error.source_location().line(), static_cast<uint32_t>(error_line));
  EXPECT_EQ(absl::Status(error),
            absl::InvalidArgumentError("Log event is null"));
}

TEST(StatusBuilderTest, LogErrorWritesOneLineAtTheBuilderLocation) {
  ScopedLogCapture capture;
  // The builder has to start on the very next line. The parentheses let LogAndDiscard apply to the
  // streamed builder; without them the dot would bind to the string literal.
  const int line = __LINE__ + 1;
  (StatusBuilder(absl::NotFoundError("queue gone")).LogError()
   << "Error when exporting primary metrics queue.")
      .LogAndDiscard();
  const std::vector<LoggedLine> lines = capture.Lines();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].severity, absl::LogSeverity::kError);
  EXPECT_EQ(lines[0].file, "status_builder_test.cc");
  EXPECT_EQ(lines[0].line, line);
  EXPECT_EQ(
      lines[0].text,
      "NOT_FOUND: queue gone; Error when exporting primary metrics queue.");
  // MatchesRegex has to match the whole string, hence the final newline, which text lacks. Date,
  // time and thread id vary, so they are matched by shape.
  EXPECT_THAT(lines[0].text_with_prefix,
              MatchesRegex(absl::StrCat(
                  "E[0-9]{4} [0-9]{2}:[0-9]{2}:[0-9]{2}\\.[0-9]{6} +[0-9]+ "
                  "status_builder_test\\.cc:",
                  line,
                  "\\] NOT_FOUND: queue gone; Error when exporting primary "
                  "metrics queue\\.\n")));
}

TEST(StatusBuilderTest, LoggedTextShowsPayloads) {
  ScopedLogCapture capture;
  StatusBuilder(MakeStatusInSpace(PosixErrorSpace(), ENOENT, "open"))
      .LogWarning()
      .LogAndDiscard();
  const std::vector<LoggedLine> lines = capture.Lines();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].severity, absl::LogSeverity::kWarning);
  // The quoted part comes from StatusPayloadPrinter. Building the expectation from strerror keeps
  // it independent of the platform's wording.
  EXPECT_EQ(lines[0].text,
            absl::StrCat("NOT_FOUND: open [", kErrorSpacePayloadUrl,
                         "='util::PosixErrorSpace::", strerror(ENOENT), "']"));
}

TEST(StatusBuilderTest, SeverityIsClamped) {
  struct Case {
    int severity;
    absl::LogSeverity logged;
  };
  // Values above kFatal, which is 3, fall to kError, so an out-of-range number does not end the
  // process; values below 0 rise to kInfo. kFatal itself is left to the death test.
  const Case kCases[] = {
      {7, absl::LogSeverity::kError},   {4, absl::LogSeverity::kError},
      {-1, absl::LogSeverity::kInfo},   {0, absl::LogSeverity::kInfo},
      {1, absl::LogSeverity::kWarning},
  };
  for (const Case& c : kCases) {
    ScopedLogCapture capture;
    StatusBuilder(absl::InternalError("x"))
        .Log(static_cast<absl::LogSeverity>(c.severity))
        .LogAndDiscard();
    const std::vector<LoggedLine> lines = capture.Lines();
    ASSERT_EQ(lines.size(), 1u) << c.severity;
    EXPECT_EQ(lines[0].severity, c.logged) << c.severity;
  }
}

// Lines logged by `conversions` builders in mode every-N made at `site`.
int LogsAtSite(SourceLocation site, int conversions, int n) {
  // The capture lives for one call, so the result counts just that call's lines, while the count
  // kept for the site goes on between calls.
  ScopedLogCapture capture;
  for (int i = 0; i < conversions; ++i) {
    StatusBuilder(absl::InternalError("x"), site)
        .LogEveryN(absl::LogSeverity::kWarning, n)
        .LogAndDiscard();
  }
  return static_cast<int>(capture.Lines().size());
}

TEST(StatusBuilderTest, LogEveryNCountsPerSite) {
  // The two sites sit on different lines so that they differ. The count for one_site carries over,
  // so the order of the calls matters: it stands at 1, 3 and 7 after them.
  const SourceLocation one_site = UTIL_LOC;
  const SourceLocation another_site = UTIL_LOC;
  // The 1st, 4th and 7th conversion at a site log.
  EXPECT_EQ(LogsAtSite(one_site, 1, 3), 1);
  EXPECT_EQ(LogsAtSite(one_site, 2, 3), 0);  // the 2nd and 3rd
  EXPECT_EQ(LogsAtSite(one_site, 4, 3), 2);  // the 4th to the 7th
  // Another site has its own count.
  EXPECT_EQ(LogsAtSite(another_site, 2, 3), 1);
}

TEST(StatusBuilderTest, LogEveryZeroLogsEveryTime) {
  ScopedLogCapture capture;
  for (int i = 0; i < 3; ++i) {
    StatusBuilder(absl::InternalError("x"))
        .LogEveryN(absl::LogSeverity::kWarning, 0)
        .LogAndDiscard();
  }
  EXPECT_EQ(capture.Lines().size(), 3u);
}

TEST(StatusBuilderTest, LogEveryPeriod) {
  ScopedLogCapture capture;
  // The period is far longer than any stall of a loaded machine between two
  // passes, so only the first of these logs.
  for (int i = 0; i < 3; ++i) {
    StatusBuilder(absl::InternalError("an hour"))
        .LogEvery(absl::LogSeverity::kWarning, absl::Hours(1))
        .LogAndDiscard();
  }
  // A zero period has always elapsed, so these three log, which with the single hourly line makes
  // four.
  for (int i = 0; i < 3; ++i) {
    StatusBuilder(absl::InternalError("no period"))
        .LogEvery(absl::LogSeverity::kWarning, absl::ZeroDuration())
        .LogAndDiscard();
  }
  const std::vector<LoggedLine> lines = capture.Lines();
  ASSERT_EQ(lines.size(), 4u);
  EXPECT_EQ(lines[0].text, "INTERNAL: an hour");
  EXPECT_EQ(lines[1].text, "INTERNAL: no period");
}

TEST(StatusBuilderTest, VerboseLogging) {
  ScopedLogCapture capture;
  // Relies on a verbosity of 0 for this file: level 0 passes and is logged as INFO, level 1 does
  // not.
  StatusBuilder(absl::InternalError("v0")).VLog(0).LogAndDiscard();
  StatusBuilder(absl::InternalError("v1")).VLog(1).LogAndDiscard();
  const std::vector<LoggedLine> lines = capture.Lines();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].text, "INTERNAL: v0");
  EXPECT_EQ(lines[0].severity, absl::LogSeverity::kInfo);
}

TEST(StatusBuilderTest, SinksAndDefaultDestinations) {
  ScopedLogCapture everything;
  // Being unregistered, own receives just the lines a builder sends to it, whereas everything
  // hears what goes to the default destinations.
  ScopedLogCapture own{ScopedLogCapture::Unregistered{}};

  const absl::Status silent = StatusBuilder(absl::InternalError("silent"))
                                  .LogError()
                                  .SetLogToDefaultSinks(false);
  EXPECT_EQ(silent, absl::InternalError("silent"));
  EXPECT_TRUE(everything.Lines().empty());

  StatusBuilder(absl::InternalError("only"))
      .LogError()
      .OnlyOutputToSink(&own)
      .LogAndDiscard();
  EXPECT_TRUE(everything.Lines().empty());
  ASSERT_EQ(own.Lines().size(), 1u);
  EXPECT_EQ(own.Lines()[0].text, "INTERNAL: only");
  EXPECT_THAT(own.Lines()[0].text_with_prefix, StartsWith("E"));
  EXPECT_THAT(own.Lines()[0].text_with_prefix,
              HasSubstr("status_builder_test.cc:"));

  // This line reaches both: it is the first for everything, which the two builders above bypassed,
  // and the second for own.
  StatusBuilder(absl::InternalError("also"))
      .LogError()
      .AlsoOutputToSink(&own)
      .LogAndDiscard();
  ASSERT_EQ(everything.Lines().size(), 1u);
  ASSERT_EQ(own.Lines().size(), 2u);
  EXPECT_EQ(own.Lines()[1].text, "INTERNAL: also");
}

TEST(StatusBuilderTest, CopyToStatusKeepsTheBuilder) {
  ScopedLogCapture capture;
  StatusBuilder builder(absl::DataLossError("a"));
  // LogError returns the builder itself, so the text streamed after it lands in builder.
  builder.LogError() << "b";
  const absl::Status first = builder.CopyToStatus();
  const absl::Status second = builder.CopyToStatus();
  EXPECT_EQ(first, absl::DataLossError("a; b"));
  EXPECT_EQ(first, second);
  // Each copy logs again, hence two lines from one builder.
  EXPECT_EQ(capture.Lines().size(), 2u);
  EXPECT_FALSE(builder.ok());

  // A copied builder streams onto its own text.
  StatusBuilder copy = builder;
  copy << " more";
  // New text extends the streamed "b" before the join, so there is a single "; " and not "a; b;
  // more".
  EXPECT_EQ(copy.CopyToStatus().message(), "a; b more");
  EXPECT_EQ(builder.CopyToStatus().message(), "a; b");

  const absl::Status given_up =
      std::move(builder).CreateStatusAndConditionallyLog();
  EXPECT_EQ(given_up, absl::DataLossError("a; b"));
}

TEST(StatusBuilderTest, StackTraceOption) {
  ScopedLogCapture capture;
  StatusBuilder(absl::InternalError("x"))
      .LogError()
      .EmitStackTrace()
      .LogAndDiscard();
  const std::vector<LoggedLine> lines = capture.Lines();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_THAT(lines[0].text, StartsWith("INTERNAL: x\nStack trace:\n    @ "));
}

absl::StatusOr<int> FailWithText() {
  return StatusBuilder(absl::OutOfRangeError("x")) << "y";
}

absl::Status Passes() { return absl::OkStatus(); }
absl::Status Fails() { return absl::FailedPreconditionError("inner"); }
absl::StatusOr<int> Value(bool ok) {
  if (ok) return 5;
  return absl::NotFoundError("no value");
}

absl::Status UsesMacros(bool fail, bool fail_value, int* out) {
  RETURN_IF_ERROR(Passes()) << "not reached";
  // The macro expands to several statements and declares v in this scope, so it cannot be the
  // unbraced body of an if. A failed Value returns here, with *out untouched.
  ASSIGN_OR_RETURN(int v, Value(!fail_value));
  if (fail) {
    // v is 5 by now, so the caller gets "inner; outer 5". The streamed operands sit in the macro's
    // else branch and are evaluated just on failure.
    RETURN_IF_ERROR(Fails()) << "outer " << v;
  }
  *out = v;
  return absl::OkStatus();
}

absl::StatusOr<int> MacroIntoStatusOr() {
  RETURN_IF_ERROR(Fails());
  return 1;
}

TEST(StatusBuilderTest, ConversionsAndMacros) {
  EXPECT_EQ(FailWithText().status(), absl::OutOfRangeError("x; y"));
  int out = 0;
  EXPECT_EQ(UsesMacros(false, false, &out), absl::OkStatus());
  EXPECT_EQ(out, 5);
  EXPECT_EQ(UsesMacros(true, false, &out),
            absl::FailedPreconditionError("inner; outer 5"));
  EXPECT_EQ(UsesMacros(false, true, &out), absl::NotFoundError("no value"));
  EXPECT_EQ(MacroIntoStatusOr().status(),
            absl::FailedPreconditionError("inner"));
}

using StatusBuilderDeathTest = ::testing::Test;

TEST_F(StatusBuilderDeathTest, FatalEndsTheProcessAfterLogging) {
  // The threadsafe style runs the test binary again for the dying statement instead of only
  // forking, which matters once threads exist.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // The pattern is matched against the child's stderr, so it shows that the line was written
  // before the process ended.
  EXPECT_DEATH(
      StatusBuilder(absl::InternalError("boom"))
          .Log(absl::LogSeverity::kFatal)
          .LogAndDiscard(),
      "F[0-9]{4} .* status_builder_test\\.cc:[0-9]+\\] INTERNAL: boom");
  // Sending the line solely to a private sink must not disarm the fatal end. The sink is made
  // inside the statement, so it lives in the child process.
  EXPECT_DEATH(
      {
        ScopedLogCapture own{ScopedLogCapture::Unregistered{}};
        StatusBuilder(absl::InternalError("boom"))
            .Log(absl::LogSeverity::kFatal)
            .OnlyOutputToSink(&own)
            .LogAndDiscard();
      },
      "");
}

}  // namespace
}  // namespace util
