// Bit streams and Elias-gamma codes.
//
// Bit k of a stream is bit (k mod 8), counting from the least significant, of
// byte (k div 8). `BitEncoder` gathers bits least significant first in a
// 64-bit word and writes each full word as 8 little-endian bytes through an
// `Encoder`; Flush writes the remaining bits as whole bytes, the last one
// padded with zero bits. `BitDecoder` reads the same layout back.
//
// The gamma code of v >= 1, with n = floor(log2 v), is n one-bits, a zero-bit,
// then the n bits of v below its leading one, least significant first: 2n + 1
// bits. The codes of 1 to 255 come from a table that is built and verified
// once when the library loads.
#ifndef UTIL_CODING_BITCODING_H_
#define UTIL_CODING_BITCODING_H_

#include <cstddef>
#include <cstdint>

#include "util/coding/coder.h"

namespace util {

// 2^k - 1, for k from 0 to 64 (0 below, all ones above).
uint64_t BitMask(int k);

// Entry v (1 to 255): the gamma code's bits, first bit least significant, in
// the low 24 bits and its length in bits in the top 8 bits. Entry 0 is 0.
const uint32_t* GammaCodeTable();

class BitEncoder {
 public:
  // Writes through `encoder`, which must outlive this object. Running out of
  // room in the encoder is fatal, as for any encoder write.
  explicit BitEncoder(Encoder* encoder);

  // Appends the low `nbits` (0 to 64; more is fatal) bits of `bits`, least
  // significant first.
  void PutBits(uint64_t bits, int nbits);

  // Appends the gamma code of `v`; false, writing nothing, for 0.
  bool PutGamma(uint32_t v);

  // Writes the bits still held as whole bytes, the last padded with zeros.
  void Flush();

  uint64_t bits_written() const { return bits_written_; }

 private:
  Encoder* encoder_;
  uint64_t word_ = 0;  // pending bits, the oldest in bit 0
  int nbits_ = 0;      // number of pending bits, below 64
  uint64_t bits_written_ = 0;
};

class BitDecoder {
 public:
  // Reads the `size` bytes at `data`, which must outlive this object.
  BitDecoder(const void* data, size_t size);

  // Reads `nbits` (0 to 64) bits into `*out`, the first read least
  // significant. False when the stream ends first.
  bool GetBits(int nbits, uint64_t* out);

  // Reads one gamma code. False when the bits run out first or when the code
  // would have more than 31 leading one-bits (the value would not fit).
  bool GetGamma(uint32_t* out);

  // Bits not read yet.
  uint64_t bits_remaining() const {
    return static_cast<uint64_t>(end_ - p_) * 8 + static_cast<uint64_t>(nbits_);
  }

 private:
  // Loads the next 8 bytes, or the next byte near the end; false at the end.
  bool Refill();

  const uint8_t* p_;
  const uint8_t* end_;
  uint64_t word_ = 0;  // unread bits, the next one in bit 0
  int nbits_ = 0;      // number of unread bits in word_
};

}  // namespace util

#endif  // UTIL_CODING_BITCODING_H_
