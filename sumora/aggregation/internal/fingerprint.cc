#include "sumora/aggregation/internal/fingerprint.h"

namespace sumora {
namespace aggregation {
namespace internal {
namespace {

constexpr uint64_t kMurmurMul = 0xc6a4a7935bd1e995ULL;
constexpr int kMurmurShift = 47;
constexpr uint64_t kMurmurSeed = 0xec9b9ee68cf8f8ddULL;
constexpr uint64_t kOffset = 0xa5b85c5e198ed849ULL;
constexpr uint64_t kMul = 0x9ddfea08eb382d69ULL;

}  // namespace

uint64_t MurmurHash64AOfWord(uint64_t word, uint64_t seed) {
  // One full 8-byte block and no tail.
  uint64_t h = seed ^ (8 * kMurmurMul);
  uint64_t k = word * kMurmurMul;
  k ^= k >> kMurmurShift;
  k *= kMurmurMul;
  h ^= k;
  h *= kMurmurMul;
  h ^= h >> kMurmurShift;
  h *= kMurmurMul;
  h ^= h >> kMurmurShift;
  return h;
}

uint64_t Fingerprint64OfWord(uint64_t word) {
  const uint64_t v = kOffset + MurmurHash64AOfWord(word, kMurmurSeed);
  const uint64_t x = (word + v) * kMul;
  const uint64_t y = (x ^ v ^ (x >> 46)) * kMul;
  const uint64_t r = (y ^ (y >> 47)) * kMul;
  // 0 and 1 are reserved; they map onto the two largest values.
  return r <= 1 ? (r | 0xFFFFFFFFFFFFFFFEULL) : r;
}

}  // namespace internal
}  // namespace aggregation
}  // namespace sumora
