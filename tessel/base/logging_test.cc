/*
 * Checks the exact text that the logging, check, stack dump, thread-local slot and escaping
 * helpers produce. Messages are observed in two ways: through the entries of a CapturingWriter, or
 * as captured standard error when the default writer or the slot functions write there. Fatal
 * paths run as death tests, which judge a child process by its signal and its error output. For
 * dumps, KnownCaller supplies a frame with a known address, and ParseFrame turns each printed line
 * back into numbers that can be compared. The writer in use and the supply of slot keys are shared
 * by the whole process, so a test that takes either must give it back.
 */
#include "tessel/base/logging.h"

#include <signal.h>

#include <cstdint>
#include <string>
#include <thread>
#include <vector>

#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "platform/tls.h"
#include "tessel/base/testing/capturing_writer.h"

namespace tessel {
namespace base {
namespace {

using testing::CapturingWriter;
using ::testing::HasSubstr;

// The values 7 and -1 lie on either side of the named range 0 to 4, and both must reach the
// switch's default case.
TEST(TesselLogSeverityTest, NamesOfEverySeverity) {
  const struct {
    int severity;
    const char* name;
  } cases[] = {
      {0, "INFO"},
      {1, "WARNING"},
      {2, "ERROR"},
      {3, "FATAL"},
      {4, "DFATAL"},
      {7, "<Unknown severity>"},
      {-1, "<Unknown severity>"},
  };
  for (const auto& c : cases)
    EXPECT_STREQ(LogSeverityName(c.severity), c.name) << c.severity;
}

TEST(TesselLogMessageTest, DefaultWriterPrintsNamePrefixAndText) {
  const struct {
    int severity;
    const char* file;
    int line;
    const char* expected;
  } cases[] = {
      {TESSEL_INFO, "./tessel/net/a.cc", 50,
       "INFO [./tessel/net/a.cc:50] text\n"},
      {TESSEL_ERROR, "b.cc", 7, "ERROR [b.cc:7] text\n"},
      // DFATAL is an ordinary message under its own name: no dump, no end.
      {TESSEL_DFATAL, "c.cc", 1, "DFATAL [c.cc:1] text\n"},
      {7, "d.cc", 2, "<Unknown severity> [d.cc:2] text\n"},
  };
  for (const auto& c : cases) {
    ::testing::internal::CaptureStderr();
    // The temporary message ends with this statement and its destructor does the writing, so the
    // entry is complete before the captured text is fetched below.
    TesselLogMessage(c.file, c.line, c.severity).stream() << "text";
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), c.expected);
  }
}

TEST(TesselLogMessageTest, MacroNamesTheRepositoryPath) {
  CapturingWriter writer;
  // The prefix carries the line of the macro call, so the log statement must stay directly below
  // this one.
  const int line = __LINE__ + 1;
  TESSEL_LOG(WARNING) << "value " << 42;
  // This has to be an ASSERT: going on with no entry would index an empty vector below.
  ASSERT_EQ(writer.entries.size(), 1u);
  EXPECT_EQ(writer.entries[0].severity, TESSEL_WARNING);
  EXPECT_EQ(writer.entries[0].message, "[./tessel/base/logging_test.cc:" +
                                           std::to_string(line) + "] value 42");
}

// Made while compiling, where a write past the text would not compile.
constexpr auto kLongestRewrite =
    logging_internal::MakeRepositoryPath("tessel/x.cc");
// This is the tightest fit. The 11 characters and their terminator give N = 12, so the array holds
// 14; "./" and the text fill indexes 0 to 12, which leaves index 13 for the terminator.
static_assert(kLongestRewrite.text[0] == '.' &&
                  kLongestRewrite.text[12] == 'c' &&
                  kLongestRewrite.text[13] == '\0',
              "\"tessel/x.cc\" becomes \"./tessel/x.cc\"");

TEST(TesselLogMessageTest, CallSitePathsFromTheRepositoryRoot) {
  using logging_internal::MakeRepositoryPath;
  EXPECT_STREQ(MakeRepositoryPath("/home/build/src/tessel/net/a.cc").text,
               "./tessel/net/a.cc");
  EXPECT_STREQ(MakeRepositoryPath("../../../tessel/net/a.cc").text,
               "./tessel/net/a.cc");
  // Here "/tessel/" is found at index 1, so a new "." is put before the text from there on and the
  // path comes out unchanged.
  EXPECT_STREQ(MakeRepositoryPath("./tessel/base/b.cc").text,
               "./tessel/base/b.cc");
  // No slash precedes the folder, so the search for "/tessel/" fails and the separate prefix
  // comparison adds the "./".
  EXPECT_STREQ(MakeRepositoryPath("tessel/base/b.cc").text,
               "./tessel/base/b.cc");
  // A checkout inside a folder of the same name: the last one counts.
  EXPECT_STREQ(MakeRepositoryPath("/x/tessel/repo/tessel/c.h").text,
               "./tessel/c.h");
  EXPECT_STREQ(MakeRepositoryPath("/src/other/d.cc").text, "/src/other/d.cc");
  // The folder name must end with a slash: "/tessel-" differs from "/tessel/" in its eighth
  // character, so the path is kept whole.
  EXPECT_STREQ(MakeRepositoryPath("/src/tessel-base/e.cc").text,
               "/src/tessel-base/e.cc");
  EXPECT_STREQ(MakeRepositoryPath("tessel").text, "tessel");
  EXPECT_STREQ(MakeRepositoryPath("").text, "");
}

// The scopes carry the test: it relies on the end of each CapturingWriter putting back what was
// installed before it, first the outer writer and then the default one.
TEST(TesselLogMessageTest, InstalledWriterTakesOverAndGivesBack) {
  {
    CapturingWriter outer;
    {
      CapturingWriter inner;
      TESSEL_LOG(INFO) << "to inner";
      EXPECT_EQ(inner.entries.size(), 1u);
    }
    TESSEL_LOG(INFO) << "to outer";
    EXPECT_EQ(outer.entries.size(), 1u);
  }
  ::testing::internal::CaptureStderr();
  TESSEL_LOG(INFO) << "to the default";
  EXPECT_THAT(::testing::internal::GetCapturedStderr(),
              HasSubstr("] to the default\n"));
}

TEST(TesselCheckFailureMessageTest, Texts) {
  // The doubled single quotes are expected: TESSEL_CHECK_NOTNULL already quotes the value's name,
  // and CheckFailureMessage puts its own pair around the whole expression.
  EXPECT_EQ(CheckFailureMessage("CHECK_NOTNULL", "'worker' Must be non NULL"),
            "CHECK_NOTNULL failed: expression=''worker' Must be non NULL' ");
  EXPECT_EQ(CheckFailureMessage("CHECK", "\"session_handle_ != 0\""),
            "CHECK failed: expression='\"session_handle_ != 0\"' ");
  EXPECT_EQ(CheckFailureMessage("CHECK", ""), "CHECK failed: expression='' ");
}

TEST(TesselCheckNotNullTest, PassesAValueThrough) {
  int value = 3;
  int* pointer = &value;
  EXPECT_EQ(TESSEL_CHECK_NOTNULL(pointer), &value);
}

// EndFatal aborts right after the dump without raising the breakpoint, hence SIGABRT here where
// TESSEL_LOG(FATAL) ends with SIGTRAP. The blank before the line feed is the one that
// CheckFailureMessage leaves for streamed text.
TEST(TesselLoggingDeathTest, NullIsAFatalCheckThatAborts) {
  EXPECT_EXIT(
      {
        int* worker = nullptr;
        TESSEL_CHECK_NOTNULL(worker);
      },
      ::testing::KilledBySignal(SIGABRT),
      "FATAL \\[./tessel/base/logging:573\\] CHECK_NOTNULL failed: "
      "expression=''worker' Must be non NULL' \nFATAL Dumping stack:\n#00 pc ");
}

TEST(TesselLoggingDeathTest, FatalRaisesABreakpointAfterTheDump) {
  EXPECT_EXIT({ TESSEL_LOG(FATAL) << "the end"; },
              ::testing::KilledBySignal(SIGTRAP),
              "FATAL \\[[^]]*\\] the end\nFATAL Dumping stack:\n");
}

// With SIGTRAP ignored, raise returns and the destructor has to reach abort. The pattern does not
// look for "ran on"; it is the required SIGABRT that fails the test if execution continues.
TEST(TesselLoggingDeathTest, FatalAbortsWhenTheBreakpointReturns) {
  EXPECT_EXIT(
      {
        signal(SIGTRAP, SIG_IGN);
        TESSEL_LOG(FATAL) << "ignored trap";
        fprintf(stderr, "ran on\n");
      },
      ::testing::KilledBySignal(SIGABRT),
      "ignored trap\nFATAL Dumping stack:\n");
}

TEST(TesselLoggingDeathTest, CheckWritesTheQuotedConditionAndTheText) {
  EXPECT_EXIT(
      {
        const int session_handle_ = 0;
        TESSEL_CHECK(session_handle_ != 0) << "Couldn't open a session.";
      },
      ::testing::KilledBySignal(SIGTRAP),
      "FATAL \\[[^]]*\\] CHECK failed: expression='\"session_handle_ != 0\"' "
      "Couldn't open a session.\n");
}

// A true condition takes the empty branch of the macro, so no message object is made and the
// streamed operands are not evaluated.
TEST(TesselCheckTest, TrueConditionWritesNothing) {
  CapturingWriter writer;
  const int handle = 1;
  TESSEL_CHECK(handle != 0) << "unused";
  EXPECT_TRUE(writer.entries.empty());
}

// One parsed dump line. ParseFrame assigns fields only after its last rejection, so a frame that
// is not valid still holds these defaults.
struct Frame {
  bool valid = false;
  int number = -1;
  uintptr_t pc = 0;
  std::string name;
  uintptr_t displacement = 0;
};

// "#NN pc " + 16 lower-case hex digits + "  " + optional "(name+displacement)".
Frame ParseFrame(const std::string& line) {
  Frame frame;
  // In "#00 pc 0000000000000010  " this finds index 3, so the number is "00", the hex digits start
  // at 7 and the rest starts at 23. An index below 3 would mean fewer than two digits.
  const size_t pc_at = line.find(" pc ");
  if (line.size() < 2 || line[0] != '#' || pc_at == std::string::npos ||
      pc_at < 3)
    return frame;
  const std::string number = line.substr(1, pc_at - 1);
  if (number.find_first_not_of("0123456789") != std::string::npos) return frame;
  const std::string hex = line.substr(pc_at + 4, 16);
  if (hex.size() != 16 ||
      hex.find_first_not_of("0123456789abcdef") != std::string::npos) {
    return frame;
  }
  // The length check on hex must come first: it proves that the line reaches this offset, and
  // substr throws when started past the end.
  const std::string rest = line.substr(pc_at + 4 + 16);
  // Two blanks stand here because the module name printed between them is empty.
  if (rest.rfind("  ", 0) != 0) return frame;
  const std::string symbol = rest.substr(2);
  if (!symbol.empty()) {
    // The last plus sign is the separator, since a C++ name such as operator+ may contain one. For
    // "(f+12)" it is at index 2, giving the name "f" and the displacement "12".
    const size_t plus = symbol.rfind('+');
    if (symbol.front() != '(' || symbol.back() != ')' ||
        plus == std::string::npos)
      return frame;
    const std::string displacement =
        symbol.substr(plus + 1, symbol.size() - plus - 2);
    if (displacement.empty() ||
        displacement.find_first_not_of("0123456789") != std::string::npos) {
      return frame;
    }
    frame.name = symbol.substr(1, plus - 1);
    frame.displacement = std::stoull(displacement);
  }
  frame.number = std::stoi(number);
  frame.pc = std::stoull(hex, nullptr, 16);
  frame.valid = true;
  return frame;
}

// Must not be inlined, or the stack would hold no frame of its own to look for.
__attribute__((noinline)) void KnownCaller(int severity) {
  DumpStackTrace(severity);
  asm volatile("" ::: "memory");  // keeps the call from being a tail call
}

TEST(TesselDumpStackTraceTest, FramesNameTheirFunctionAndDisplacement) {
  CapturingWriter writer;
  KnownCaller(TESSEL_INFO);
  ASSERT_EQ(writer.entries.size(), 1u);
  EXPECT_EQ(writer.entries[0].severity, TESSEL_INFO);
  const std::string& text = writer.entries[0].message;
  ASSERT_EQ(text.rfind("Dumping stack:\n", 0), 0u) << text;
  // One line feed ends the last frame line and the other closes the entry.
  ASSERT_EQ(text.substr(text.size() - 2), "\n\n");

  std::vector<std::string> lines;
  // sizeof counts the terminating NUL too, so one is taken off to land on the first frame line.
  size_t begin = sizeof("Dumping stack:\n") - 1;
  for (size_t end; (end = text.find('\n', begin)) != std::string::npos;
       begin = end + 1) {
    lines.push_back(text.substr(begin, end - begin));
  }
  ASSERT_GE(lines.size(), 3u);
  EXPECT_EQ(lines.back(), "");  // the closing line feed
  lines.pop_back();
  bool found_caller = false;
  for (size_t i = 0; i < lines.size(); ++i) {
    const Frame frame = ParseFrame(lines[i]);
    ASSERT_TRUE(frame.valid) << lines[i];
    EXPECT_EQ(frame.number, static_cast<int>(i)) << lines[i];
    if (frame.name.find("KnownCaller") == std::string::npos) continue;
    found_caller = true;
    // The displacement counts from the start of the symbol, so subtracting it from the printed
    // address must give the function's own address.
    EXPECT_EQ(frame.pc - frame.displacement,
              reinterpret_cast<uintptr_t>(&KnownCaller))
        << lines[i];
  }
  EXPECT_TRUE(found_caller) << text;
  // The capture routine itself is left out; the first frame is the dump.
  EXPECT_THAT(lines[0], HasSubstr("DumpStackTrace"));
}

// ToString starts at the second address, so a single one yields no lines. The three line feeds
// come from the heading, DumpStackTrace and the default writer. FATAL is only a label here; ending
// the process is left to TesselLogMessage.
TEST(TesselDumpStackTraceTest, OnlyTheCaptureFrameGivesNoFrameLine) {
  StackTrace trace(std::vector<void*>{reinterpret_cast<void*>(&KnownCaller)});
  ::testing::internal::CaptureStderr();
  DumpStackTrace(TESSEL_FATAL, trace);
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            "FATAL Dumping stack:\n\n\n");
}

