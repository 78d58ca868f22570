/*
 * Checks the flags' defaults through the flag registry, and the hint's text conversions by calling
 * them directly with accepted and refused inputs.
 */
#include "iobuffer/databuffer.h"

#include <string>

#include "absl/flags/flag.h"
#include "absl/flags/reflection.h"
#include "gtest/gtest.h"

namespace iobuffer {
namespace {

TEST(DataBufferFlagsTest, Defaults) {
  EXPECT_EQ(absl::GetFlag(FLAGS_databuffer_hotcold_hint).value, 255);
  EXPECT_EQ(absl::GetFlag(FLAGS_databuffer_copy_threshold_percent), 75);
  // The default is read back as text, so this also exercises AbslUnparseFlag.
  EXPECT_EQ(
      absl::FindCommandLineFlag("databuffer_hotcold_hint")->DefaultValue(),
      "255");
  const absl::CommandLineFlag* retired =
      absl::FindCommandLineFlag("databuffer_expensive_check");
  // Stops the test here on null, since the next line dereferences the pointer.
  ASSERT_NE(retired, nullptr);
  EXPECT_TRUE(retired->IsRetired());
}

TEST(DataBufferFlagsTest, HintParsesZeroTo255) {
  struct Case {
    const char* text;
    bool ok;
    int value;
  } cases[] = {{"0", true, 0},    {"255", true, 255}, {"17", true, 17},
               {"256", false, 0}, {"-1", false, 0},   {"hot", false, 0},
               {"", false, 0}};
  for (const Case& c : cases) {
    HotColdHint hint;
    std::string error;
    EXPECT_EQ(AbslParseFlag(c.text, &hint, &error), c.ok) << c.text;
    if (c.ok) {
      EXPECT_EQ(hint.value, c.value);
      // The round trip holds because each accepted text is already in plain form; "017" would come
      // back as "17".
      EXPECT_EQ(AbslUnparseFlag(hint), c.text);
    } else {
      EXPECT_FALSE(error.empty());
    }
  }
}

}  // namespace
}  // namespace iobuffer
