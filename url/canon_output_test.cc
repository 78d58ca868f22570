/*
 * Pins down how the output buffers grow, cut and refuse, by exact capacities and by the text left
 * after each step. The buffers are driven through their public calls, over a std::string and over
 * an inline array. A subclass that claims to be full at the growth limit reaches the refusal path
 * without allocating a buffer of that size.
 */
#include "url/canon_output.h"

#include <string>

#include "gtest/gtest.h"

namespace url {
namespace {

std::string Text(const CanonOutputT<char>& out) {
  return std::string(out.data(), static_cast<size_t>(out.length()));
}

// An empty string gives capacity 0, which growth counts as 16 and then doubles at least once, so
// the first byte leads to 32 and not 16.
TEST(StdStringCanonOutputTest, FirstAppendGrowsEmptyStringToThirtyTwo) {
  std::string s;
  StdStringCanonOutput out(&s);
  EXPECT_EQ(out.capacity(), 0);
  out.push_back('a');
  EXPECT_EQ(out.capacity(), 32);
  EXPECT_EQ(out.length(), 1);
}

TEST(StdStringCanonOutputTest, AppendsAfterExistingContent) {
  std::string s = "ab";
  StdStringCanonOutput out(&s);
  out.Append("cd", 2);
  out.Finish();
  EXPECT_EQ(s, "abcd");
}

// Resize(100) enlarges the string itself to 100 bytes; without Finish the caller would see 95
// bytes of padding after the text.
TEST(StdStringCanonOutputTest, FinishCutsToWrittenLength) {
  std::string s;
  StdStringCanonOutput out(&s);
  out.Resize(100);
  out.Append("hello", 5);
  out.Finish();
  EXPECT_EQ(s, "hello");
  EXPECT_EQ(out.capacity(), 5);
}

TEST(RawCanonOutputTest, SixtyFifthByteMovesToHeapOfOneTwentyEight) {
  RawCanonOutput<64> out;
  for (int i = 0; i < 64; ++i) out.push_back(static_cast<char>('a' + i % 26));
  EXPECT_EQ(out.capacity(), 64);
  out.push_back('!');
  EXPECT_EQ(out.capacity(), 128);
  EXPECT_EQ(out.length(), 65);
  EXPECT_EQ(out.at(0), 'a');
  EXPECT_EQ(out.at(64), '!');
}

TEST(RawCanonOutputTest, ResizeBelowLengthKeepsPrefixAndCutsLength) {
  RawCanonOutput<64> out;
  const std::string text = "0123456789abcdefghij";
  out.Append(text.data(), static_cast<int32_t>(text.size()));
  out.Resize(10);
  EXPECT_EQ(out.capacity(), 10);
  EXPECT_EQ(out.length(), 10);
  EXPECT_EQ(Text(out), "0123456789");
  // Appending after the cut must grow, not write past the new capacity.
  out.push_back('x');
  EXPECT_EQ(Text(out), "0123456789x");
}

TEST(StdStringCanonOutputTest, ResizeBelowLengthCutsLength) {
  std::string s;
  StdStringCanonOutput out(&s);
  out.Append("abcdef", 6);
  out.Resize(3);
  EXPECT_EQ(out.length(), 3);
  out.push_back('z');
  out.Finish();
  EXPECT_EQ(s, "abcz");
}

// The run needs 300 units, so the capacity goes 64, 128, 256, 512 within one growth and the buffer
// is reallocated once.
TEST(RawCanonOutputTest, RunGrowsByDoublingUntilItFits) {
  RawCanonOutput<64> out;
  const std::string run(300, 'r');
  out.Append(run.data(), 300);
  EXPECT_EQ(out.capacity(), 512);
  EXPECT_EQ(Text(out), run);
}

TEST(RawCanonOutputTest, SixteenBitUnitsKeepTheirValues) {
  RawCanonOutputW<1024> out;
  out.push_back(u'\u00FC');
  out.push_back(u'\xD83D');
  EXPECT_EQ(sizeof(out.at(0)), 2u);
  EXPECT_EQ(out.at(0), u'\u00FC');
  EXPECT_EQ(out.at(1), u'\xD83D');
}

TEST(CanonOutputTest, SetLengthStaysWithinCapacity) {
  RawCanonOutput<64> out;
  out.Append("abc", 3);
  out.set_length(1);
  EXPECT_EQ(Text(out), "a");
  // The units from index 3 on were never written, so only the length is checked here.
  out.set_length(1000);
  EXPECT_EQ(out.length(), 64);
  out.set_length(-3);
  EXPECT_EQ(out.length(), 0);
}

// A buffer standing at the growth limit. Its storage is never written: the
// growth is refused before anything is stored.
class FullAtLimit : public CanonOutputT<char> {
 public:
  FullAtLimit() {
    buffer_ = &dummy_;
    capacity_ = length_ = kMaxCapacity;
  }
  // Counts the calls and leaves the capacity as it is; the test expects none, as the refusal comes
  // before Resize.
  void Resize(int32_t) override { ++resizes; }
  int resizes = 0;

 private:
  char dummy_ = 0;
};

TEST(CanonOutputTest, GrowthFromTheLimitIsRefusedAndRemembered) {
  FullAtLimit out;
  EXPECT_FALSE(out.overflowed());
  out.push_back('x');
  EXPECT_TRUE(out.overflowed());
  EXPECT_EQ(out.length(), CanonOutputT<char>::kMaxCapacity);
  out.Append("yz", 2);
  EXPECT_EQ(out.length(), CanonOutputT<char>::kMaxCapacity);
  EXPECT_EQ(out.resizes, 0);
}

}  // namespace
}  // namespace url