// The null entry stands in the capture routine's place and is skipped, so 0x10 becomes frame 00.
TEST(TesselDumpStackTraceTest, UnknownAddressHasNoSymbolPart) {
  StackTrace trace(std::vector<void*>{nullptr, reinterpret_cast<void*>(0x10)});
  EXPECT_EQ(trace.ToString(), "#00 pc 0000000000000010  \n");
}

TEST(TesselTlsKeyTest, KeysHoldOneValuePerThread) {
  const int32_t key = CreateTlsKey();
  ASSERT_NE(key, -1);
  int mine = 1;
  EXPECT_TRUE(SetTlsValue(key, &mine));
  // A new thread starts with null in the slot, whatever this thread has stored under the same key.
  std::thread([key] { EXPECT_EQ(GetTlsValue(key), nullptr); }).join();
  EXPECT_EQ(GetTlsValue(key), &mine);
  EXPECT_TRUE(DeleteTlsKey(key));
}

TEST(TesselTlsKeyTest, FailuresAreReportedWithTheLastError) {
  // -1 is refused quietly, without the system.
  ::testing::internal::CaptureStderr();
  EXPECT_FALSE(SetTlsValue(-1, nullptr));
  EXPECT_EQ(GetTlsValue(-1), nullptr);
  EXPECT_FALSE(DeleteTlsKey(-1));
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");

  static int taken_marker;
  const int32_t freed = CreateTlsKey();
  ASSERT_NE(freed, -1);
  ASSERT_TRUE(DeleteTlsKey(freed));
  ::testing::internal::CaptureStderr();
  // Unlike -1, a freed key is passed on to the platform, whose refusal is reported with its last
  // error number.
  EXPECT_FALSE(SetTlsValue(freed, &taken_marker));
  EXPECT_FALSE(DeleteTlsKey(freed));
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            "***TESSEL error: Unable to set thread-local storage pointer: 87\n"
            "***TESSEL error: Unable to delete thread-local storage key: 87\n");

  std::vector<int32_t> taken;
  ::testing::internal::CaptureStderr();
  // Takes keys until none are left. Successful calls print nothing, so exactly one error line is
  // expected.
  for (int32_t key = CreateTlsKey(); key != -1; key = CreateTlsKey())
    taken.push_back(key);
  EXPECT_EQ(
      ::testing::internal::GetCapturedStderr(),
      "***TESSEL error: Unable to create thread-local storage key: 259\n");
  // Without this, later code in the same process could not create a key.
  for (int32_t key : taken) EXPECT_TRUE(DeleteTlsKey(key));
}

TEST(TesselEscapeControlCharsTest, EscapesAndCopies) {
  const struct {
    // A std::string with an explicit length can carry the NUL in the byte case; built from a plain
    // literal it would stop there.
    std::string input;
    std::string expected;
  } cases[] = {
      {"plain text", "plain text"},
      {"a\tb\"c\\d", "a\\tb\\\"c\\\\d"},
      {"\a\b\n\v\f\r'", "\\a\\b\\n\\v\\f\\r\\'"},
      // Other control bytes, NUL and high bytes pass unchanged.
      {std::string("\x01\0\x7f\xc3\xa9", 5),
       std::string("\x01\0\x7f\xc3\xa9", 5)},
      {"", ""},
  };
  for (const auto& c : cases)
    EXPECT_EQ(EscapeControlChars(c.input), c.expected) << c.input;
}

}  // namespace
}  // namespace base
}  // namespace tessel
