/*
 * Turns a sorted list of 64-bit integers into compact bytes and back. The encoder writes the first
 * item, then one code unit per run, holding only what changed in value and length since the run
 * before. Walk replays those changes, with `value` and `length` mirroring the encoder's
 * `prev_value` and `prev_length`. Decoding calls Walk twice, first to check and count, then to
 * append, so that a failure leaves the caller's vector as it was.
 */
#include "sumora/aggregation/internal/run-length.h"

#include <limits>

#include "absl/strings/str_format.h"
#include "util/coding/coder.h"
#include "util/status/status_macros.h"

namespace sumora {
namespace aggregation {
namespace internal {
namespace {

// A value step shares 64 bits with a two-bit tag, so it has to stay below 2^62: 2^62 << 2 would
// wrap to 0.
constexpr uint64_t kMaxRange = uint64_t{1} << 62;

// Small changes of either sign get small codes: 0, -1, 1, -2 become 0, 1, 2, 3. The left shift is
// done unsigned, while the signed right shift spreads the sign bit.
uint32_t ZigZag32(int32_t x) {
  return (static_cast<uint32_t>(x) << 1) ^ static_cast<uint32_t>(x >> 31);
}

// `~(u & 1) + 1` is all ones for odd `u` and 0 for even `u`, so 3 gives 1 ^ 0xFFFFFFFF = -2 and 6
// gives 3.
int32_t UnZigZag32(uint32_t u) {
  return static_cast<int32_t>((u >> 1) ^ (~(u & 1) + 1));
}

void AppendVarint64(uint64_t v, std::string* out) {
  char buf[util::Varint::kMax64];
  out->append(buf, util::Varint::Encode64(buf, v) - buf);
}

void AppendVarint32(uint32_t v, std::string* out) {
  char buf[util::Varint::kMax32];
  out->append(buf, util::Varint::Encode32(buf, v) - buf);
}

// One pass over the bytes; with `items` null it only checks and counts.
absl::Status Walk(absl::string_view bytes, int32_t max_run_length,
                  int64_t max_items, int64_t* count,
                  std::vector<int64_t>* items) {
  const char* const begin = bytes.data();
  const char* const end = begin + bytes.size();
  const char* p = begin;
  uint64_t x0;
  p = util::Varint::Parse64WithLimit(p, end, &x0);
  if (p == nullptr) return absl::InvalidArgumentError("invalid varint64");
  // The first item already uses one place in the budget. Passing here keeps `max_items - emitted`
  // from going negative below.
  if (max_items < 1) {
    return absl::InvalidArgumentError(
        absl::StrFormat("more than %d items at position=%d", max_items, 0));
  }
  int64_t emitted = 1;
  if (items != nullptr) items->push_back(static_cast<int64_t>(x0));
  // Unsigned, so that a step past the int64 maximum wraps instead of being undefined; the sort
  // check then sees the wrap as a drop.
  uint64_t value = x0;
  int64_t last = static_cast<int64_t>(x0);
  uint32_t length = 1;  // wraps at 32 bits; a wrap fails the length check
  while (p < end) {
    const int64_t position = p - begin;
    uint64_t unit;
    p = util::Varint::Parse64WithLimit(p, end, &unit);
    if (p == nullptr) {
      return absl::Status(::util::StatusBuilder(
          absl::InvalidArgumentError("invalid varint64")));
    }
    const uint64_t tag = unit & 3;
    const uint64_t payload = unit >> 2;
    switch (tag) {
      case 0: {
        value += payload;
        uint32_t zz;
        p = util::Varint::Parse32WithLimit(p, end, &zz);
        if (p == nullptr) return absl::InvalidArgumentError("invalid varint32");
        length += static_cast<uint32_t>(UnZigZag32(zz));
        break;
      }
      case 1:
        // Checked before the narrowing cast, which would turn a payload of 2^32 into 0, a valid
        // "same length".
        if (payload > std::numeric_limits<uint32_t>::max()) {
          return absl::Status(
              ::util::StatusBuilder(absl::InvalidArgumentError(
                  absl::StrFormat("value %d is out of bounds (position=%d)",
                                  payload, position)))
              << " tag=" << tag);
        }
        // Unit 0x19 is 25: tag 1, payload 6, length change +3, so a run of 1 is followed by a run
        // of 4.
        value += 1;
        length +=
            static_cast<uint32_t>(UnZigZag32(static_cast<uint32_t>(payload)));
        break;
      case 2:
        value += payload;
        break;
      default:
        return absl::InvalidArgumentError(
            absl::StrFormat("unrecognized code unit with tag=%d at position %d",
                            tag, position));
    }
    // Lengths from 2^31 up turn negative here and fail as less than 1.
    const int32_t run = static_cast<int32_t>(length);
    if (run < 1 || run > max_run_length) {
      return absl::InvalidArgumentError(
          absl::StrFormat("invalid length=%d at position=%d", run, position));
    }
    const int64_t v = static_cast<int64_t>(value);
    if (v < last) {
      return absl::InvalidArgumentError(absl::StrFormat(
          "elements not sorted starting from position=%d", position));
    }
    // A real state never holds more items than values were added to it:
    // refuse before the items exist.
    if (run > max_items - emitted) {
      return absl::InvalidArgumentError(absl::StrFormat(
          "more than %d items at position=%d", max_items, position));
    }
    emitted += run;
    if (items != nullptr) items->insert(items->end(), run, v);
    last = v;
  }
  *count = emitted;
  return absl::OkStatus();
}

}  // namespace

absl::Status EncodeCompactorRunLength(absl::Span<const int64_t> sorted,
                                      std::string* out) {
  const size_t n = sorted.size();
  if (n == 0) return absl::OkStatus();
  // Sorted input lets the two ends bound each step between neighbours. Subtracting as unsigned
  // keeps the difference exact even from a negative to a large positive value.
  if (n >= 2 &&
      static_cast<uint64_t>(sorted[n - 1]) - static_cast<uint64_t>(sorted[0]) >=
          kMaxRange) {
    return absl::InvalidArgumentError("too-large range is unsupported");
  }
  AppendVarint64(static_cast<uint64_t>(sorted[0]), out);
  int64_t prev_value = sorted[0];
  int64_t prev_length = 1;
  size_t i = 1;
  while (i < n) {
    const int64_t v = sorted[i];
    size_t j = i + 1;
    while (j < n && sorted[j] == v) ++j;
    const int64_t length = static_cast<int64_t>(j - i);
    const uint64_t delta =
        static_cast<uint64_t>(v) - static_cast<uint64_t>(prev_value);
    const int64_t dl = length - prev_length;
    if (dl < std::numeric_limits<int32_t>::min() ||
        dl > std::numeric_limits<int32_t>::max()) {
      return absl::InvalidArgumentError("too-long run is unsupported");
    }
    const uint32_t zz = ZigZag32(static_cast<int32_t>(dl));
    // Tested before `delta == 1`, so a step of 1 with an unchanged length is written as 6, not as
    // tag 1.
    if (dl == 0) {
      AppendVarint64((delta << 2) | 2, out);
    } else if (delta == 1) {
      // Built in 64 bits: the two tag bits must not push out the top of the
      // zigzag value.
      AppendVarint64((uint64_t{zz} << 2) | 1, out);
    } else {
      AppendVarint64(delta << 2, out);
      AppendVarint32(zz, out);
    }
    prev_value = v;
    prev_length = length;
    i = j;
  }
  return absl::OkStatus();
}

absl::Status DecodeCompactorValues(absl::string_view bytes,
                                   int32_t max_run_length, int64_t max_items,
                                   std::vector<int64_t>* items) {
  // An empty level encodes to no bytes; Walk would reject them for lacking a first varint.
  if (bytes.empty()) return absl::OkStatus();
  int64_t count = 0;
  RETURN_IF_ERROR(Walk(bytes, max_run_length, max_items, &count,
                       /*items=*/nullptr));
  items->reserve(items->size() + static_cast<size_t>(count));
  return Walk(bytes, max_run_length, max_items, &count, items);
}

}  // namespace internal
}  // namespace aggregation
}  // namespace sumora
