// State encoding and decoding, through the aggregator that writes and merges
// states.
#include "sumora/aggregation/internal/kll-state-codec.h"

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <limits>
#include <new>
#include <random>
#include <string>
#include <vector>

#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "sumora/aggregation/proto/kll-quantiles.pb.h"
#include "sumora/aggregation/public/kll-quantile.h"
#include "sumora/aggregation/testing/scripted-bit-gen.h"
#include "util/coding/coder.h"

// The largest single allocation while tracking is on: hostile states must be
// refused without allocating in proportion to what they claim.
namespace {
// Switched on around one merge, in HostileStatesAreRefusedFastAndSmall. Outside that window the
// replaced operators just allocate, so setup and gtest's own work do not count.
std::atomic<bool> g_tracking{false};
// Holds a single size, not a sum. Whoever switches tracking on sets it to 0 first, or a size seen
// in an earlier window would remain as the maximum.
std::atomic<size_t> g_largest_allocation{0};
}  // namespace

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
// Every plain form is replaced, so that no pointer from one allocator reaches
// the other (the sanitizers check that pairing).
namespace {
// Records the size and returns null on failure, which is what the nothrow forms must hand back.
// The throwing forms go through TrackedAllocOrThrow instead.
void* TrackedAlloc(size_t n) noexcept {
  if (g_tracking.load(std::memory_order_relaxed)) {
    size_t seen = g_largest_allocation.load(std::memory_order_relaxed);
    // A failed exchange reloads `seen` with the value another thread stored. The loop then retries
    // or, when that value is already at least n, stops, so the maximum does not go backwards.
    while (n > seen && !g_largest_allocation.compare_exchange_weak(seen, n)) {
    }
  }
  // operator new must give a non-null pointer for size 0 while malloc(0) may return null, so a
  // request for 0 bytes asks for 1.
  return std::malloc(n == 0 ? 1 : n);
}
// The throwing operators may not return null: callers do not test the pointer, so a failed malloc
// has to become bad_alloc here.
void* TrackedAllocOrThrow(size_t n) {
  void* p = TrackedAlloc(n);
  if (p == nullptr) throw std::bad_alloc();
  return p;
}
}  // namespace

