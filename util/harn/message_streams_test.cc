/*
 * Checks that messages hash and compare by their deterministic bytes, first through the public
 * functors and then through the two streams beneath them. The message tests build pairs that must
 * or must not be the same key, and use a one-step hash of the whole byte string as the reference
 * for block-wise hashing. The stream tests drive Next, BackUp and aliased writes by hand, to reach
 * block boundaries and refusals that a serializer might not produce. In both streams, Finish has
 * to come after the last write, before the result is used.
 */
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "absl/hash/hash.h"
#include "gtest/gtest.h"
#include "util/harn/comparing_output_stream.h"
#include "util/harn/hashing_output_stream.h"
#include "util/harn/message_streams_test.pb.h"
#include "util/harn/serialize_to_stream.h"
#include "util/harn/serialized_message.h"

namespace {

using harn::ComparingOutputStream;
using harn::SerializedMessageHash;
using harn::SerializedMessagesEqual;
using harn_test::Other;
using harn_test::Sample;

// The hash of a byte string combined in one step, to check that block-wise
// hashing of long serializations gives the same state.
struct WholeBytes {
  std::string bytes;
  template <typename H>
  friend H AbslHashValue(H h, const WholeBytes& w) {
    // combine_contiguous adds no length of its own, whereas absl's hash of a std::string also
    // mixes in the size and would not match the streamed state.
    return H::combine_contiguous(
        std::move(h), reinterpret_cast<const unsigned char*>(w.bytes.data()),
        w.bytes.size());
  }
};

uint64_t HashOfBytes(const std::string& bytes) {
  return absl::Hash<WholeBytes>()(WholeBytes{bytes});
}

std::string DeterministicBytes(const Sample& m) {
  std::string out;
  google::protobuf::io::StringOutputStream stream(&out);
  // Called for its side effect: serialization uses the sizes this call caches.
  m.ByteSizeLong();
  EXPECT_TRUE(harn::SerializeMessageToStream(m, &stream));
  return out;
}

// A message whose serialization is exactly `size` bytes (size >= 3): field
// 5 (tag 1 byte, length 1 or 2 bytes) holding filler bytes.
Sample MessageOfSize(size_t size, char fill = 'x') {
  Sample m;
  // One tag byte and one length byte leave size - 2 for the blob, so 100 gives a payload of 98.
  // From 128 on the length takes two bytes: 512 gives 510 at first, then 509, and 1 + 2 + 509 is
  // 512. Two length bytes reach up to a payload of 16383.
  size_t payload = size - 2;
  if (payload >= 128) payload = size - 3;
  m.set_blob(std::string(payload, fill));
  EXPECT_EQ(m.ByteSizeLong(), size);
  return m;
}

// Equality is checked both ways because the two arguments take different paths: the first is
// serialized into memory, the second is compared while it is being written.
void ExpectSameKey(const Sample& a, const Sample& b) {
  EXPECT_TRUE(SerializedMessagesEqual()(a, b));
  EXPECT_TRUE(SerializedMessagesEqual()(b, a));
  EXPECT_EQ(SerializedMessageHash()(a), SerializedMessageHash()(b));
}

TEST(SerializedMessageTest, FieldOrderDoesNotMatter) {
  Sample a;
  a.set_number(5);
  a.set_text("hello");
  a.add_values(1);
  a.mutable_child()->set_flag(true);
  Sample b;
  b.mutable_child()->set_flag(true);
  b.add_values(1);
  b.set_text("hello");
  b.set_number(5);
  ExpectSameKey(a, b);
}

// The nested map is filled in opposite orders too, since sorting has to reach submessages as well.
// Comparing the bytes directly shows whether a failure comes from the serialization or from the
// functors.
TEST(SerializedMessageTest, MapEntryInsertionOrderDoesNotMatter) {
  Sample ascending, descending;
  for (int i = 0; i < 200; ++i) {
    (*ascending.mutable_entries())["key" + std::to_string(i)] = i;
    (*descending.mutable_entries())["key" + std::to_string(199 - i)] = 199 - i;
  }
  ascending.mutable_child()->mutable_entries()->insert({"a", 1});
  ascending.mutable_child()->mutable_entries()->insert({"b", 2});
  descending.mutable_child()->mutable_entries()->insert({"b", 2});
  descending.mutable_child()->mutable_entries()->insert({"a", 1});
  ExpectSameKey(ascending, descending);
  EXPECT_EQ(DeterministicBytes(ascending), DeterministicBytes(descending));
}

TEST(SerializedMessageTest, DifferentContentsDiffer) {
  Sample unset;
  Sample zero;
  zero.set_number(0);  // a default value that is set is serialized
  Sample one;
  one.set_number(1);
  Sample empty_child;
  empty_child.mutable_child();
  // The first and last pairs differ in size, as an empty child still writes a tag and a zero
  // length. The middle pair has equal sizes, so only a comparison of bytes can tell it apart.
  struct Case {
    const char* name;
    const Sample& a;
    const Sample& b;
  } cases[] = {
      {"unset vs set to default", unset, zero},
      {"same size, other value", zero, one},
      {"no child vs empty child", unset, empty_child},
  };
  for (const Case& c : cases) {
    EXPECT_FALSE(SerializedMessagesEqual()(c.a, c.b)) << c.name;
    EXPECT_FALSE(SerializedMessagesEqual()(c.b, c.a)) << c.name;
    EXPECT_NE(SerializedMessageHash()(c.a), SerializedMessageHash()(c.b))
        << c.name;
  }
}

// With size zero, equality returns before serializing anything and the hash state is left
// untouched, so the message type cannot play a part.
TEST(SerializedMessageTest, EmptyMessagesOfAnyTypeAreEqual) {
  Sample sample;
  Other other;
  EXPECT_TRUE(SerializedMessagesEqual()(sample, other));
  EXPECT_EQ(SerializedMessageHash()(sample), SerializedMessageHash()(other));
  EXPECT_EQ(SerializedMessageHash()(sample), HashOfBytes(""));
  Other named;
  named.set_name("x");
  EXPECT_FALSE(SerializedMessagesEqual()(sample, named));
}

// Comparing moves from the stack to the heap above 512 bytes and hashing works in blocks of 1024,
// so the sizes sit just below, at and above those limits and their doubles.
TEST(SerializedMessageTest, SizesAroundTheBufferThresholds) {
  for (size_t size :
       {3, 100, 511, 512, 513, 1023, 1024, 1025, 2047, 2048, 2049, 5000}) {
    SCOPED_TRACE(size);
    Sample a = MessageOfSize(size);
    Sample b = MessageOfSize(size);
    ExpectSameKey(a, b);
    // Block-wise hashing gives the hash of the whole serialization.
    EXPECT_EQ(SerializedMessageHash()(a), HashOfBytes(a.SerializeAsString()));

    // Changing one blob byte keeps the size, so the difference has to be found in the final byte
    // or near the start. At size 3 the blob is a single byte and both variants are the same
    // message.
    Sample last = MessageOfSize(size);
    last.mutable_blob()->back() = 'y';
    Sample first = MessageOfSize(size);
    first.mutable_blob()->front() = 'y';
    for (const Sample* other : {&last, &first}) {
      EXPECT_FALSE(SerializedMessagesEqual()(a, *other));
      EXPECT_FALSE(SerializedMessagesEqual()(*other, a));
      EXPECT_NE(SerializedMessageHash()(a), SerializedMessageHash()(*other));
    }
  }
}

TEST(SerializedMessageTest, LongMessagesWithManyFieldsHashAsAWhole) {
  // Many small fields make the serializer call Next and BackUp repeatedly,
  // and a long blob after them goes through the aliased write.
  Sample m;
  for (int i = 0; i < 3000; ++i) m.add_values(i * 7919);
  m.set_blob(std::string(70000, 'q'));
  m.set_text(std::string(300, 't'));
  for (int i = 0; i < 50; ++i) (*m.mutable_entries())[std::to_string(i)] = i;
  // The reference uses DeterministicBytes because SerializeAsString does not promise an order for
  // map entries.
  EXPECT_EQ(SerializedMessageHash()(m), HashOfBytes(DeterministicBytes(m)));
  Sample copy = m;
  ExpectSameKey(m, copy);
  copy.set_values(2999, 1);
  EXPECT_FALSE(SerializedMessagesEqual()(m, copy));
}

// Writes `bytes` through a HashingOutputStream in pieces of the given sizes
// (negative: an aliased write of that many bytes).
struct Pieces {
  std::vector<int> sizes;
};
struct PiecewiseWrite {
  const std::string* bytes;
  const Pieces* plan;
  template <typename H>
  friend H AbslHashValue(H h, const PiecewiseWrite& r) {
    unsigned char buffer[harn::HashingOutputStream<H>::kBlockSize];
    // The stream updates h through this pointer while the writes go on, so h is complete only
    // after Finish.
    harn::HashingOutputStream<H> stream(buffer, &h);
    size_t at = 0;
    for (int piece : r.plan->sizes) {
      if (piece < 0) {
        stream.WriteAliasedRaw(r.bytes->data() + at, -piece);
        at += -piece;
        continue;
      }
      // Next chooses how much space to offer, so a piece may need several rounds. The unused tail
      // goes back each time, which keeps the next piece directly behind this one.
      int left = piece;
      while (left > 0) {
        void* data;
        int size;
        stream.Next(&data, &size);
        int n = std::min(size, left);
        std::memcpy(data, r.bytes->data() + at, n);
        stream.BackUp(size - n);
        at += n;
        left -= n;
      }
    }
    EXPECT_EQ(stream.ByteCount(), static_cast<int64_t>(at));
    // Bytes still waiting in the buffer enter the hash here; returning h earlier would lose them.
    stream.Finish();
    return h;
  }
};

TEST(HashingOutputStreamTest, WritesInAnyPiecesGiveTheSameState) {
  std::string bytes(5000, '\0');
  // As 31 is odd, the values run through all 256 bytes before repeating, so a slightly shifted
  // copy would show.
  for (size_t i = 0; i < bytes.size(); ++i)
    bytes[i] = static_cast<char>(i * 31);
  // Each plan adds up to 5000 bytes. They cover whole blocks, aliased writes on a block boundary,
  // and a buffered 700 topped up by an aliased 324 to exactly 1024.
  const std::vector<Pieces> plans = {{{5000}},
                                     {{-5000}},
                                     {{1, 1023, 1024, -1, -2000, 951}},
                                     {{-1024, -1024, 2952}},
                                     {{700, -324, -3976}}};
  for (const Pieces& plan : plans) {
    EXPECT_EQ(absl::Hash<PiecewiseWrite>()(PiecewiseWrite{&bytes, &plan}),
              HashOfBytes(bytes));
  }
}

// A comparison area holding `expected` in an exactly sized heap block, so
// a read past its end is caught by the address sanitizer, and a stream over
// it.
class Comparison {
 public:
  static constexpr int kScratch = ComparingOutputStream::kScratchSize;

