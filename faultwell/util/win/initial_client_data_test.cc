/*
 * Holds the text form to an exact round trip, to strict parsing and to a fatal error for a handle
 * that is too wide. Refused texts are parsed into an object that already has values, and its first
 * handle is read again to show that the failure left it alone.
 */
#include "faultwell/util/win/initial_client_data.h"

#include "gtest/gtest.h"
#include "mini_petrine/base/logging.h"

namespace faultwell {
namespace {

TEST(InitialClientDataTest, TextFormAndBack) {
  // All eight values differ, so two swapped fields would show in the text.
  const InitialClientData data(0x3, 0x4, 0x5, 0x1a, 0x7, 0x7ffe12345678ull,
                               0xabcdefull, 0x10ull);
  const std::string text = data.StringRepresentation();
  EXPECT_EQ(text, "0x3,0x4,0x5,0x1a,0x7,0x7ffe12345678,0xabcdef,0x10");
  InitialClientData parsed;
  ASSERT_TRUE(parsed.InitializeFromString(text));
  EXPECT_EQ(parsed.request_crash_dump(), 3);
  EXPECT_EQ(parsed.first_pipe_instance(), 0x1a);
  EXPECT_EQ(parsed.client_process(), 7);
  EXPECT_EQ(parsed.crash_exception_information(), 0x7ffe12345678ull);
  EXPECT_EQ(parsed.non_crash_exception_information(), 0xabcdefull);
  EXPECT_EQ(parsed.critical_section_address(), 0x10ull);
  // A 32-bit value with the top bit set widens to a handle with every upper
  // bit set.
  ASSERT_TRUE(parsed.InitializeFromString(
      "0xffffffff,0x80000000,0x5,0x6,0x7,0x1,0x2,0x3"));
  EXPECT_EQ(parsed.request_crash_dump(), kInvalidHandleValue);
  EXPECT_EQ(parsed.request_non_crash_dump(), static_cast<HANDLE>(INT32_MIN));
}

TEST(InitialClientDataTest, RefusesAnythingButEightHexFields) {
  // The last two rows are one bit too wide: a handle of 33 bits and an address of 65.
  const char* bad[] = {
      "",
      "0x1,0x2,0x3,0x4,0x5,0x6,0x7",
      "0x1,0x2,0x3,0x4,0x5,0x6,0x7,0x8,0x9",
      "0x1,0x2,0x3,0x4,0x5,0x6,0x7,0x8,",
      "1,0x2,0x3,0x4,0x5,0x6,0x7,0x8",
      "0x,0x2,0x3,0x4,0x5,0x6,0x7,0x8",
      "0x1,0x2,0x3,0x4,0x5,0x6,0x7,0xg",
      "0x1, 0x2,0x3,0x4,0x5,0x6,0x7,0x8",
      "0x100000000,0x2,0x3,0x4,0x5,0x6,0x7,0x8",
      "0x1,0x2,0x3,0x4,0x5,0x6,0x7,0x10000000000000000",
  };
  for (const char* text : bad) {
    InitialClientData data(1, 2, 3, 4, 5, 6, 7, 8);
    EXPECT_FALSE(data.InitializeFromString(text)) << text;
    EXPECT_EQ(data.request_crash_dump(), 1) << "unchanged after " << text;
  }
}

TEST(InitialClientDataDeathTest, HandlePastThirtyTwoBitsIsFatal) {
  // The shift is done on a HANDLE because 1 << 33 would overflow a plain int.
  const InitialClientData data(HANDLE{1} << 33, 4, 5, 6, 7, 0, 0, 0);
  // The statement runs in a child process, so the log is sent to stderr inside it, where the
  // pattern is matched.
  EXPECT_DEATH(
      {
        logging::SetLogDestination(logging::kLogToStderr);
        data.StringRepresentation();
      },
      "Check failed: .*does not fit in 32 bits");
}

}  // namespace
}  // namespace faultwell