void* operator new(size_t n) { return TrackedAllocOrThrow(n); }
void* operator new[](size_t n) { return TrackedAllocOrThrow(n); }
void* operator new(size_t n, const std::nothrow_t&) noexcept {
  return TrackedAlloc(n);
}
void* operator new[](size_t n, const std::nothrow_t&) noexcept {
  return TrackedAlloc(n);
}
// Every replaced operator new takes its memory from malloc, so each delete form, sized or not,
// must end in free. Changing one side means changing the other.
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, size_t) noexcept { std::free(p); }
void operator delete[](void* p, size_t) noexcept { std::free(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { std::free(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept {
  std::free(p);
}
#pragma GCC diagnostic pop

namespace sumora {
namespace aggregation {
namespace internal {
namespace {

using Quantile = KLLQuantile<int64_t, DefaultOps<int64_t>>;
using Compactor = KllQuantilesStateProto::Compactor;
using ::testing::HasSubstr;

// Takes the generator as an absl::BitGenRef, which does not own it: the generator must outlive the
// returned aggregator. The check is an EXPECT because gtest's ASSERT macros need a function that
// returns void.
std::unique_ptr<Quantile> MakeQuantile(int32_t k, absl::BitGenRef gen,
                                       int32_t encoding = 1) {
  KLLQuantileOptions options;
  options.k = k;
  options.random_source = gen;
  options.encoding = encoding;
  absl::StatusOr<std::unique_ptr<Quantile>> q = Quantile::Create(options);
  EXPECT_TRUE(q.ok()) << q.status();
  return *std::move(q);
}

std::string Hex(const std::string& bytes) {
  static const char kDigits[] = "0123456789abcdef";
  std::string out;
  // The bytes are read as unsigned char. With a signed char a byte such as 8a would be negative,
  // and c >> 4 would index before the start of kDigits.
  for (unsigned char c : bytes) {
    if (!out.empty()) out += ' ';
    out += kDigits[c >> 4];
    out += kDigits[c & 15];
  }
  return out;
}

// The aggregator is taken by non-const reference because encoding sorts the sketch's levels in
// place. The items stay the same, only their order inside a level changes.
AggregatorStateProto Serialized(Quantile& q) {
  AggregatorStateProto state;
  EXPECT_TRUE(q.SerializeToProto(&state));
  return state;
}

// Returns a reference into `state`, so the state must outlive it. Calling this directly on the
// result of Serialized() would leave the reference dangling; the callers here keep the state in a
// local first.
const KllQuantilesStateProto& Kll(const AggregatorStateProto& state) {
  return state.GetExtension(kll_quantiles_state);
}

// k = 4 with coin 1: adding 1..4 compacts once, keeping 2 and 4.
std::unique_ptr<Quantile> FirstCompaction(ScriptedBitGen& gen,
                                          int32_t encoding) {
  auto q = MakeQuantile(4, gen, encoding);
  // The fourth value fills level 0 of k = 4 and triggers the compaction. Afterwards level 0 is
  // empty and level 1 holds 2 and 4, so a state written from this has two levels.
  for (int64_t v : {3, 1, 4, 2}) EXPECT_TRUE(q->Add(v));
  return q;
}

// Comparing the whole message fixes more than the values: field numbers, field order, presence and
// the empty level 0 all show in the bytes. A change that still round-trips but writes other bytes
// fails here.
TEST(KllStateCodecTest, FirstCompactionWithAScriptedCoinByteForByte) {
  ScriptedBitGen gen({1});
  auto q = FirstCompaction(gen, 1);
  // One compaction draws one coin. A further draw would shift the script for later compactions and
  // change which items survive under a given seed.
  EXPECT_EQ(gen.calls(), 1u);
  EXPECT_EQ(Hex(Serialized(*q).SerializeAsString()),
            "08 71 10 04 20 04 8a 07 15 08 04 10 e8 07 1a 01 01 22 01 04 2a "
            "02 0a 00 2a 04 0a 02 02 04");
}

// Level 1 holds 2 and 4. Packed, that is 02 04; as differences it is 2, then 4 - 2 = 2, so 02 02.
// Encoding 3 has one adjacent pair and it is not equal, so it writes the same difference bytes
// under its own field.
TEST(KllStateCodecTest, EachEncodingOfTheFirstCompaction) {
  const struct {
    int32_t encoding;
    Compactor::CompactorValuesCase form;
    std::string level1;  // bytes of the one non-empty level
  } kCases[] = {
      {1, Compactor::kPackedValues, "\x02\x04"},
      {2, Compactor::kDiffEncodedPackedValues, "\x02\x02"},
      {3, Compactor::kDiffEncodedPackedValuesWithRlePreference, "\x02\x02"},
  };
  for (const auto& c : kCases) {
    ScriptedBitGen gen({1});
    auto q = FirstCompaction(gen, c.encoding);
    const AggregatorStateProto state = Serialized(*q);
    ASSERT_EQ(Kll(state).compactors_size(), 2);
    for (int i = 0; i < 2; ++i) {
      const Compactor& compactor = Kll(state).compactors(i);
      // The form is checked on the empty level 0 too. It has to be set there, because the encoding
      // of a state is read back from its first level and the decoder refuses a level with no form.
      ASSERT_EQ(compactor.compactor_values_case(), c.form) << c.encoding;
      const std::string& bytes =
          c.form == Compactor::kPackedValues ? compactor.packed_values()
          : c.form == Compactor::kDiffEncodedPackedValues
              ? compactor.diff_encoded_packed_values()
              : compactor.diff_encoded_packed_values_with_rle_preference();
      EXPECT_EQ(bytes, i == 0 ? "" : c.level1) << c.encoding;
    }
  }
  // Any encoding outside 1 to 3 takes the generic form, including 0 and negative numbers. The
  // level is then a list with one bytes value per item instead of one joined string.
  for (int32_t encoding : {0, 4, -1}) {
    ScriptedBitGen gen({1});
    auto q = FirstCompaction(gen, encoding);
    const AggregatorStateProto state = Serialized(*q);
    ASSERT_EQ(Kll(state).compactors_size(), 2);
    // An empty list must still be marked as present. Without that, level 0 would have no form at
    // all, and the message would be refused when read.
    ASSERT_TRUE(Kll(state).compactors(0).has_other_values());
    EXPECT_EQ(Kll(state).compactors(0).other_values().values_size(), 0);
    EXPECT_THAT(Kll(state).compactors(1).other_values().values(),
                ::testing::ElementsAre("\x02", "\x04"));
  }
}

// The expected forms fit a count of equal neighbours held against half the number of items. 7,7
// has 1 equal pair, not more than 2/2, and keeps the differences; 7,7,7 has 2, more than 3/2, and
// takes run lengths; 1,2,3,3 has 1 against 2 and keeps the differences.
TEST(KllStateCodecTest, RunLengthChoiceCountsEqualPairs) {
  const struct {
    // Given in the order they are added, which need not be sorted: 4,3,3,4,4,4 is encoded as
    // 3,3,4,4,4,4, with 4 equal pairs among 6 items.
    std::vector<int64_t> values;
    Compactor::CompactorValuesCase form;
    // Cases with a zero byte pass an explicit length, since a string built from a plain literal
    // would stop at the first zero. The last case is 12 bytes: three zeros, then 2^62 as a 9-byte
    // varint.
    std::string bytes;
  } kCases[] = {
      {{7, 7},
       Compactor::kDiffEncodedPackedValuesWithRlePreference,
       std::string("\x07\x00", 2)},
      {{7, 7, 7},
       Compactor::kDeltaRunLengthEncodedValues,
       std::string("\x07\x00\x02", 3)},
      {{4, 3, 3, 4, 4, 4},
       Compactor::kDeltaRunLengthEncodedValues,
       "\x03\x02\x19"},
      {{1, 2, 3, 3},
       Compactor::kDiffEncodedPackedValuesWithRlePreference,
       std::string("\x01\x01\x01\x00", 4)},
      {{5}, Compactor::kDiffEncodedPackedValuesWithRlePreference, "\x05"},
      // A range of 2^62 or more never takes the run-length form.
      {{0, 0, 0, int64_t{1} << 62},
       Compactor::kDiffEncodedPackedValuesWithRlePreference,
       std::string("\x00\x00\x00\x80\x80\x80\x80\x80\x80\x80\x80\x40", 12)},
  };
  for (const auto& c : kCases) {
    ScriptedBitGen gen;
    // k = 100 has room for these few values in level 0, so nothing is compacted and compactors(0)
    // holds exactly what was added.
    auto q = MakeQuantile(100, gen, 3);
    for (int64_t v : c.values) ASSERT_TRUE(q->Add(v));
    const AggregatorStateProto state = Serialized(*q);
    const Compactor& compactor = Kll(state).compactors(0);
    ASSERT_EQ(compactor.compactor_values_case(), c.form);
    EXPECT_EQ(c.form == Compactor::kDeltaRunLengthEncodedValues
                  ? compactor.delta_run_length_encoded_values()
                  : compactor.diff_encoded_packed_values_with_rle_preference(),
              c.bytes);
  }
}

TEST(KllStateCodecTest, SmallExactStates) {
  ScriptedBitGen gen;
  auto q = MakeQuantile(0 /* derive: 4096 */, gen);
  AggregatorStateProto fresh = Serialized(*q);
  // With no values added, the extension carries just k and inv_eps. Min, max, levels and sampler
  // are absent rather than written as zeros.
  EXPECT_EQ(Hex(fresh.SerializeAsString()),
            "08 71 10 00 20 04 8a 07 06 08 80 20 10 e8 07");

  ASSERT_TRUE(q->Add(5));
  // Without zigzag a negative item is the varint of its 64-bit two's complement pattern, so -3
  // takes all 10 bytes: fd, eight ff, then 01.
  ASSERT_TRUE(q->Add(-3));
  const AggregatorStateProto two = Serialized(*q);
  EXPECT_EQ(Kll(two).min(), "\xfd\xff\xff\xff\xff\xff\xff\xff\xff\x01");
  EXPECT_EQ(Kll(two).max(), "\x05");
  ASSERT_EQ(Kll(two).compactors_size(), 1);
  // Items are sorted as signed numbers although they are written as unsigned patterns: -3 comes
  // before 5 here, while its pattern is far larger.
  EXPECT_EQ(Kll(two).compactors(0).packed_values(),
            "\xfd\xff\xff\xff\xff\xff\xff\xff\xff\x01\x05");
  EXPECT_FALSE(Kll(two).has_sampler());
  EXPECT_FALSE(two.has_encoding_version());
}

// A small k makes the sketch run out of low levels quickly, so a sampler appears after few adds.
// The number of adds depends on the random draws, so the loop watches the sketch instead of
// counting.
TEST(KllStateCodecTest, SamplerIsWrittenWithItsWeight) {
  std::mt19937_64 gen(1);
  auto q = MakeQuantile(3, gen);
  int64_t v = 0;
  // Two conditions end the loop: a sampler exists, and it holds a partly filled item. A sampler
  // that has just passed its item on has weight 0 and would leave nothing to compare.
  do {
    ASSERT_TRUE(q->Add(++v));
  } while (q->sketch().sampler() == nullptr ||
           q->sketch().sampler()->sampled_weight() == 0);
  AggregatorStateProto state = Serialized(*q);
  ASSERT_TRUE(Kll(state).has_sampler());
  const auto& sampler = Kll(state).sampler();
  EXPECT_EQ(sampler.log_capacity(), q->sketch().sampler()->log_capacity());
  EXPECT_EQ(sampler.sampled_weight(), q->sketch().sampler()->sampled_weight());
  EXPECT_TRUE(sampler.has_sampled_item());

  // A flushed sampler writes only its log capacity.
  while (q->sketch().sampler()->sampled_weight() != 0) ASSERT_TRUE(q->Add(1));
  state = Serialized(*q);
  // These are presence checks on purpose: a weight of 0 that was written would read the same as an
  // absent one. The decoder also ties the two fields together and refuses a weight above 0 that
  // comes without an item.
  EXPECT_TRUE(Kll(state).sampler().has_log_capacity());
  EXPECT_FALSE(Kll(state).sampler().has_sampled_item());
  EXPECT_FALSE(Kll(state).sampler().has_sampled_weight());
}

// Merging a state into an empty aggregator must take over levels, sampler, min and max as they
// are, without a new compaction. Otherwise the second serialization would differ from the first.
TEST(KllStateCodecTest, RoundTripsAreStableForEveryEncoding) {
  for (int32_t k : {3, 20, 4096}) {
    // Encoding 0 reads back as 1: a merge keeps the larger encoding.
    for (int32_t encoding : {1, 2, 3, 7}) {
      // A separate seed for each pair of k and encoding keeps every run repeatable and lets a
      // failing pair be reproduced alone.
      std::mt19937_64 gen(k * 31 + encoding);
      auto original = MakeQuantile(k, gen, encoding);
      std::uniform_int_distribution<int64_t> few(-5, 5);
      for (int i = 0; i < 20000; ++i) {
        // A third of the values come from the 11 numbers -5 to 5, giving the run-length choice
        // equal neighbours; the others range up to 2^44 - 1. Mixing the signed and unsigned
        // operands turns a negative value into its unsigned pattern, and Add's int64_t parameter
        // turns it back.
        ASSERT_TRUE(original->Add(i % 3 == 0 ? few(gen) : gen() >> 20));
      }
      const AggregatorStateProto first = Serialized(*original);

      absl::StatusOr<KLLQuantileOptions> options =
          KLLOptionsFromAggregatorState(first);
      ASSERT_TRUE(options.ok());
      // A state carries no random source, so the options read from it come without one and it has
      // to be supplied here.
      options->random_source = gen;
      // Set again because the state cannot tell 7 from other generic encodings: that form reads
      // back as 1. The merge keeps the larger of 7 and 1, so the copy writes the generic form
      // again.
      options->encoding = encoding;
      absl::StatusOr<std::unique_ptr<Quantile>> copy =
          Quantile::Create(*options);
      ASSERT_TRUE(copy.ok());
      ASSERT_TRUE((*copy)->MergeFromProtoWithStatus(first).ok());
      EXPECT_EQ(Serialized(**copy).SerializeAsString(),
                first.SerializeAsString())
          << "k " << k << " encoding " << encoding;
    }
  }
}

TEST(KllStateCodecTest, OptionsFromState) {
  // One generator serves all four compactions. That is fine because nothing checked below depends
  // on which items survive.
  ScriptedBitGen gen({1});
  for (const auto& [encoding, implied] :
       std::vector<std::pair<int32_t, int32_t>>{
           {1, 1}, {2, 2}, {3, 3}, {0, 1}}) {
    auto q = FirstCompaction(gen, encoding);
    absl::StatusOr<KLLQuantileOptions> options =
        KLLOptionsFromAggregatorState(Serialized(*q));
    ASSERT_TRUE(options.ok());
    EXPECT_EQ(options->k, 4);
    EXPECT_EQ(options->inv_eps, 1000);
    // The state has no field for inv_delta in its decoded form, so this is the default of the
    // options and not something read back.
    EXPECT_EQ(options->inv_delta, 100000);
    EXPECT_FALSE(options->k_from_inv_eps_only);
    EXPECT_FALSE(options->random_source.has_value());
    EXPECT_EQ(options->encoding, implied) << encoding;
  }
  AggregatorStateProto rle;
  rle.set_type(KLL_QUANTILES);
  rle.set_num_values(0);
  // The level is empty and the count is 0, yet the encoding comes out as 3: the form that is set
  // decides, not the content.
  rle.MutableExtension(kll_quantiles_state)
      ->add_compactors()
      ->set_delta_run_length_encoded_values("");
  EXPECT_EQ(KLLOptionsFromAggregatorState(rle)->encoding, 3);

  AggregatorStateProto other;
  other.set_type(VARIANCE);
  other.set_num_values(0);
  // This state has neither the right type nor the extension, and the type is what gets reported.
  // The extension is looked at once the type fits, as the last of the three steps shows.
  EXPECT_EQ(KLLOptionsFromAggregatorState(other).status().message(),
            "Aggregator is of type VARIANCE; expected KLL_QUANTILES");
  other.clear_type();
  EXPECT_EQ(KLLOptionsFromAggregatorState(other).status().message(),
            "Aggregator is of type AGGREGATOR_TYPE_UNSPECIFIED; expected "
            "KLL_QUANTILES");
  other.set_type(KLL_QUANTILES);
  EXPECT_EQ(KLLOptionsFromAggregatorState(other).status().message(),
            "AggregatorStateProto missing kll_quantiles_state extension");
}

// A valid non-empty state to break one field at a time: levels {1, 2} and
// {3}, values 1 to 4, a sampler of log capacity 1 holding 4.
AggregatorStateProto ValidState() {
  AggregatorStateProto state;
  state.set_type(KLL_QUANTILES);
  // The levels hold 3 items, so there is room for 3 more before the item budget refuses the state.
  // The case "run length past the count" relies on exactly 6: with 2 items in level 0, 4 are left
  // for level 1.
  state.set_num_values(6);
  state.set_value_type(4);
  KllQuantilesStateProto* kll = state.MutableExtension(kll_quantiles_state);
  kll->set_k(4096);
  kll->set_inv_eps(1000);
  kll->set_min("\x01");
  // Below the sampled item 4. ValidStateMerges depends on this gap to show that the sampled item
  // widens the maximum.
  kll->set_max("\x03");
  kll->add_compactors()->set_packed_values("\x01\x02");
  kll->add_compactors()->set_packed_values("\x03");
  kll->mutable_sampler()->set_sampled_item("\x04");
  kll->mutable_sampler()->set_sampled_weight(1);
  kll->mutable_sampler()->set_log_capacity(1);
  return state;
}

// Items of every varint length, alone and side by side (so that every
// position within a word is an item boundary somewhere): the packed and
// diff-encoded bytes are those of util::Varint, and they decode back.
TEST(KllStateCodecTest, ItemsOfEveryVarintLengthWriteAndReadBack) {
  // The loop below adds 2^bits - 1 and 2^bits, the values on either side of each change in bit
  // length, so each change in varint length is met from both sides. For example 127 takes one byte
  // and 128 takes two.
  std::vector<int64_t> items = {std::numeric_limits<int64_t>::min(), -1};
  for (int bits = 0; bits <= 63; ++bits) {
    const uint64_t top = (uint64_t{1} << bits) - 1;
    for (uint64_t v : {top, top + 1}) {
      // At bits = 63, top + 1 is 2^63, which does not fit int64_t and is left out. The sum itself
      // cannot overflow, as it is made in uint64_t.
      if (v <= static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) {
        items.push_back(static_cast<int64_t>(v));
      }
    }
  }
  // Neighbouring steps repeat a value (bits 0 and bits 1 both give 1), and unique drops just
  // adjacent duplicates, so the sort has to come first. The encoder also expects sorted items.
  std::sort(items.begin(), items.end());
  items.erase(std::unique(items.begin(), items.end()), items.end());
  for (size_t count = 1; count <= items.size(); count += 7) {
    SCOPED_TRACE(count);
    // Takes the `count` largest items. Moving the start by 7 items at a time shifts where each
    // item begins in the byte string.
    std::vector<int64_t> sorted(items.end() - count, items.end());
    std::string expected;
    for (int64_t v : sorted) {
      char buf[util::Varint::kMax64];
      expected.append(buf,
                      util::Varint::Encode64(buf, static_cast<uint64_t>(v)));
    }
    KllQuantilesStateProto::Compactor packed;
    ASSERT_TRUE(EncodeCompactor(kPackedEncoding, &sorted, &packed).ok());
    EXPECT_EQ(packed.packed_values(), expected);

    AggregatorStateProto state = ValidState();
    // The first level has `count` items and the second has one. A smaller count would be refused,
    // because the levels may not hold more items than values were added.
    state.set_num_values(static_cast<int64_t>(count) + 1);
    KllQuantilesStateProto* kll = state.MutableExtension(kll_quantiles_state);
    kll->clear_sampler();
    kll->clear_compactors();
    *kll->add_compactors() = packed;
    KllQuantilesStateProto::Compactor diff;
    std::vector<int64_t> one = {sorted.back()};
    ASSERT_TRUE(EncodeCompactor(kDiffEncoding, &one, &diff).ok());
    *kll->add_compactors() = diff;
    DecodedKllState decoded;
    ASSERT_TRUE(DecodeKllState(state, &decoded).ok());
    EXPECT_EQ(decoded.levels[0], sorted);
    EXPECT_EQ(decoded.levels[1], one);
  }
  // A tenth byte above 01, and a varint cut short inside a word, refused.
  AggregatorStateProto state = ValidState();
  KllQuantilesStateProto* kll = state.MutableExtension(kll_quantiles_state);
  // Nine bytes carry 9 * 7 = 63 bits, so the tenth has room for bit 63 alone and may be at most
  // 01. Here it is 02, which would be bit 64. The bytes after it keep the bad item away from the
  // end of the string.
  kll->mutable_compactors(0)->set_packed_values(
      std::string(9, '\xff') + "\x02" + std::string(8, '\x01'));
  DecodedKllState decoded;
  EXPECT_FALSE(DecodeKllState(state, &decoded).ok());
  // Each 81 has its continuation bit set, so after the complete item 01 the next one runs to the
  // end of the string without a last byte.
  kll->mutable_compactors(0)->set_packed_values(std::string("\x01") +
                                                std::string(12, '\x81'));
  EXPECT_FALSE(DecodeKllState(state, &decoded).ok());
}

TEST(KllStateCodecTest, ValidStateMerges) {
  ScriptedBitGen gen;
  auto q = MakeQuantile(4096, gen);
  ASSERT_TRUE(q->MergeFromProtoWithStatus(ValidState()).ok());
  EXPECT_EQ(q->num_values(), 6);
  EXPECT_EQ(q->min(), 1);
  EXPECT_EQ(q->max(), 4);  // widened by the sampled item
}

// Each case edits a fresh valid state and merges it into an aggregator that already holds data.
// The exact text matters as well as the code: it shows which check spoke first when a state breaks
// several rules.
TEST(KllStateCodecTest, EveryDecoderRefusalLeavesTheAggregatorUnchanged) {
  auto kll = [](AggregatorStateProto* s) {
    return s->MutableExtension(kll_quantiles_state);
  };
  // 62 levels of k = 3, all empty but an overfull top level.
  auto SixtyTwoLevelsOfKThree = [=](AggregatorStateProto* s,
                                    int64_t num_values) {
    s->set_num_values(num_values);
    kll(s)->set_k(3);
    kll(s)->mutable_sampler()->Clear();
    kll(s)->clear_compactors();
    for (int i = 0; i < 61; ++i)
      kll(s)->add_compactors()->set_packed_values("");
    kll(s)->add_compactors()->set_packed_values(std::string(20000, '\x01'));
  };
  const struct {
    const char* name;
    std::function<void(AggregatorStateProto*)> edit;
    absl::StatusCode code;
    std::string message;
  } kCases[] = {
      {"value type absent",
       [](AggregatorStateProto* s) { s->clear_value_type(); },
       absl::StatusCode::kInvalidArgument,
       "ValueOps in this and the serialized aggregator must be compatible. "
       "Instead, this aggregator has value type DefaultOpsType::INT64, while "
       "the serialized aggregator has value type UNKNOWN"},
      {"other value type",
       [](AggregatorStateProto* s) { s->set_value_type(13); },
       absl::StatusCode::kInvalidArgument,
       "ValueOps in this and the serialized aggregator must be compatible. "
       "Instead, this aggregator has value type DefaultOpsType::INT64, while "
       "the serialized aggregator has value type <unnamed custom value type "
       "13>"},
      {"type", [](AggregatorStateProto* s) { s->set_type(VARIANCE); },
       absl::StatusCode::kInvalidArgument, "No kll quantiles state in proto."},
      {"extension",
       [](AggregatorStateProto* s) { s->ClearExtension(kll_quantiles_state); },
       absl::StatusCode::kInvalidArgument, "No kll quantiles state in proto."},
      {"negative count", [](AggregatorStateProto* s) { s->set_num_values(-1); },
       absl::StatusCode::kInvalidArgument,
       "Invalid num_values found in proto. Expected num_values to be "
       "non-negative but found: -1"},
      {"inv_eps", [=](AggregatorStateProto* s) { kll(s)->set_inv_eps(0); },
       absl::StatusCode::kInvalidArgument,
       "Invalid approximation precision (epsilon) found in proto. inv_eps "
       "found in proto: 0 but inv_eps needs to be >= 1."},
      {"k", [=](AggregatorStateProto* s) { kll(s)->set_k(2); },
       absl::StatusCode::kInvalidArgument,
       "Provided k:2 but k needs to be >= 3 and <= 536870908."},
      {"no min", [=](AggregatorStateProto* s) { kll(s)->clear_min(); },
       absl::StatusCode::kInvalidArgument, "No min found in non-empty proto."},
      {"no max", [=](AggregatorStateProto* s) { kll(s)->clear_max(); },
       absl::StatusCode::kInvalidArgument, "No max in non-empty proto."},
      {"min of 11 bytes",
       [=](AggregatorStateProto* s) {
         kll(s)->set_min(std::string(11, '\xff'));
       },
       absl::StatusCode::kInvalidArgument, "Error while parsing min."},
      {"min with a further byte",
       [=](AggregatorStateProto* s) { kll(s)->set_min("\x01\x01"); },
       absl::StatusCode::kInvalidArgument, "Error while parsing min."},
      {"empty max", [=](AggregatorStateProto* s) { kll(s)->set_max(""); },
       absl::StatusCode::kInvalidArgument, "Error while parsing max."},
      {"63 levels",
       [=](AggregatorStateProto* s) {
         // For 6 values the shape check would allow just 2 + 3 = 5 levels, but the expected text
         // is that of the fixed limit of 62, so the fixed limit is tested first.
         while (kll(s)->compactors_size() < 63) {
           kll(s)->add_compactors()->set_packed_values("");
         }
       },
       absl::StatusCode::kInvalidArgument,
       "Expected at most 62 compactor levels in proto but found 63"},
      {"unset compactor",
       [=](AggregatorStateProto* s) { kll(s)->add_compactors(); },
       absl::StatusCode::kInvalidArgument,
       "Unsupported compactor encountered."},
      {"packed",
       [=](AggregatorStateProto* s) {
         kll(s)->mutable_compactors(1)->set_packed_values("\x03\x80");
       },
       absl::StatusCode::kInvalidArgument,
       "Error while parsing packed_values in compactors."},
      {"diff decreasing",
       [=](AggregatorStateProto* s) {
         // The difference is the 10-byte pattern of 2^64 - 1. Added to 5 it wraps round to 4,
         // below the item before it, and a level must not decrease.
         kll(s)->mutable_compactors(1)->set_diff_encoded_packed_values(
             "\x05\xff\xff\xff\xff\xff\xff\xff\xff\xff\x01");
       },
       absl::StatusCode::kInvalidArgument,
       "Error while parsing diff_encoded_packed_values in compactors."},
      {"diff with preference truncated",
       [=](AggregatorStateProto* s) {
         kll(s)
             ->mutable_compactors(1)
             ->set_diff_encoded_packed_values_with_rle_preference("\x05\x81");
       },
       absl::StatusCode::kInvalidArgument,
       "Error while parsing diff_encoded_packed_values in compactors."},
      {"other values",
       [=](AggregatorStateProto* s) {
         // Setting this form replaces the packed bytes of the level. The one value holds two
         // varints, and each value must be exactly one item with no bytes left over.
         kll(s)->mutable_compactors(1)->mutable_other_values()->add_values(
             "\x01\x02");
       },
       absl::StatusCode::kInvalidArgument,
       "Error while parsing other_values in compactors."},
      {"run length",
       [=](AggregatorStateProto* s) {
         // The run-length decoder's own message comes through, without the "Error while parsing"
         // text that the other forms share.
         kll(s)->mutable_compactors(1)->set_delta_run_length_encoded_values(
             "\x03\x03");
       },
       absl::StatusCode::kInvalidArgument,
       "unrecognized code unit with tag=3 at position 1"},
      {"run length past the count",
       [=](AggregatorStateProto* s) {
         // 3 items in level 0 (2) and level 1 (1), then a run of 4: 7 > 6.
         kll(s)->mutable_compactors(1)->set_delta_run_length_encoded_values(
             std::string("\x03\x00\x06", 3));
       },
       absl::StatusCode::kInvalidArgument, "more than 4 items at position=1"},
      {"all empty",
       [=](AggregatorStateProto* s) {
         s->set_num_values(5);
         kll(s)->mutable_compactors(0)->set_packed_values("");
         // Levels in two different forms both count as empty. The sampler still holds its item,
         // but that does not save the state: a count above 0 needs an item in some level.
         kll(s)->mutable_compactors(1)->mutable_other_values();
       },
       absl::StatusCode::kInvalidArgument,
       "All compactors in the provided proto are empty but num_values was: 5. "
       "Expected num_values to be 0."},
      {"sampled item",
       [=](AggregatorStateProto* s) {
         kll(s)->mutable_sampler()->set_sampled_item("");
       },
       absl::StatusCode::kInvalidArgument, "Error while parsing sampled item."},
      {"weight without item",
       [=](AggregatorStateProto* s) {
         kll(s)->mutable_sampler()->clear_sampled_item();
       },
       absl::StatusCode::kInvalidArgument,
       "Sampler has no sampled item but sampled_weight is set."},
      {"log capacity 63",
       [=](AggregatorStateProto* s) {
         // The count of 6 would allow a log capacity of 2 + 2 = 4. The fixed range is reported
         // instead, so it is tested before the shape.
         kll(s)->mutable_sampler()->set_log_capacity(63);
       },
       absl::StatusCode::kInvalidArgument,
       "Invalid sampler log capacity. Must be in [0, 62] but was 63"},
      {"negative log capacity",
       [=](AggregatorStateProto* s) {
         kll(s)->mutable_sampler()->set_log_capacity(-1);
       },
       absl::StatusCode::kInvalidArgument,
       "Invalid sampler log capacity. Must be in [0, 62] but was -1"},
      {"weight above capacity",
       [=](AggregatorStateProto* s) {
         // 3 is within the 4 that the count allows, so the shape is accepted and the weight is
         // what fails: a log capacity of 3 means at most 2^3 = 8.
         kll(s)->mutable_sampler()->set_log_capacity(3);
         kll(s)->mutable_sampler()->set_sampled_weight(9);
       },
       absl::StatusCode::kInvalidArgument,
       "Invalid sampler weight. Must be in [0, 8] but was 9"},
      {"negative weight",
       [=](AggregatorStateProto* s) {
         kll(s)->mutable_sampler()->set_sampled_weight(-1);
       },
       absl::StatusCode::kInvalidArgument,
       "Invalid sampler weight. Must be in [0, 2] but was -1"},
      {"weight without sampler",
       [=](AggregatorStateProto* s) {
         kll(s)->mutable_sampler()->clear_log_capacity();
       },
       absl::StatusCode::kInvalidArgument,
       "Sampler is not initialized but sampled_weight is not zero."},
      {"count overflow",
       [](AggregatorStateProto* s) {
         // The state itself decodes. The refusal comes from adding its count to the 10000 values
         // already in the aggregator, which would pass the maximum of int64_t, hence the
         // out-of-range code.
         s->set_num_values(std::numeric_limits<int64_t>::max());
       },
       absl::StatusCode::kOutOfRange,
       "Trying to add an item to a KLL instance whose number of added items "
       "already reached its maximum value: 9223372036854775807"},
      {"sampler past the last level",
       [=](AggregatorStateProto* s) {
         // A count large enough for such a sampler: the aggregator's own
         // level limit refuses it.
         s->set_num_values(int64_t{1} << 61);
         kll(s)->mutable_sampler()->set_log_capacity(62);
       },
       absl::StatusCode::kOutOfRange,
       "Exceeded capacity of the KLL aggregator: the resulting sketch would "
       "have 63 compactors but at most 62 are allowed."},
      {"compaction past the last level",
       [=](AggregatorStateProto* s) {
         // 62 levels with an overfull top level of k = 3: compacting it
         // needs a 63rd.
         SixtyTwoLevelsOfKThree(s, int64_t{1} << 61);
       },
       absl::StatusCode::kOutOfRange,
       "Exceeded capacity of the KLL aggregator: the resulting sketch would "
       "have 63 compactors but at most 62 are allowed."},
      // Shapes that the count cannot explain, in any level form.
      {"more packed items than values",
       [=](AggregatorStateProto* s) {
         s->set_num_values(1);
         kll(s)->mutable_sampler()->Clear();
         kll(s)->clear_compactors();
         kll(s)->add_compactors()->set_packed_values(std::string(100, '\x05'));
       },
       absl::StatusCode::kInvalidArgument,
       "Found 100 items in the compactors but num_values was 1."},
      {"more other values than values",
       [=](AggregatorStateProto* s) {
         s->set_num_values(2);
         kll(s)->mutable_sampler()->Clear();
         kll(s)->clear_compactors();
         auto* values = kll(s)->add_compactors()->mutable_other_values();
         for (int i = 0; i < 3; ++i) values->add_values("\x05");
       },
       absl::StatusCode::kInvalidArgument,
       "Found 3 items in the compactors but num_values was 2."},
      {"levels beyond the count",
       [=](AggregatorStateProto* s) { SixtyTwoLevelsOfKThree(s, 100000); },
       absl::StatusCode::kInvalidArgument,
       "Expected at most 19 compactor levels for num_values=100000 but found "
       "62."},
      {"sampler beyond the count",
       [=](AggregatorStateProto* s) {
         // floor(log2 3000) is 11, so the log capacity may be at most 13. 58 lies inside the fixed
         // range of 0 to 62, and it is the count that rules it out.
         s->set_num_values(3000);
         kll(s)->mutable_sampler()->set_log_capacity(58);
       },
       absl::StatusCode::kInvalidArgument,
       "Sampler log capacity 58 is too large for num_values=3000."},
  };
  for (const auto& c : kCases) {
    std::mt19937_64 gen(5);
    auto q = MakeQuantile(4096, gen, 1);
    // 7 and 1000 share no factor, so each value from 0 to 999 is added ten times. That is more
    // than k = 4096 items, so the aggregator under test is well filled.
    for (int64_t v = 0; v < 10000; ++v) ASSERT_TRUE(q->Add(v * 7 % 1000));
    const AggregatorStateProto before = Serialized(*q);

    AggregatorStateProto state = ValidState();
    c.edit(&state);
    const absl::Status status = q->MergeFromProtoWithStatus(state);
    EXPECT_EQ(status.code(), c.code) << c.name;
    EXPECT_EQ(std::string(status.message()), c.message) << c.name;
    // The call that returns bool must refuse the same state. It runs before the comparisons below,
    // so they cover the damage either call could have done.
    EXPECT_FALSE(q->MergeFromProto(state)) << c.name;

    EXPECT_EQ(q->num_values(), 10000) << c.name;
    EXPECT_EQ(q->encoding(), 1) << c.name;
    // Equal bytes mean that k, min, max, every level and the sampler are untouched. A merge that
    // changed the sketch before finding the error would show up here.
    EXPECT_EQ(Serialized(*q).SerializeAsString(), before.SerializeAsString())
        << c.name;
  }
}

TEST(KllStateCodecTest, EmptyStatesNeedNoMin) {
  AggregatorStateProto state;
  state.set_type(KLL_QUANTILES);
  state.set_num_values(0);
  state.set_value_type(4);
  // Garbage in the ignored fields of an empty state.
  state.MutableExtension(kll_quantiles_state)->set_k(-5);
  // The varint is cut short, so decoding this level would fail. With a count of 0 the content is
  // not decoded and just the form is used, which is why the merge succeeds.
  state.MutableExtension(kll_quantiles_state)
      ->add_compactors()
      ->set_diff_encoded_packed_values("\xff");
  ScriptedBitGen gen;
  auto q = MakeQuantile(4096, gen, 1);
  ASSERT_TRUE(q->MergeFromProtoWithStatus(state).ok());
  EXPECT_EQ(q->num_values(), 0);
  // The first level's form still raises the encoding.
  EXPECT_EQ(q->encoding(), 2);
}

TEST(KllStateCodecTest, HostileStatesAreRefusedFastAndSmall) {
  // A dozen bytes of run-length code that stand for more items than the
  // state's count, then more than any state may hold.
  std::string runs = std::string("\x00\x00", 2);
  // The product is 2147483632, which still fits a 32-bit int; doubled it is 4294967262, just under
  // 2^32. The shift is done on the unsigned value for that reason.
  const uint32_t zigzag = static_cast<uint32_t>(4 * 536870908 - 1) << 1;
  // Writes the number as a varint, seven bits at a time from the low end: de ff ff ff 0f. With the
  // 2 bytes before and the 1000 after, the input is 1007 bytes long.
  for (uint32_t z = zigzag;; z >>= 7) {
    if (z < 0x80) {
      runs.push_back(static_cast<char>(z));
      break;
    }
    runs.push_back(static_cast<char>((z & 0x7F) | 0x80));
  }
  for (int i = 0; i < 1000; ++i) runs.push_back('\x06');

  // The first count makes the number of added values the limit. The second is so large that
  // kMaxDecodedItems, 2^24 items or 128 MiB, takes over as the limit.
  for (int64_t claimed :
       {int64_t{1000}, std::numeric_limits<int64_t>::max() / 2}) {
    AggregatorStateProto state;
    state.set_type(KLL_QUANTILES);
    state.set_num_values(claimed);
    state.set_value_type(4);
    KllQuantilesStateProto* kll = state.MutableExtension(kll_quantiles_state);
    kll->set_k(536870908);
    kll->set_inv_eps(1);
    // Zero is one byte with the value 0. Passing the literal "\0" would give an empty string,
    // which fails as a minimum before the level is reached.
    kll->set_min(std::string(1, '\0'));
    kll->set_max(std::string(1, '\0'));
    kll->add_compactors()->set_delta_run_length_encoded_values(runs);

    ScriptedBitGen gen;
    auto q = MakeQuantile(4096, gen, 1);
    // The aggregator is built before this point, so its own buffers are not measured. The reset
    // comes before the switch, so no size from the previous round is carried over.
    g_largest_allocation = 0;
    g_tracking = true;
    const absl::Status status = q->MergeFromProtoWithStatus(state);
    // Switched off before the checks, since gtest allocates for its messages and would otherwise
    // add to the measurement.
    g_tracking = false;
    EXPECT_EQ(status.code(), absl::StatusCode::kInvalidArgument);
    // Just this part of the text is compared, as the number of items named in it differs between
    // the two counts.
    EXPECT_THAT(std::string(status.message()), HasSubstr("items at position="));
    // 1 MiB is far below the 128 MiB that the larger count would permit. A decoder that made the
    // items first and checked afterwards would still return the right error but fail here.
    EXPECT_LT(g_largest_allocation.load(), size_t{1} << 20) << claimed;
    EXPECT_EQ(q->num_values(), 0);
  }
}

}  // namespace
}  // namespace internal
}  // namespace aggregation
}  // namespace sumora
