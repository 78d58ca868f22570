/*
 * Checks the bit layout and the gamma codes against hand-written bit strings and hex, and by
 * reading back what was written. The encoding tests write through an Encoder over a local buffer,
 * flush, and then look at the bytes directly or through a BitDecoder. The remaining tests cover
 * streams that end early, codes that are too long and a buffer that is too small.
 */
#include "util/coding/bitcoding.h"

#include <cstdint>
#include <cstring>
#include <string>

#include "absl/strings/escaping.h"
#include "gtest/gtest.h"

namespace util {
namespace {

// The bits of a stream, in stream order, as '0' and '1'.
std::string BitString(const uint8_t* bytes, uint64_t nbits) {
  std::string out;
  for (uint64_t k = 0; k < nbits; ++k) {
    out.push_back(((bytes[k / 8] >> (k % 8)) & 1) ? '1' : '0');
  }
  return out;
}

TEST(BitMaskTest, CoversZeroToSixtyFour) {
  EXPECT_EQ(BitMask(0), 0u);
  EXPECT_EQ(BitMask(1), 1u);
  EXPECT_EQ(BitMask(24), 0xffffffu);
  EXPECT_EQ(BitMask(63), 0x7fffffffffffffffu);
  EXPECT_EQ(BitMask(64), ~uint64_t{0});
  // Outside 0..64: no bits, all bits (never an out-of-range read).
  EXPECT_EQ(BitMask(-1), 0u);
  EXPECT_EQ(BitMask(65), ~uint64_t{0});
}

TEST(GammaTest, CodesInStreamOrder) {
  struct Case {
    uint32_t v;
    const char* bits;
  };
  const Case kCases[] = {
      {1, "0"},
      {2, "100"},
      {3, "101"},
      {4, "11000"},
      {6,
       "11001"},  // 6 = 110b: the bits below the leading one, low first: 0, 1
      {255, "111111101111111"},
      {256, "11111111000000000"},
  };
  for (const Case& c : kCases) {
    uint8_t buf[16] = {};
    Encoder encoder(buf, sizeof buf);
    BitEncoder be(&encoder);
    ASSERT_TRUE(be.PutGamma(c.v));
    // Counts the code's own bits. Flush adds padding without counting it, so the byte length below
    // is this number rounded up: 17 bits take 3 bytes.
    const uint64_t nbits = be.bits_written();
    be.Flush();
    EXPECT_EQ(BitString(buf, nbits), c.bits) << c.v;
    EXPECT_EQ(encoder.length(), (nbits + 7) / 8) << c.v;
  }
}

TEST(GammaTest, TableHoldsCodeAndLength) {
  const uint32_t* table = GammaCodeTable();
  EXPECT_EQ(table[0], 0u);
  EXPECT_EQ(table[1], 1u << 24);                // "0", 1 bit
  EXPECT_EQ(table[2], (3u << 24) | 0x1);        // "100"
  EXPECT_EQ(table[3], (3u << 24) | 0x5);        // "101"
  EXPECT_EQ(table[255], (15u << 24) | 0x7f7f);  // seven ones, 0, seven ones
}

TEST(GammaTest, OneToTwoHundredFiftyFiveBackToBack) {
  uint8_t buf[2048];
  memset(buf, 0, sizeof buf);
  Encoder encoder(buf, sizeof buf);
  BitEncoder be(&encoder);
  for (uint32_t v = 1; v < 256; ++v) ASSERT_TRUE(be.PutGamma(v));
  // There are 2^n values with 2n + 1 bits each for n from 0 to 7: 1 + 6 + 20 + 56 + 144 + 352 +
  // 832 + 1920.
  EXPECT_EQ(be.bits_written(), 3331u);
  be.Flush();
  EXPECT_EQ(encoder.length(), 417u);

  // Bounded by the bytes written, not by the buffer, so that the remaining count is just the
  // padding: 417 * 8 - 3331 = 5.
  BitDecoder bd(buf, encoder.length());
  for (uint32_t v = 1; v < 256; ++v) {
    uint32_t got = 0;
    ASSERT_TRUE(bd.GetGamma(&got));
    EXPECT_EQ(got, v);
  }
  // 5 padding bits remain, all zero: each reads as the code of 1.
  EXPECT_EQ(bd.bits_remaining(), 5u);
}

TEST(GammaTest, LargeValuesRoundTrip) {
  // The seven codes take 295 bits together, so several of them straddle a 64-bit word. The last
  // two have 31 leading one-bits, the longest run the decoder accepts.
  const uint32_t kValues[] = {256,        1000,       65535,     1u << 20,
                              0x7fffffff, 0x80000000, 0xffffffff};
  uint8_t buf[64] = {};
  Encoder encoder(buf, sizeof buf);
  BitEncoder be(&encoder);
  for (uint32_t v : kValues) ASSERT_TRUE(be.PutGamma(v));
  // Zero has no leading one-bit and so no code; the stream is left as it was.
  EXPECT_FALSE(be.PutGamma(0));
  be.Flush();
  BitDecoder bd(buf, encoder.length());
  for (uint32_t v : kValues) {
    uint32_t got = 0;
    ASSERT_TRUE(bd.GetGamma(&got));
    EXPECT_EQ(got, v);
  }
}

TEST(BitDecoderTest, RefusesCutShortAndTooLongCodes) {
  // Four bytes of ones: 32 leading ones, more than a 32-bit value allows.
  const uint8_t ones[8] = {0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff};
  uint32_t v = 0;
  BitDecoder too_long(ones, sizeof ones);
  EXPECT_FALSE(too_long.GetGamma(&v));

  // "1" then the end: the zero-bit never comes.
  const uint8_t cut[1] = {0x7f};  // seven ones, then a zero at bit 7
  BitDecoder cut_short(cut, sizeof cut);
  EXPECT_FALSE(cut_short.GetGamma(&v));  // needs 7 more bits after the zero

  // With size 0 no bits remain, so the read fails before the null pointer would be used.
  BitDecoder empty(nullptr, 0);
  EXPECT_FALSE(empty.GetGamma(&v));
}

TEST(BitDecoderTest, GetBitsAcrossWordsAndTheByteTail) {
  // 8 bytes read as one word, then 3 single bytes.
  const uint8_t data[11] = {0x01, 0x23, 0x45, 0x67, 0x89, 0xab,
                            0xcd, 0xef, 0x10, 0x32, 0x54};
  BitDecoder bd(data, sizeof data);
  uint64_t v = 0;
  ASSERT_TRUE(bd.GetBits(4, &v));
  EXPECT_EQ(v, 0x1u);
  // Takes the 60 bits left in the first word and the low four bits of 0x10, which are zero and
  // become the top hex digit.
  ASSERT_TRUE(bd.GetBits(64, &v));
  EXPECT_EQ(v, 0x0efcdab896745230u);
  // Joins the high half of 0x10 with two whole bytes: 0x1, then 0x32 shifted by 4 and 0x54 shifted
  // by 12.
  ASSERT_TRUE(bd.GetBits(20, &v));
  EXPECT_EQ(v, 0x54321u);
  EXPECT_EQ(bd.bits_remaining(), 0u);
  EXPECT_FALSE(bd.GetBits(1, &v));
}

TEST(BitEncoderTest, FullWordsAreLittleEndian) {
  uint8_t buf[16] = {};
  Encoder encoder(buf, sizeof buf);
  BitEncoder be(&encoder);
  be.PutBits(0x5, 4);
  // The first word becomes 0x123456789abcdef5 and is written low byte first. The value's top four
  // bits, all zero, are left for Flush, which writes them as a ninth byte.
  be.PutBits(0x0123456789abcdefULL, 64);
  be.Flush();
  EXPECT_EQ(absl::BytesToHexString(absl::string_view(
                reinterpret_cast<const char*>(buf), encoder.length())),
            "f5debc9a785634120"
            "0");
}

using BitEncoderDeathTest = ::testing::Test;

TEST_F(BitEncoderDeathTest, RunningOutOfRoomIsFatal) {
  // This style runs the test binary afresh for the dying child instead of continuing from a fork.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // The encoder is told of 7 bytes while a full word needs 8. Appending 64 bits fills the word at
  // once, so the failure comes from PutBits without a Flush.
  EXPECT_DEATH(
      {
        uint8_t buf[8];
        Encoder encoder(buf, 7);
        BitEncoder be(&encoder);
        be.PutBits(~uint64_t{0}, 64);
      },
      "Check failed: n <= avail\\(\\)");
}

}  // namespace
}  // namespace util
