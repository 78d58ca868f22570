/*
 * Checks the string formatting functions at the edges where their behaviour changes: the switch
 * from stack to heap, the upper limit on a result, and a caller's buffer that is exactly full or
 * too small. It also checks that errno and the last error survive a call.
 */
#include "mini_petrine/base/string_printf.h"

#include <errno.h>

#include <string>

#include "gtest/gtest.h"
#include "platform/error_text.h"

namespace base {
namespace {

// Gives the tests a variadic way in, since base::vsnprintf itself takes a va_list.
int Bounded(char* buffer, size_t size, const char* format, ...) {
  va_list ap;
  va_start(ap, format);
  const int result = base::vsnprintf(buffer, size, format, ap);
  va_end(ap);
  return result;
}

TEST(StringPrintfTest, FormatsAroundTheStackBufferSize) {
  // 1023 characters fit the first pass with its NUL; 1024 and beyond take the
  // heap passes; each must come out whole.
  for (int length : {0, 1, 1022, 1023, 1024, 1025, 4096, 100000}) {
    // The * takes the field width from the argument, so one format can land on either side of the
    // buffer limit.
    const std::string text = StringPrintf("%*s", length, "");
    EXPECT_EQ(text.size(), static_cast<size_t>(length));
    EXPECT_EQ(text, std::string(length, ' '));
  }
  EXPECT_EQ(StringPrintf("%s=%d", "k", -3), "k=-3");
}

TEST(StringPrintfTest, AppendsToWhatIsThere) {
  std::string text = "a";
  StringAppendF(&text, "%s", std::string(2000, 'b').c_str());
  StringAppendF(&text, "%c", 'c');
  EXPECT_EQ(text, "a" + std::string(2000, 'b') + "c");
}

TEST(StringPrintfTest, ResultsOf32MiBOrMoreAppendNothing) {
  std::string text = "kept";
  StringAppendF(&text, "%*s", 0x2000000, "");
  EXPECT_EQ(text, "kept");
  // One below the refused width, so this is the longest result still appended.
  StringAppendF(&text, "%*s", 0x1FFFFFF, "");
  EXPECT_EQ(text.size(), 4u + 0x1FFFFFF);
}

TEST(StringPrintfTest, KeepsErrnoAndTheLastError) {
  errno = EACCES;
  platform::SetLastError(platform::kErrorFileNotFound);
  // 3000 characters, a space and a digit make 3002, which forces a heap pass before the saved
  // values are compared.
  const std::string text =
      StringPrintf("%s %d", std::string(3000, 'x').c_str(), 1);
  EXPECT_EQ(text.size(), 3002u);
  EXPECT_EQ(errno, EACCES);
  EXPECT_EQ(platform::GetLastError(), platform::kErrorFileNotFound);
}

TEST(BoundedFormatTest, ReturnsTheWholeLengthAndLeavesEmptyWhenTooSmall) {
  char buffer[8];
  EXPECT_EQ(Bounded(buffer, sizeof(buffer), "%d-%s", 12, "ab"), 5);
  EXPECT_STREQ(buffer, "12-ab");
  EXPECT_EQ(Bounded(buffer, sizeof(buffer), "%s", "0123456789"), 10);
  EXPECT_STREQ(buffer, "");
  // Seven characters and the NUL fill the eight bytes exactly, so nothing is cut.
  EXPECT_EQ(Bounded(buffer, sizeof(buffer), "%s", "1234567"), 7);
  EXPECT_STREQ(buffer, "1234567");
  EXPECT_EQ(Bounded(nullptr, 0, "%s", "abc"), 3);
}

TEST(BoundedFormatTest, TakesPositionalArguments) {
  char buffer[32];
  EXPECT_EQ(Bounded(buffer, sizeof(buffer), "%2$s %1$d", 7, "seven"), 7);
  EXPECT_STREQ(buffer, "seven 7");
}

}  // namespace
}  // namespace base
