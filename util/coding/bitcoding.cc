/*
 * Packs bits into words on the way to an Encoder and unpacks them from memory, with Elias-gamma
 * codes on top. The codes below 256 come from a table that is built with BitEncoder and checked
 * with BitDecoder; PutGamma computes larger ones directly. Bits stay in the encoder's pending word
 * until it fills or Flush runs, and the destructor does not flush, so Flush has to be the last
 * call.
 */
#include "util/coding/bitcoding.h"

#include <cstring>

#include "base/logging/log.h"

namespace util {
namespace {

// Entry 64 is set apart because shifting a 64-bit value by 64 is undefined.
struct MaskTable {
  uint64_t mask[65];
  constexpr MaskTable() : mask() {
    for (int k = 0; k < 64; ++k) mask[k] = (uint64_t{1} << k) - 1;
    mask[64] = ~uint64_t{0};
  }
};
// Being constexpr, the masks exist before any code runs during static initialisation, which the
// table built at load depends on.
constexpr MaskTable kMasks;

// Needs a nonzero v, as __builtin_clz(0) is undefined. For 6 there are 29 leading zeros, giving 2.
int FloorLog2(uint32_t v) { return 31 - __builtin_clz(v); }

uint64_t LoadLittleEndian64(const uint8_t* p) {
  uint64_t v = 0;
  for (int i = 7; i >= 0; --i) v = (v << 8) | p[i];
  return v;
}

// For 6 the stream bits 11001 become 0x13 and the length is 5, so the entry is 0x05000013.
struct GammaTable {
  uint32_t entry[256];
};

// Builds the table of the codes of 1 to 255 and proves that the bit encoder,
// the table and the bit decoder agree; any disagreement is a build fault and
// ends the process.
GammaTable* BuildGammaTable() {
  GammaTable* table = new GammaTable;
  table->entry[0] = 0;
  for (uint32_t v = 1; v < 256; ++v) {
    const int n = FloorLog2(v);
    const int length = 2 * n + 1;
    // Zeroed because eight bytes are loaded from it below, though a code fills at most two.
    uint8_t scratch[16] = {};
    {
      Encoder encoder(scratch, sizeof scratch);
      BitEncoder be(&encoder);
      // Written with PutBits, since PutGamma would call Gamma() again while its static table is
      // still being initialised.
      be.PutBits(BitMask(n), n);  // n one-bits
      be.PutBits(0, 1);           // the terminating zero-bit
      be.PutBits(v & BitMask(n), n);
      be.Flush();
    }
    const uint64_t value = LoadLittleEndian64(scratch) & BitMask(length);
    CHECK((value & 0xffffff) == value);
    table->entry[v] =
        static_cast<uint32_t>(value) | (static_cast<uint32_t>(length) << 24);
  }

  uint8_t buffer[2048];
  memset(buffer, 0, sizeof buffer);
  {
    Encoder encoder(buffer, sizeof buffer);
    BitEncoder be(&encoder);
    for (uint32_t i = 1; i < 256; ++i) {
      be.PutBits(table->entry[i] & 0xffffff,
                 static_cast<int>(table->entry[i] >> 24));
    }
    be.Flush();
  }
  BitDecoder bd(buffer, sizeof buffer);
  for (uint32_t i = 1; i < 256; ++i) {
    uint32_t v = 0;
    CHECK(bd.GetGamma(&v));
    CHECK(v == i);
  }
  return table;
}

const GammaTable& Gamma() {
  // Never freed: encoders may run during static destruction.
  static const GammaTable* const table = BuildGammaTable();
  return *table;
}

// Build and verify the table while the library loads.
[[maybe_unused]] const GammaTable& kGammaAtLoad = Gamma();

}  // namespace

uint64_t BitMask(int k) {
  if (k <= 0) return 0;
  return k >= 64 ? ~uint64_t{0} : kMasks.mask[k];
}

const uint32_t* GammaCodeTable() { return Gamma().entry; }

BitEncoder::BitEncoder(Encoder* encoder) : encoder_(encoder) {}

void BitEncoder::PutBits(uint64_t bits, int nbits) {
  if (nbits <= 0) return;
  CHECK_LE(nbits, 64) << "a word holds at most 64 bits";
  // Stray high bits would otherwise mix with bits appended later.
  bits &= BitMask(nbits);
  word_ |= bits << nbits_;  // nbits_ < 64
  const int total = nbits_ + nbits;
  if (total >= 64) {
    encoder_->put64(word_);
    // With 60 bits pending and 10 added, 4 complete the word and the other 6 start the next. When
    // used is 64 nothing is left over, and a shift by 64 would be undefined.
    const int used = 64 - nbits_;  // bits of `bits` now written, 1 to 64
    word_ = used == 64 ? 0 : bits >> used;
    nbits_ = total - 64;
  } else {
    nbits_ = total;
  }
  bits_written_ += static_cast<uint64_t>(nbits);
}

bool BitEncoder::PutGamma(uint32_t v) {
  if (v == 0) return false;
  if (v < 256) {
    const uint32_t entry = Gamma().entry[v];
    PutBits(entry & 0xffffff, static_cast<int>(entry >> 24));
    return true;
  }
  const int n = FloorLog2(v);
  // At most 63 bits, as n is at most 31, so one PutBits call is enough. For 256, n is 8 and the
  // code is 0xff in 17 bits.
  const uint64_t code = BitMask(n) | ((uint64_t{v} & BitMask(n)) << (n + 1));
  PutBits(code, 2 * n + 1);
  return true;
}

void BitEncoder::Flush() {
  for (int done = 0; done < nbits_; done += 8) {
    encoder_->put8(static_cast<uint8_t>(word_ >> done));
  }
  word_ = 0;
  nbits_ = 0;
}

BitDecoder::BitDecoder(const void* data, size_t size)
    : p_(static_cast<const uint8_t*>(data)),
      end_(static_cast<const uint8_t*>(data) + size) {}

// Overwrites word_, so it may run only when no unread bits are left.
bool BitDecoder::Refill() {
  if (end_ - p_ >= 8) {
    word_ = LoadLittleEndian64(p_);
    nbits_ = 64;
    p_ += 8;
    return true;
  }
  if (p_ < end_) {
    word_ = *p_++;
    nbits_ = 8;
    return true;
  }
  return false;
}

bool BitDecoder::GetBits(int nbits, uint64_t* out) {
  if (nbits < 0 || nbits > 64) return false;
  // Tested before anything is taken, so a failed read consumes no bits and leaves *out alone.
  if (static_cast<uint64_t>(nbits) > bits_remaining()) return false;
  uint64_t result = 0;
  int got = 0;
  while (got < nbits) {
    if (nbits_ == 0 && !Refill()) return false;
    const int take = nbits - got < nbits_ ? nbits - got : nbits_;
    result |= (word_ & BitMask(take)) << got;
    word_ = take == 64 ? 0 : word_ >> take;
    nbits_ -= take;
    got += take;
  }
  *out = result;
  return true;
}

// Unlike GetBits, a failure here can leave the leading one-bits consumed.
bool BitDecoder::GetGamma(uint32_t* out) {
  int n = 0;
  for (;;) {
    uint64_t bit;
    if (!GetBits(1, &bit)) return false;
    if (bit == 0) break;
    if (++n > 31) return false;
  }
  uint64_t low = 0;
  if (!GetBits(n, &low)) return false;
  *out = static_cast<uint32_t>((uint64_t{1} << n) | low);
  return true;
}

}  // namespace util
