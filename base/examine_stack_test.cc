/*
 * Checks the layout of stack dumps, the skipping of frames and the effect of the flags. The probe
 * functions put frames with known names on the stack, so that the first lines of a dump can be
 * predicted. The flags are process-wide, so a test that sets them restores them afterwards.
 */
#include "base/examine_stack.h"

#include <string>
#include <vector>

#include "absl/flags/flag.h"
#include "absl/strings/str_split.h"
#include "gmock/gmock.h"
#include "gtest/gtest.h"

namespace base {
namespace {

using ::testing::HasSubstr;
using ::testing::MatchesRegex;
using ::testing::StartsWith;

// Dropping empty pieces removes the one after the final newline, so a dump gives exactly one entry
// per frame.
std::vector<std::string> Lines(const std::string& text) {
  return absl::StrSplit(text, '\n', absl::SkipEmpty());
}

// The probes are kept out of line, and the empty asm after the call rules out a tail call;
// otherwise the frame the tests look for could vanish.
__attribute__((noinline)) std::string TextFromProbe() {
  std::string text;
  CurrentStackTraceText(&text);
  asm volatile("" ::: "memory");
  return text;
}

__attribute__((noinline)) std::string DumpFromProbe(int skip) {
  std::string text;
  DumpCurrentStackTrace(skip, &AppendStackTraceToString, &text);
  asm volatile("" ::: "memory");
  return text;
}

__attribute__((noinline)) std::string DumpFromOuterProbe(int skip) {
  std::string text = DumpFromProbe(skip);
  asm volatile("" ::: "memory");
  return text;
}

TEST(StackTraceTextTest, HeaderThenTheCallerFirst) {
  const std::string text = TextFromProbe();
  ASSERT_THAT(text, StartsWith("Stack trace:\n"));
  const std::vector<std::string> lines = Lines(text);
  ASSERT_GE(lines.size(), 3u);
  EXPECT_THAT(lines[1], MatchesRegex("    @ +0x[0-9a-f]+  .*TextFromProbe.*"));
  // The prefix "    @ " takes 6 characters and the address 18, so the two separating spaces begin
  // at offset 24.
  EXPECT_EQ(lines[1].find("    @ "), 0u);
  // The address is right-aligned in a field of 18.
  EXPECT_EQ(lines[1].find("  ", 6 + 18), 6u + 18u) << lines[1];
}

TEST(DumpCurrentStackTraceTest, SkipsFramesAboveItself) {
  std::vector<std::string> lines = Lines(DumpFromOuterProbe(0));
  ASSERT_GE(lines.size(), 2u);
  EXPECT_THAT(lines[0], HasSubstr("DumpFromProbe"));
  EXPECT_THAT(lines[1], HasSubstr("DumpFromOuterProbe"));

  // Skipping one frame drops DumpFromProbe, which moves its caller to the first line.
  lines = Lines(DumpFromOuterProbe(1));
  ASSERT_GE(lines.size(), 1u);
  EXPECT_THAT(lines[0], HasSubstr("DumpFromOuterProbe"));
}

TEST(StackDumpFlagsTest, DefaultsAndTheirEffect) {
  EXPECT_FALSE(absl::GetFlag(FLAGS_dump_all_maps_on_failure));
  EXPECT_TRUE(absl::GetFlag(FLAGS_symbolize_stacktrace));
  EXPECT_FALSE(absl::GetFlag(FLAGS_skip_address_map));
  EXPECT_EQ(absl::GetFlag(FLAGS_dump_stack_frames_limit), 128);
  EXPECT_TRUE(SymbolizeStackTrace());
  EXPECT_EQ(DumpStackFramesLimit(), 128);

  // Setting a flag runs its update callback, which refreshes the cached value that the dump reads.
  absl::SetFlag(&FLAGS_dump_stack_frames_limit, 2);
  absl::SetFlag(&FLAGS_symbolize_stacktrace, false);
  const std::vector<std::string> lines = Lines(DumpFromOuterProbe(0));
  // Restored before the assertion below, since a failing ASSERT leaves the test at once and would
  // keep the limit at 2.
  absl::SetFlag(&FLAGS_dump_stack_frames_limit, 128);
  absl::SetFlag(&FLAGS_symbolize_stacktrace, true);
  ASSERT_EQ(lines.size(), 2u);
  // The pattern must match the whole line, so this also proves that no symbol name follows the
  // address.
  EXPECT_THAT(lines[0], MatchesRegex("    @ +0x[0-9a-f]+"));

  absl::SetFlag(&FLAGS_dump_stack_frames_limit, 0);
  EXPECT_EQ(DumpFromOuterProbe(0), "");
  // The text form keeps its header even with no frame to list.
  std::string text;
  CurrentStackTraceText(&text);
  EXPECT_EQ(text, "Stack trace:\n");
  absl::SetFlag(&FLAGS_dump_stack_frames_limit, 128);
}

TEST(StackTraceWriterTest, StderrWriterWritesEveryByte) {
  testing::internal::CaptureStderr();
  WriteStackTraceToStderr("    @ line one\n", nullptr);
  // The test body calls the dump directly, so its own name has to appear in the output.
  DumpCurrentStackTrace(0, &WriteStackTraceToStderr, nullptr);
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_THAT(err, StartsWith("    @ line one\n    @ "));
  EXPECT_THAT(err, HasSubstr("StderrWriterWritesEveryByte"));
}

}  // namespace
}  // namespace base
