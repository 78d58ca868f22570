/*
 * Pins the varint and byte-writer formats to literal hex strings, so a change in the bytes
 * produced fails even if encoder and decoder still agree with each other. Value tables drive the
 * varint tests: one direction encodes and compares text, the other parses hand-written bytes, both
 * complete and malformed. Failed parses are checked for an untouched output as well as a null
 * result. The encoder tests then cover mixed writes, exact fits, growth and the fatal room check.
 */
#include "util/coding/coder.h"

#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "absl/strings/escaping.h"
#include "gtest/gtest.h"

namespace util {
namespace {

// Turns the bytes between a start and the end pointer an encode call returned into text, so a
// mismatch prints readable bytes and a wrong end pointer shows up as a wrong length.
std::string Hex(const char* begin, const char* end) {
  return absl::BytesToHexString(absl::string_view(begin, end - begin));
}

// The result can hold zero bytes, so callers take its length from size() and not from a
// terminator.
std::string FromHex(const char* hex) { return absl::HexStringToBytes(hex); }

struct EncodeCase {
  uint64_t value;
  const char* hex;
};

TEST(VarintTest, Encode64WritesTheShortestForm) {
  // Most values sit in pairs on either side of a length change: 127 fits one group, 128 needs two.
  // For 300, the low seven bits are 0x2c, stored as ac with the continuation bit, and the
  // remaining 2 follows as 02.
  const EncodeCase kCases[] = {
      {0, "00"},
      {1, "01"},
      {127, "7f"},
      {128, "8001"},
      {300, "ac02"},
      {16383, "ff7f"},
      {16384, "808001"},
      {(uint64_t{1} << 32) - 1, "ffffffff0f"},
      {uint64_t{1} << 32, "8080808010"},
      {(uint64_t{1} << 35) - 1, "ffffffff7f"},
      {uint64_t{1} << 35, "808080808001"},
      {(uint64_t{1} << 56) - 1, "ffffffffffffff7f"},
      {uint64_t{1} << 56, "808080808080808001"},
      {(uint64_t{1} << 63) - 1, "ffffffffffffffff7f"},
      {uint64_t{1} << 63, "80808080808080808001"},
      {std::numeric_limits<uint64_t>::max(), "ffffffffffffffffff01"},
      // A signed value goes as its two's-complement pattern: 10 bytes.
      {static_cast<uint64_t>(int64_t{-1}), "ffffffffffffffffff01"},
  };
  for (const EncodeCase& c : kCases) {
    char buf[Varint::kMax64 + 1];
    char* end = Varint::Encode64(buf, c.value);
    EXPECT_EQ(Hex(buf, end), c.hex) << c.value;
    EXPECT_EQ(end - buf, Varint::Length64(c.value)) << c.value;

    uint64_t parsed = 0;
    // Using the encoder's own end as the limit also proves that the last byte written has its top
    // bit clear; otherwise the parse would run out of input and return null.
    EXPECT_EQ(Varint::Parse64WithLimit(buf, end, &parsed), end) << c.value;
    EXPECT_EQ(parsed, c.value);
  }
}

TEST(VarintTest, Encode32WritesTheShortestForm) {
  const EncodeCase kCases[] = {
      {0, "00"},
      {127, "7f"},
      {128, "8001"},
      {2097151, "ffff7f"},
      {2097152, "80808001"},
      {268435455, "ffffff7f"},
      {268435456, "8080808001"},
      {0xffffffff, "ffffffff0f"},
  };
  for (const EncodeCase& c : kCases) {
    // Exactly the documented room, with no spare byte: the two largest cases fill all five.
    char buf[Varint::kMax32];
    char* end = Varint::Encode32(buf, static_cast<uint32_t>(c.value));
    EXPECT_EQ(Hex(buf, end), c.hex) << c.value;
    EXPECT_EQ(end - buf, Varint::Length32(static_cast<uint32_t>(c.value)));
  }
}

struct ParseCase {
  const char* name;
  const char* hex;  // the whole input; limit is right after it
  bool ok;
  // This and the next field are compared only when ok is true.
  uint64_t value;
  int consumed;
};

// Inputs shorter than 10 bytes take the byte-by-byte path; the same varints
// followed by padding take the unrolled one. Both must agree.
TEST(VarintTest, Parse64WithLimitAcceptsOnlyCompleteVarints) {
  // Nine continued bytes supply 63 bits, so a tenth byte of 01 sets bit 63 while 02 would need bit
  // 64. The overlong zero is accepted: parsing bounds the length but does not insist on the
  // shortest form.
  const ParseCase kCases[] = {
      {"one byte", "05", true, 5, 1},
      {"two bytes", "8001", true, 128, 2},
      {"cut short", "8080", false, 0, 0},
      {"only a continued byte", "80", false, 0, 0},
      {"nine bytes ending at the limit", "808080808080808001", true,
       uint64_t{1} << 56, 9},
      {"nine continued bytes", "808080808080808080", false, 0, 0},
      {"top bit set", "80808080808080808001", true, uint64_t{1} << 63, 10},
      {"tenth byte 02", "80808080808080808002", false, 0, 0},
      {"tenth byte continued", "80808080808080808080", false, 0, 0},
      {"eleven bytes", "8080808080808080808000", false, 0, 0},
      {"overlong zero", "80808080808080808000", true, 0, 10},
      {"stops at first end", "0102", true, 1, 1},
  };
  for (const ParseCase& c : kCases) {
    const std::string bytes = FromHex(c.hex);
    for (bool padded : {false, true}) {
      std::string input = bytes;
      // Continued padding bytes: a cut-short varint runs on into them and
      // must still fail, at its tenth byte.
      if (padded) input.append(12, '\x80');
      // A marker that no accepted case produces, so any store made by a failing parse is visible.
      uint64_t value = 12345;
      const char* begin = input.data();
      const char* next =
          Varint::Parse64WithLimit(begin, begin + input.size(), &value);
      if (c.ok) {
        // Stops the test here, because the pointer subtraction below makes no sense with a null
        // result.
        ASSERT_NE(next, nullptr) << c.name << " padded=" << padded;
        EXPECT_EQ(next - begin, c.consumed) << c.name;
        EXPECT_EQ(value, c.value) << c.name;
      } else {
        EXPECT_EQ(next, nullptr) << c.name << " padded=" << padded;
        EXPECT_EQ(value, 12345u) << c.name << ": out must stay unset";
      }
    }
  }
}

TEST(VarintTest, Parse64WithLimitRefusesEmptyAndNullInput) {
  // The byte is itself a valid varint, so a parser that ignored the empty range would succeed and
  // store 1.
  const char byte = 1;
  uint64_t value = 7;
  EXPECT_EQ(Varint::Parse64WithLimit(&byte, &byte, &value), nullptr);
  EXPECT_EQ(Varint::Parse64WithLimit(nullptr, nullptr, &value), nullptr);
  EXPECT_EQ(value, 7u);
}

TEST(VarintTest, Parse64WithLimitNeverReadsPastTheLimit) {
  // The input sits at the very end of a heap block, so a read past it is a
  // sanitizer error.
  for (const char* hex : {"80", "8080808080808080", "ffffffffffffffff7f"}) {
    const std::string bytes = FromHex(hex);
    // A std::string keeps a terminator after its data and may hold short contents inside the
    // object, either of which could hide an overread; the vector's heap block has neither.
    std::vector<char> exact(bytes.begin(), bytes.end());
    uint64_t value;
    const char* next = Varint::Parse64WithLimit(
        exact.data(), exact.data() + exact.size(), &value);
    // Every earlier byte in these inputs is continued, so the last byte alone decides whether the
    // varint is complete.
    EXPECT_EQ(next == nullptr, (bytes.back() & 0x80) != 0) << hex;
  }
}

TEST(VarintTest, Parse32WithLimitTakesAtMostFiveBytes) {
  // Four bytes carry 28 bits, leaving four for the fifth: 0f fills bits 28 to 31, while 10 would
  // set bit 32.
  const ParseCase kCases[] = {
      {"max", "ffffffff0f", true, 0xffffffff, 5},
      {"small", "7f", true, 127, 1},
      {"fifth byte too large", "ffffffff10", false, 0, 0},
      {"six bytes", "808080808000", false, 0, 0},
      {"cut short", "ffff", false, 0, 0},
  };
  for (const ParseCase& c : kCases) {
    const std::string bytes = FromHex(c.hex);
    uint32_t value = 99;
    const char* next = Varint::Parse32WithLimit(
        bytes.data(), bytes.data() + bytes.size(), &value);
    if (c.ok) {
      ASSERT_NE(next, nullptr) << c.name;
      EXPECT_EQ(next - bytes.data(), c.consumed) << c.name;
      EXPECT_EQ(value, c.value) << c.name;
    } else {
      EXPECT_EQ(next, nullptr) << c.name;
      EXPECT_EQ(value, 99u) << c.name;
    }
  }
}

TEST(EncoderTest, WritesLittleEndianAndVarints) {
  char buf[32];
  Encoder encoder(buf, sizeof buf);
  encoder.put8(0xAB);
  encoder.put16(0x0102);
  encoder.put32(0x03040506);
  encoder.put64(0x0708090A0B0C0D0EULL);
  encoder.put_varint32(300);
  encoder.put_varint64(uint64_t{1} << 63);
  encoder.putn("xy", 2);
  EXPECT_EQ(Hex(encoder.base(), encoder.ptr()),
            "ab0201060504030e0d0c0b0a090807ac0280808080808080808001"
            "7879");
  // The writes take 1 + 2 + 4 + 8 + 2 + 10 + 2 = 29 bytes, leaving 3 of the 32.
  EXPECT_EQ(encoder.length() + encoder.avail(), sizeof buf);
}

TEST(EncoderTest, OneVarintIntoATenByteArray) {
  // An exact fit must pass the room check, leaving nothing available.
  char buf[Varint::kMax64];
  Encoder encoder(buf, sizeof buf);
  encoder.put_varint64(std::numeric_limits<uint64_t>::max());
  EXPECT_EQ(encoder.length(), 10u);
  EXPECT_EQ(encoder.avail(), 0u);
}

TEST(EncoderTest, EnsureRoomMovesIntoAnOwnedBuffer) {
  char small[2];
  Encoder encoder(small, sizeof small);
  // Written before growing, so the move has a byte to preserve; it is checked again after 100 more
  // writes.
  encoder.put8(1);
  encoder.EnsureRoom(100);
  EXPECT_GE(encoder.avail(), 100u);
  EXPECT_NE(encoder.base(), small);
  for (int i = 0; i < 100; ++i) encoder.put8(2);
  EXPECT_EQ(encoder.length(), 101u);
  EXPECT_EQ(encoder.base()[0], 1);

  Encoder empty;
  empty.EnsureRoom(3);
  // 16384 needs three bytes, just the room requested.
  empty.put_varint32(16384);
  EXPECT_EQ(Hex(empty.base(), empty.ptr()), "808001");
}

using EncoderDeathTest = ::testing::Test;

TEST_F(EncoderDeathTest, WritingPastTheEndIsFatalBeforeAnyByteIsWritten) {
  // This style re-executes the test binary for the dying child instead of continuing in a plain
  // fork.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // The array could hold all four bytes; only the size of 3 given to the encoder makes the write
  // fatal.
  EXPECT_DEATH(
      {
        char buf[4];
        Encoder encoder(buf, 3);
        encoder.put32(1);
      },
      "coder.cc:[0-9]+\\] Check failed: n <= avail\\(\\) \\(4 vs. 3\\)");
  EXPECT_DEATH(
      {
        char buf[Varint::kMax64];
        Encoder encoder(buf, 9);
        encoder.put_varint64(std::numeric_limits<uint64_t>::max());
      },
      "Check failed: n <= avail\\(\\) \\(10 vs. 9\\) write past the end");
}

}  // namespace
}  // namespace util
