/*
 * Pins the int64 operations to exact bytes, wrapped results and hash values, so that a change to
 * the encoding or the hash fails here. Each test makes its own ops object, so no state passes
 * between tests.
 */
#include "sumora/aggregation/public/default-ops.h"

#include <cstdint>
#include <limits>
#include <string>

#include "gmock/gmock.h"
#include "google/protobuf/io/coded_stream.h"
#include "google/protobuf/io/zero_copy_stream_impl_lite.h"
#include "gtest/gtest.h"

namespace sumora {
namespace aggregation {
namespace {

constexpr int64_t kMin = std::numeric_limits<int64_t>::min();
constexpr int64_t kMax = std::numeric_limits<int64_t>::max();

TEST(DefaultOpsTest, EncodesTheUnsignedPatternAsVarint) {
  const struct {
    int64_t value;
    // A std::string rather than a char pointer, because the encoding of 0 is a single NUL byte,
    // which needs an explicit length.
    std::string bytes;
  } kCases[] = {
      {0, std::string("\x00", 1)},
      {127, "\x7f"},
      {128, "\x80\x01"},
      {-1, "\xff\xff\xff\xff\xff\xff\xff\xff\xff\x01"},
      {kMin, "\x80\x80\x80\x80\x80\x80\x80\x80\x80\x01"},
      {kMax, "\xff\xff\xff\xff\xff\xff\xff\xff\x7f"},
  };
  DefaultOps<int64_t> ops;
  for (const auto& c : kCases) {
    // Starting from a non-empty string shows that the encoder appends and does not overwrite.
    std::string out = "prefix";
    ops.EncodeToString(c.value, &out);
    EXPECT_EQ(out, "prefix" + c.bytes) << c.value;

    std::string streamed;
    {
      // The inner scope matters: the coded stream hands back its unused buffer space when
      // destroyed, so `streamed` has its final length only after the block ends.
      google::protobuf::io::StringOutputStream raw(&streamed);
      google::protobuf::io::CodedOutputStream coded(&raw);
      ops.EncodeToStream(c.value, &coded);
    }
    EXPECT_EQ(streamed, c.bytes) << c.value;

    int64_t decoded = 12345;
    // The extra "tail" checks that decoding stops at the end of the varint and counts only its own
    // bytes.
    EXPECT_EQ(ops.DecodeFromBytes(c.bytes + "tail", &decoded),
              static_cast<int>(c.bytes.size()));
    EXPECT_EQ(decoded, c.value);
  }
}

TEST(DefaultOpsTest, DecodeRefusesIncompleteOrOverlongVarints) {
  DefaultOps<int64_t> ops;
  int64_t v = 7;
  EXPECT_EQ(ops.DecodeFromBytes("", &v), -1);
  // Every byte here has the continuation bit set, so no varint ends within the ten bytes allowed.
  EXPECT_EQ(ops.DecodeFromBytes(std::string(11, '\xff'), &v), -1);
  EXPECT_EQ(ops.DecodeFromBytes("\x80\x80", &v), -1);
  // A tenth byte above 01 does not fit 64 bits.
  EXPECT_EQ(ops.DecodeFromBytes(std::string(9, '\xff') + "\x02", &v), -1);
  // None of the refused inputs may have written to the output.
  EXPECT_EQ(v, 7);
}

TEST(DefaultOpsTest, ArithmeticWraps) {
  DefaultOps<int64_t> ops;
  int64_t out;
  // kMin - 1 wraps round to kMax.
  ops.Difference(1, kMin, &out);  // y - x
  EXPECT_EQ(out, kMax);
  ops.Sum(kMax, 1, &out);
  EXPECT_EQ(out, kMin);
  int64_t target = kMax;
  ops.AddTo(1, &target);
  EXPECT_EQ(target, kMin);
  ops.SubtractFrom(1, &target);
  EXPECT_EQ(target, kMax);
  target = kMax;
  // 2 * (2^63 - 1) is 2^64 - 2, which reads as -2 in two's complement.
  ops.MultiplyBy(2, &target);
  EXPECT_EQ(target, -2);
  target = 5;
  ops.MultiplyBy(-3, &target);
  EXPECT_EQ(target, -15);
  target = 1;
  // 1 - kMax is 2 - 2^63, that is kMin + 2, so no wrap is involved here.
  ops.AddMultiple(kMax, -1, &target);
  EXPECT_EQ(target, kMin + 2);
  ops.SetZero(&target);
  EXPECT_EQ(target, 0);
  EXPECT_TRUE(ops.Less(-1, 0));
  EXPECT_FALSE(ops.Less(0, 0));
  EXPECT_TRUE(ops.Equal(3, 3));
}

TEST(DefaultOpsTest, DescribesInt64) {
  DefaultOps<int64_t> ops;
  EXPECT_EQ(ops.ValueSize(), 8);
  EXPECT_EQ(ops.TypeId(), 4);
  EXPECT_EQ(ops.CustomTypeId(), 0);
  EXPECT_TRUE(ops.SupportsCopy());
  EXPECT_TRUE(ops.SupportsHashing());
  int64_t dst = 0;
  ops.Copy(9, &dst);
  EXPECT_EQ(dst, 9);
}

TEST(DefaultOpsTest, HashIsStableAndSpreads) {
  DefaultOps<int64_t> ops;
  EXPECT_EQ(ops.Hash(42), ops.Hash(42));
  EXPECT_NE(ops.Hash(0), ops.Hash(1));
  for (int64_t v : {int64_t{0}, int64_t{1}, int64_t{-1}, kMin, kMax}) {
    EXPECT_GT(ops.Hash(v), 1u) << v;
  }
  // Fixed values: hashes are compared across processes.
  const struct {
    int64_t value;
    uint64_t hash;
  } kHashes[] = {
      {0, 0x7588c08081fb4c30ULL},
      {1, 0xae1a650fec26962cULL},
      {42, 0xf5af264e5061bbb2ULL},
      {-1, 0x9f4e5034db738f86ULL},
  };
  for (const auto& c : kHashes) EXPECT_EQ(ops.Hash(c.value), c.hash) << c.value;
}

}  // namespace
}  // namespace aggregation
}  // namespace sumora
