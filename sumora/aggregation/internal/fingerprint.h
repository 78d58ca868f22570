// 64-bit fingerprint of an int64 value, the hash of `DefaultOps<int64_t>`.
//
// The fingerprint of the value's eight little-endian bytes: a MurmurHash64A
// of the bytes, folded with the bytes once more through a 128-to-64-bit
// mix. It never returns 0 or 1, which callers may use as markers. Only
// 8-byte inputs are supported: nothing hashes other lengths.
#ifndef SUMORA_AGGREGATION_INTERNAL_FINGERPRINT_H_
#define SUMORA_AGGREGATION_INTERNAL_FINGERPRINT_H_

#include <cstdint>

namespace sumora {
namespace aggregation {
namespace internal {

// MurmurHash64A of the eight little-endian bytes of `word`.
uint64_t MurmurHash64AOfWord(uint64_t word, uint64_t seed);

uint64_t Fingerprint64OfWord(uint64_t word);

}  // namespace internal
}  // namespace aggregation
}  // namespace sumora

#endif  // SUMORA_AGGREGATION_INTERNAL_FINGERPRINT_H_
