/*
 * Converts the levels and sampler of a KLL sketch to and from their proto form. Encoding sorts
 * each level in place and writes it in the form the requested encoding selects, with values as
 * varints of their two's complement bits. Decoding parses each level by the form it finds, widens
 * min and max to cover what it read, then checks the sampler and the overall shape. The result is
 * filled in only after every check has passed, so a failed decode leaves it as it was. The options
 * of a sketch can also be read back from a state, with the encoding inferred from its first level.
 */
#include "sumora/aggregation/internal/kll-state-codec.h"

#include <algorithm>
#include <cstring>
#include <string>

#include "absl/strings/str_cat.h"
#include "google/protobuf/io/coded_stream.h"
#include "sumora/aggregation/internal/kll-k.h"
#include "sumora/aggregation/internal/kll-sort.h"
#include "sumora/aggregation/internal/run-length.h"
#include "sumora/aggregation/public/kll-quantile.h"
#include "util/coding/coder.h"
#include "util/status/status_macros.h"

namespace sumora {
namespace aggregation {
namespace internal {
namespace {

using Compactor = KllQuantilesStateProto::Compactor;

// Exclusive bound on the largest minus the smallest value of a level written as run lengths; wider
// levels are written as differences.
constexpr uint64_t kMaxRunLengthRange = uint64_t{1} << 62;

// There is no zigzag step, so a negative value takes all ten bytes. ParseOneVarint is the inverse.
std::string VarintBytes(int64_t v) {
  char buf[util::Varint::kMax64];
  return std::string(buf,
                     util::Varint::Encode64(buf, static_cast<uint64_t>(v)));
}

// The per-item loops below run over every item of a state (about 12,000 for
// the recorder's sketches), so they use these inline forms of the varint
// coder; the bytes are those of util::Varint.
// Bytes of the varint of v, by its number of leading zero bits.
constexpr uint8_t kVarintSizeByLeadingZeros[64] = {
    10, 9, 9, 9, 9, 9, 9, 9, 8, 8, 8, 8, 8, 8, 8, 7, 7, 7, 7, 7, 7, 7,
    6,  6, 6, 6, 6, 6, 6, 5, 5, 5, 5, 5, 5, 5, 4, 4, 4, 4, 4, 4, 4, 3,
    3,  3, 3, 3, 3, 3, 2, 2, 2, 2, 2, 2, 2, 1, 1, 1, 1, 1, 1, 1};
inline size_t VarintSize(uint64_t v) {
  // The `| 1` keeps zero away from __builtin_clzll, which is undefined for it, and gives it size
  // 1. For 300, which has 9 significant bits, there are 55 leading zeros and the table gives 2.
  return kVarintSizeByLeadingZeros[__builtin_clzll(v | 1)];
}

// The top bit of each byte, which is set in every byte of a varint but its last.
constexpr uint64_t kContinuationBits = 0x8080808080808080ull;

// The low 56 bits of v as eight 7-bit groups, one per byte, and back.
inline uint64_t SpreadSevenBitGroups(uint64_t x) {
  // Opens the gaps by halving: two 28-bit halves into 32-bit lanes, then 14-bit pieces into 16-bit
  // lanes, then 7-bit groups into bytes. For 300 (0x12c) only the last step moves anything and
  // gives 0x022c.
  x = ((x & 0x00fffffff0000000ull) << 4) | (x & 0x000000000fffffffull);
  x = ((x & 0x0fffc0000fffc000ull) << 2) | (x & 0x00003fff00003fffull);
  x = ((x & 0x3f803f803f803f80ull) << 1) | (x & 0x007f007f007f007full);
  return x;
}
inline uint64_t GatherSevenBitGroups(uint64_t x) {
  // Clears the continuation bits, so callers may pass raw varint bytes. The steps of the spreading
  // then run backwards, closing the smallest gaps first.
  x &= 0x7f7f7f7f7f7f7f7full;
  x = ((x & 0x7f007f007f007f00ull) >> 1) | (x & 0x007f007f007f007full);
  x = ((x & 0x3fff00003fff0000ull) >> 2) | (x & 0x00003fff00003fffull);
  x = ((x & 0x0fffffff00000000ull) >> 4) | (x & 0x000000000fffffffull);
  return x;
}

// Writes the varint of v at p, which must have room for 10 bytes even when
// the varint is shorter (the first eight are stored as one word).
inline char* PutVarint(char* p, uint64_t v) {
  const size_t n = VarintSize(v);
  uint64_t word = SpreadSevenBitGroups(v & 0x00ffffffffffffffull);
  if (n <= 8) {
    // Marks the first n - 1 bytes as continued; for n = 1 the mask is empty. For 300, n is 2 and
    // 0x022c becomes 0x02ac, stored as the bytes ac 02. This relies on a little-endian machine,
    // where the lowest group lands first in memory.
    word |= kContinuationBits & ((uint64_t{1} << (8 * (n - 1))) - 1);
    std::memcpy(p, &word, sizeof(word));
    return p + n;
  }
  word |= kContinuationBits;
  std::memcpy(p, &word, sizeof(word));
  // Bits 56 to 63. With nine bytes bit 63 is clear, so these fit one final byte; with ten, bit 63
  // goes alone into the last byte.
  const uint64_t rest = v >> 56;
  if (n == 9) {
    p[8] = static_cast<char>(rest);
    return p + 9;
  }
  p[8] = static_cast<char>((rest & 0x7f) | 0x80);
  p[9] = static_cast<char>(rest >> 7);
  return p + 10;
}

// One varint starting at p; null when the bytes before `end` hold no
// complete varint of at most 10 bytes whose tenth byte is 00 or 01.
inline const char* GetVarint(const char* p, const char* end, uint64_t* out) {
  // The code below may read ten bytes without looking at `end`, so the last few bytes of the input
  // go through the bounded library parser.
  if (end - p < 10) return util::Varint::Parse64WithLimit(p, end, out);
  uint64_t word;
  std::memcpy(&word, p, sizeof(word));
  const uint64_t stops = ~word & kContinuationBits;
  if (stops != 0) {
    // The first byte below 0x80 ends the varint.
    const int bits = __builtin_ctzll(stops) + 1;  // 8 x its length
    // Drops the bytes of whatever follows this varint. For ac 02 the lowest stop is bit 15, so
    // bits is 16 and the mask 0xffff. An eight-byte varint needs its own case because shifting a
    // 64-bit value by 64 is undefined.
    const uint64_t kept = bits == 64 ? ~uint64_t{0} : (uint64_t{1} << bits) - 1;
    *out = GatherSevenBitGroups(word & kept);
    return p + bits / 8;
  }
  const uint8_t* q = reinterpret_cast<const uint8_t*>(p);
  uint64_t value = GatherSevenBitGroups(word) | (uint64_t{q[8] & 0x7fu} << 56);
  if (q[8] < 0x80) {
    *out = value;
    return p + 9;
  }
  // Seven bits in each of nine bytes make 63, so the tenth byte can add only bit 63. A larger
  // value would not fit 64 bits or would ask for an eleventh byte.
  if (q[9] > 1) return nullptr;
  *out = value | (uint64_t{q[9]} << 63);
  return p + 10;
}

// Bytes below 0x80, which end a varint: the number of varints in well-formed
// bytes. Eight bytes at a time.
size_t CountVarintEnds(const std::string& bytes) {
  const char* p = bytes.data();
  const size_t n = bytes.size();
  size_t count = 0;
  size_t i = 0;
  for (; i + 8 <= n; i += 8) {
    uint64_t word;
    std::memcpy(&word, p + i, sizeof(word));
    // One bit per ending byte, at the bottom of its byte; their sum in the
    // top byte.
    const uint64_t ends = (~word & kContinuationBits) >> 7;
    // The multiplication adds all eight bytes into the top one. Each is 0 or 1, so the sum is at
    // most 8 and no carry disturbs it.
    count += static_cast<size_t>((ends * 0x0101010101010101ull) >> 56);
  }
  for (; i < n; ++i) count += static_cast<unsigned char>(p[i]) < 0x80;
  return count;
}

// Writes the varints of `values(i)` for i in [0, n) into `*out`.
template <typename ValueAt>
void WriteVarints(size_t n, ValueAt values, std::string* out) {
  // Room for the longest varints (PutVarint stores whole words), cut to
  // what was written.
  out->resize((n + 1) * util::Varint::kMax64);
  // Taken after the resize, which may move the buffer. The size is never zero, even for n = 0, so
  // there is a first character to point at, and the final resize then leaves an empty string.
  char* const begin = &(*out)[0];
  char* p = begin;
  for (size_t i = 0; i < n; ++i) p = PutVarint(p, values(i));
  out->resize(static_cast<size_t>(p - begin));
}

void WritePacked(const std::vector<int64_t>& sorted, std::string* out) {
  WriteVarints(
      sorted.size(), [&](size_t i) { return static_cast<uint64_t>(sorted[i]); },
      out);
}

// Writes the first value as it is and then the gap to each predecessor, so `sorted` must be
// ascending: {-3, -1, 4} becomes -3, 2, 5. The subtraction is unsigned because a gap can exceed
// the int64_t maximum.
void WriteDiffEncoded(const std::vector<int64_t>& sorted, std::string* out) {
  WriteVarints(
      sorted.size(),
      [&](size_t i) {
        return i == 0 ? static_cast<uint64_t>(sorted[0])
                      : static_cast<uint64_t>(sorted[i]) -
                            static_cast<uint64_t>(sorted[i - 1]);
      },
      out);
}

// Exactly one varint64 and nothing else.
bool ParseOneVarint(const std::string& bytes, int64_t* out) {
  uint64_t v;
  const char* end = bytes.data() + bytes.size();
  const char* next = util::Varint::Parse64WithLimit(bytes.data(), end, &v);
  // Catches both a failed parse, which yields null, and bytes left over after the varint.
  if (next != end) return false;
  *out = static_cast<int64_t>(v);
  return true;
}

// Varints until the bytes end, into one slot per varint ending byte.
bool ParsePacked(const std::string& bytes, std::vector<int64_t>* items) {
  const char* p = bytes.data();
  const char* const end = p + bytes.size();
  // Sizes the vector once instead of growing it per item: the bytes ac 02 05 hold two ending bytes
  // and get two slots. After a failure the content is partial and must not be used.
  items->resize(CountVarintEnds(bytes));
  size_t n = 0;
  while (p < end) {
    uint64_t v;
    p = GetVarint(p, end, &v);
    // A varint ends at each byte counted, so a well-formed run fits; one
    // that does not parse fails before it could overrun.
    if (p == nullptr || n == items->size()) return false;
    (*items)[n++] = static_cast<int64_t>(v);
  }
  items->resize(n);
  return true;
}

bool ParseDiffEncoded(const std::string& bytes, std::vector<int64_t>* items) {
  if (!ParsePacked(bytes, items)) return false;
  // Running sums, which must not decrease.
  for (size_t i = 1; i < items->size(); ++i) {
    // Works in place: the slot before already holds a value, this one still a gap. Adding unsigned
    // avoids signed overflow, and a sum that wraps past the maximum comes out below its
    // predecessor, so the check below rejects it. Equal neighbours, with a gap of 0, pass.
    const int64_t sum =
        static_cast<int64_t>(static_cast<uint64_t>((*items)[i - 1]) +
                             static_cast<uint64_t>((*items)[i]));
    if (sum < (*items)[i - 1]) return false;
    (*items)[i] = sum;
  }
  return true;
}

// One string per value, each of which must be exactly one varint. Order is not checked, so the
// caller searches the whole level for its extremes.
bool ParseOtherValues(const Compactor::NonPackableValues& values,
                      std::vector<int64_t>* items) {
  items->reserve(values.values_size());
  for (const std::string& bytes : values.values()) {
    int64_t v;
    if (!ParseOneVarint(bytes, &v)) return false;
    items->push_back(v);
  }
  return true;
}

}  // namespace

// Expects `level` to be sorted already, as EncodeKllState leaves it. Each branch sets one of the
// proto's value forms even for an empty level; that matters because DecodeKllState rejects a
// compactor with no form set.
absl::Status EncodeCompactor(int32_t encoding, std::vector<int64_t>* level,
                             Compactor* compactor) {
  const std::vector<int64_t>& sorted = *level;
  switch (encoding) {
    case kPackedEncoding:
      WritePacked(sorted, compactor->mutable_packed_values());
      return absl::OkStatus();
    case kDiffEncoding:
      WriteDiffEncoded(sorted, compactor->mutable_diff_encoded_packed_values());
      return absl::OkStatus();
    case kRunLengthEncoding: {
      const size_t n = sorted.size();
      bool run_length = false;
      // The size check comes first because an empty level has no last item. The span is taken
      // unsigned, as it may not fit int64_t.
      if (n >= 2 && static_cast<uint64_t>(sorted[n - 1]) -
                            static_cast<uint64_t>(sorted[0]) <
                        kMaxRunLengthRange) {
        size_t equal_pairs = 0;
        for (size_t j = 0; j + 1 < n; ++j) {
          equal_pairs += sorted[j] == sorted[j + 1];
        }
        // Run lengths are used when more than half as many neighbours are equal as there are
        // items. {5, 5, 5, 5, 9} has 3 equal pairs against 5 / 2 = 2 and qualifies; {5, 5, 5, 9}
        // has 2 against 2 and does not.
        run_length = equal_pairs > n / 2;
      }
      if (run_length) {
        RETURN_IF_ERROR(EncodeCompactorRunLength(
            sorted, compactor->mutable_delta_run_length_encoded_values()));
      } else {
        // Same bytes as kDiffEncoding, but in a field of its own, from which EncodingOfState can
        // tell that run lengths were requested.
        WriteDiffEncoded(
            sorted,
            compactor
                ->mutable_diff_encoded_packed_values_with_rle_preference());
      }
      return absl::OkStatus();
    }
    default: {
      // Any other encoding value falls back to one string per item.
      auto* values = compactor->mutable_other_values()->mutable_values();
      values->Reserve(static_cast<int>(sorted.size()));
      for (int64_t v : sorted) values->Add(VarintBytes(v));
      return absl::OkStatus();
    }
  }
}

// Sorts the sketch's own levels, so the sketch is changed though its contents stay the same.
// Compactors are appended, so `state` should start without any. After an error it may hold only
// some of the levels.
absl::Status EncodeKllState(int64_t num_values, int64_t min, int64_t max,
                            int32_t encoding, KLLSketch* sketch,
                            KllQuantilesStateProto* state) {
  state->set_k(sketch->k());
  state->set_inv_eps(sketch->inv_eps());
  // k and inv_eps are written before this return, so the options can be recovered from the state
  // of an empty sketch too.
  if (num_values == 0) return absl::OkStatus();
  state->set_min(VarintBytes(min));
  state->set_max(VarintBytes(max));
  std::vector<std::vector<int64_t>>& levels = sketch->mutable_levels();
  state->mutable_compactors()->Reserve(static_cast<int>(levels.size()));
  for (std::vector<int64_t>& level : levels) {
    SortLevel(level);
    RETURN_IF_ERROR(EncodeCompactor(encoding, &level, state->add_compactors()));
  }
  if (const KLLSampler* sampler = sketch->sampler()) {
    KllQuantilesStateProto::Sampler* out = state->mutable_sampler();
    // An item without weight is not written, but the capacity is, so an idle sampler keeps its
    // level.
    if (sampler->sampled_weight() != 0) {
      out->set_sampled_item(VarintBytes(sampler->sampled_item()));
      out->set_sampled_weight(sampler->sampled_weight());
    }
    out->set_log_capacity(sampler->log_capacity());
  }
  return absl::OkStatus();
}

// Only checks the two numbers. A log capacity of 0 stands for no sampler, which is also what an
// absent sampler message reads as.
absl::Status DecodeKllSampler(int64_t log_capacity, int64_t weight) {
  if (log_capacity == 0) {
    if (weight != 0) {
      return absl::InvalidArgumentError(
          "Sampler is not initialized but sampled_weight is not zero.");
    }
    return absl::OkStatus();
  }
  // The cast turns negative values into huge ones, so one comparison covers both ends and keeps
  // the shift below within 62.
  if (static_cast<uint64_t>(log_capacity) >= 63) {
    return absl::InvalidArgumentError(absl::StrCat(
        "Invalid sampler log capacity. Must be in [0, 62] but was ",
        log_capacity));
  }
  const int64_t capacity = int64_t{1} << log_capacity;
  // A weight equal to the capacity is accepted: log capacity 3 allows 0 to 8.
  if (weight < 0 || weight > capacity) {
    return absl::InvalidArgumentError(
        absl::StrCat("Invalid sampler weight. Must be in [0, ", capacity,
                     "] but was ", weight));
  }
  return absl::OkStatus();
}

namespace {

// floor(log2 n) for n > 0.
int64_t FloorLog2(int64_t n) {
  // For 1000 there are 54 leading zeros, which gives 9. Zero must not be passed, as
  // __builtin_clzll is undefined for it.
  return 63 - __builtin_clzll(static_cast<uint64_t>(n));
}

}  // namespace

// Needs num_values > 0 for the logarithm, which DecodeKllState ensures. For num_values = 1000 it
// admits up to 12 levels and a log capacity of up to 11.
absl::Status CheckKllShape(int64_t num_values, int64_t num_items,
                           int64_t num_levels, int64_t log_capacity) {
  if (num_items > std::min(num_values, kMaxDecodedItems)) {
    return absl::InvalidArgumentError(absl::StrCat(
        "Found ", num_items, " items in the compactors but num_values was ",
        num_values, "."));
  }
  const int64_t log_n = FloorLog2(num_values);
  if (num_levels > log_n + 3) {
    return absl::InvalidArgumentError(absl::StrCat(
        "Expected at most ", log_n + 3, " compactor levels for num_values=",
        num_values, " but found ", num_levels, "."));
  }
  if (log_capacity > log_n + 2) {
    return absl::InvalidArgumentError(
        absl::StrCat("Sampler log capacity ", log_capacity,
                     " is too large for num_values=", num_values, "."));
  }
  return absl::OkStatus();
}

absl::Status DecodeKllState(const AggregatorStateProto& state,
                            DecodedKllState* out) {
  if (state.type() != KLL_QUANTILES ||
      !state.HasExtension(kll_quantiles_state)) {
    return absl::InvalidArgumentError("No kll quantiles state in proto.");
  }
  const int64_t num_values = state.num_values();
  // Succeeds without touching `out`, so the caller's object must already describe an empty sketch.
  if (num_values == 0) return absl::OkStatus();
  if (num_values < 0) {
    return absl::InvalidArgumentError(absl::StrCat(
        "Invalid num_values found in proto. Expected num_values to be "
        "non-negative but found: ",
        num_values));
  }
  const KllQuantilesStateProto& kll = state.GetExtension(kll_quantiles_state);
  if (kll.inv_eps() < 1) {
    return absl::InvalidArgumentError(absl::StrCat(
        "Invalid approximation precision (epsilon) found in proto. inv_eps "
        "found in proto: ",
        kll.inv_eps(), " but inv_eps needs to be >= ", 1, "."));
  }
  RETURN_IF_ERROR(ValidateK(kll.k()));
  if (!kll.has_min()) {
    return absl::InvalidArgumentError("No min found in non-empty proto.");
  }
  if (!kll.has_max()) {
    return absl::InvalidArgumentError("No max in non-empty proto.");
  }
  int64_t min, max;
  if (!ParseOneVarint(kll.min(), &min)) {
    return absl::InvalidArgumentError("Error while parsing min.");
  }
  if (!ParseOneVarint(kll.max(), &max)) {
    return absl::InvalidArgumentError("Error while parsing max.");
  }
  // Checked before the vector of levels is allocated to this size.
  if (kll.compactors_size() > kMaxCompactors) {
    return absl::InvalidArgumentError(absl::StrCat(
        "Expected at most ", kMaxCompactors,
        " compactor levels in proto but found ", kll.compactors_size()));
  }

  // k is capped so that four times it still fits int32_t: 4 * 536870911 is 2147483644, and one
  // more would overflow. A k of 200 gives 800.
  const int32_t max_run_length = 4 * std::min<int32_t>(kll.k(), 536870911);
  const int64_t item_budget = std::min(num_values, kMaxDecodedItems);
  int64_t total_items = 0;
  std::vector<std::vector<int64_t>> levels(kll.compactors_size());
  for (int i = 0; i < kll.compactors_size(); ++i) {
    const Compactor& compactor = kll.compactors(i);
    std::vector<int64_t>& items = levels[i];
    // Whether the first and last items can be taken as the extremes. It is cleared for forms whose
    // parser does not check the order.
    bool sorted_form = true;
    switch (compactor.compactor_values_case()) {
      case Compactor::kPackedValues:
        if (!ParsePacked(compactor.packed_values(), &items)) {
          return absl::InvalidArgumentError(
              "Error while parsing packed_values in compactors.");
        }
        sorted_form = false;
        break;
      case Compactor::kDiffEncodedPackedValues:
      case Compactor::kDiffEncodedPackedValuesWithRlePreference:
        // One byte form under two field numbers.
        if (!ParseDiffEncoded(
                compactor.compactor_values_case() ==
                        Compactor::kDiffEncodedPackedValues
                    ? compactor.diff_encoded_packed_values()
                    : compactor
                          .diff_encoded_packed_values_with_rle_preference(),
                &items)) {
          return absl::InvalidArgumentError(
              "Error while parsing diff_encoded_packed_values in compactors.");
        }
        break;
      case Compactor::kDeltaRunLengthEncodedValues:
        // A few bytes of run lengths can expand to many items, so the decoder gets what is left of
        // the budget. The other forms are not held to it while parsing, so the total may already
        // exceed it; hence the floor of 0.
        RETURN_IF_ERROR(DecodeCompactorValues(
            compactor.delta_run_length_encoded_values(), max_run_length,
            std::max<int64_t>(0, item_budget - total_items), &items));
        break;
      case Compactor::kOtherValues:
        if (!ParseOtherValues(compactor.other_values(), &items)) {
          return absl::InvalidArgumentError(
              "Error while parsing other_values in compactors.");
        }
        sorted_form = false;
        break;
      case Compactor::COMPACTOR_VALUES_NOT_SET:
        return absl::InvalidArgumentError("Unsupported compactor encountered.");
    }
    total_items += static_cast<int64_t>(items.size());
    // An empty level is allowed, but it has no front, back or extremes to read.
    if (items.empty()) continue;
    if (sorted_form) {
      // The stored min and max are only a starting point: they are widened so that no retained
      // item lies outside them.
      min = std::min(min, items.front());
      max = std::max(max, items.back());
    } else {
      const auto [lo, hi] = std::minmax_element(items.begin(), items.end());
      min = std::min(min, *lo);
      max = std::max(max, *hi);
    }
  }
  if (total_items == 0) {
    return absl::InvalidArgumentError(absl::StrCat(
        "All compactors in the provided proto are empty but num_values was: ",
        num_values, ". Expected num_values to be 0."));
  }

  const KllQuantilesStateProto::Sampler& sampler = kll.sampler();
  int64_t sampled_item = 0;
  // An item present with weight 0 is accepted and still widens min and max. The reverse, a weight
  // without an item, is an error.
  if (sampler.has_sampled_item()) {
    if (!ParseOneVarint(sampler.sampled_item(), &sampled_item)) {
      return absl::InvalidArgumentError("Error while parsing sampled item.");
    }
    min = std::min(min, sampled_item);
    max = std::max(max, sampled_item);
  } else if (sampler.sampled_weight() != 0) {
    return absl::InvalidArgumentError(
        "Sampler has no sampled item but sampled_weight is set.");
  }
  RETURN_IF_ERROR(
      DecodeKllSampler(sampler.log_capacity(), sampler.sampled_weight()));
  // Runs last because it needs the item total of all levels and a log capacity already known to be
  // in range.
  RETURN_IF_ERROR(CheckKllShape(num_values, total_items, kll.compactors_size(),
                                sampler.log_capacity()));

  out->inv_eps = kll.inv_eps();
  out->k = kll.k();
  out->min = min;
  out->max = max;
  out->levels = std::move(levels);
  out->sampled_item = sampled_item;
  out->sampled_weight = sampler.sampled_weight();
  out->log_capacity = sampler.log_capacity();
  return absl::OkStatus();
}

// Looks at the first level only, since EncodeKllState uses one encoding for all. Two forms map to
// kRunLengthEncoding because EncodeCompactor picks between them level by level. States without
// levels, or with one string per item, give kPackedEncoding.
int32_t EncodingOfState(const KllQuantilesStateProto& state) {
  if (state.compactors_size() == 0) return kPackedEncoding;
  switch (state.compactors(0).compactor_values_case()) {
    case Compactor::kDiffEncodedPackedValues:
      return kDiffEncoding;
    case Compactor::kDeltaRunLengthEncodedValues:
    case Compactor::kDiffEncodedPackedValuesWithRlePreference:
      return kRunLengthEncoding;
    case Compactor::kOtherValues:
    case Compactor::kPackedValues:
    case Compactor::COMPACTOR_VALUES_NOT_SET:
      return kPackedEncoding;
  }
  return kPackedEncoding;
}

}  // namespace internal

absl::StatusOr<KLLQuantileOptions> KLLOptionsFromAggregatorState(
    const AggregatorStateProto& state) {
  if (state.type() != KLL_QUANTILES) {
    return absl::InvalidArgumentError(absl::StrCat(
        "Aggregator is of type ", AggregatorType_Name(state.type()),
        "; expected KLL_QUANTILES"));
  }
  if (!state.HasExtension(kll_quantiles_state)) {
    return absl::InvalidArgumentError(
        "AggregatorStateProto missing kll_quantiles_state extension");
  }
  const KllQuantilesStateProto& kll = state.GetExtension(kll_quantiles_state);
  KLLQuantileOptions options;
  options.inv_eps = kll.inv_eps();
  options.k = kll.k();
  // This and the next two options are not read from the state and get fixed values; k was just
  // taken from it, so it is not to be derived from inv_eps.
  options.inv_delta = 100000;
  options.k_from_inv_eps_only = false;
  options.random_source = absl::nullopt;
  options.encoding = internal::EncodingOfState(kll);
  return options;
}

}  // namespace aggregation
}  // namespace sumora