  explicit Comparison(const std::string& expected)
      : buffer_(new unsigned char[kScratch + expected.size()]),
        area_(ComparingOutputStream::MakeArea(buffer_.get(), expected.size())),
        stream_(&area_) {
    std::memcpy(buffer_.get() + kScratch, expected.data(), expected.size());
  }

  ComparingOutputStream& stream() { return stream_; }

 private:
  // Declaration order matters: area_ is made from buffer_, and stream_ keeps working on area_ by
  // address.
  std::unique_ptr<unsigned char[]> buffer_;
  ComparingOutputStream::Area area_;
  ComparingOutputStream stream_;
};

TEST(ComparingOutputStreamTest, NeverReadsPastTheExpectedBytes) {
  void* data;
  int size;
  {
    Comparison comparison("abc");
    ComparingOutputStream& stream = comparison.stream();
    // The matching "ab" leaves one expected byte, so the two-byte write must be refused although
    // its "c" matches.
    EXPECT_TRUE(stream.WriteAliasedRaw("ab", 2));
    EXPECT_FALSE(stream.WriteAliasedRaw("cd", 2));  // one byte too many
    EXPECT_FALSE(stream.Finish());
  }
  {
    Comparison comparison("abc");
    ComparingOutputStream& stream = comparison.stream();
    ASSERT_TRUE(stream.Next(&data, &size));
    // The space offered is the full scratch size, even with only three bytes expected.
    EXPECT_EQ(size, Comparison::kScratch);
    std::memset(data, 'a', size);  // far more than expected, never backed up
    EXPECT_FALSE(stream.Next(&data, &size));
  }
  {
    Comparison comparison("abc");
    ComparingOutputStream& stream = comparison.stream();
    ASSERT_TRUE(stream.Next(&data, &size));
    std::memcpy(data, "abc", 3);
    // Handing back all but three bytes makes those three the whole write. Finish then confirms
    // that they match, and AtEnd that no expected byte is left over.
    stream.BackUp(size - 3);
    EXPECT_EQ(stream.ByteCount(), 3);
    EXPECT_TRUE(stream.Finish());
    EXPECT_TRUE(stream.AtEnd());
  }
}

}  // namespace
