/*
 * Writes integers and raw bytes into a memory buffer and converts numbers to and from varints,
 * which carry 7 bits per byte, lowest group first. An Encoder works either on the caller's buffer
 * or on one it allocated; it owns the buffer exactly when underlying_buffer_ equals orig_, and the
 * write position buf_ stays between orig_ and limit_. The put methods check for room but never
 * grow the buffer, so code that wants growth calls EnsureRoom first. The bounded parsers return
 * the position after the varint, or null when it is cut short or too large.
 */
#include "util/coding/coder.h"

#include <cstring>

#include "base/logging/log.h"

namespace util {
namespace {

// Set on every byte of a varint except the last.
constexpr uint8_t kMore = 0x80;

// The cast keeps eight bits and the flag then covers the top one. That bit is not lost, because
// the next group starts from v >> 7.
inline uint8_t Low7(uint64_t v) { return static_cast<uint8_t>(v | kMore); }

}  // namespace

int Varint::Length32(uint32_t v) { return Length64(v); }

// The encoders must produce exactly this many bytes, since the put methods check for room by it.
// 127 takes one byte and 128 takes two.
int Varint::Length64(uint64_t v) {
  // One byte per started group of 7 bits; 0 still takes one byte.
  int n = 1;
  while (v >= 0x80) {
    v >>= 7;
    ++n;
  }
  return n;
}

// Unrolled by value range: the common small values take one comparison.
char* Varint::Encode32(char* dst, uint32_t v) {
  // The caller provides up to 5 bytes at dst; nothing is checked here. 300 becomes 0xAC 0x02, and
  // the returned pointer is just past the last byte written.
  uint8_t* p = reinterpret_cast<uint8_t*>(dst);
  if (v < (1u << 7)) {
    p[0] = static_cast<uint8_t>(v);
    return dst + 1;
  }
  if (v < (1u << 14)) {
    p[0] = Low7(v);
    p[1] = static_cast<uint8_t>(v >> 7);
    return dst + 2;
  }
  if (v < (1u << 21)) {
    p[0] = Low7(v);
    p[1] = Low7(v >> 7);
    p[2] = static_cast<uint8_t>(v >> 14);
    return dst + 3;
  }
  if (v < (1u << 28)) {
    p[0] = Low7(v);
    p[1] = Low7(v >> 7);
    p[2] = Low7(v >> 14);
    p[3] = static_cast<uint8_t>(v >> 21);
    return dst + 4;
  }
  p[0] = Low7(v);
  p[1] = Low7(v >> 7);
  p[2] = Low7(v >> 14);
  p[3] = Low7(v >> 21);
  // Only four bits are left at this point, so the byte is at most 0x0F, the limit that
  // Parse32WithLimit applies.
  p[4] = static_cast<uint8_t>(v >> 28);
  return dst + 5;
}

char* Varint::Encode64(char* dst, uint64_t v) {
  if (v < (uint64_t{1} << 32)) return Encode32(dst, static_cast<uint32_t>(v));
  // At least 5 bytes: the low 28 bits in four continued bytes, then the rest.
  uint8_t* p = reinterpret_cast<uint8_t*>(dst);
  p[0] = Low7(v);
  p[1] = Low7(v >> 7);
  p[2] = Low7(v >> 14);
  p[3] = Low7(v >> 21);
  uint64_t rest = v >> 28;  // at least 16, below 2^36
  if (rest < (1u << 7)) {
    p[4] = static_cast<uint8_t>(rest);
    return dst + 5;
  }
  p[4] = Low7(rest);
  if (rest < (1u << 14)) {
    p[5] = static_cast<uint8_t>(rest >> 7);
    return dst + 6;
  }
  p[5] = Low7(rest >> 7);
  if (rest < (1u << 21)) {
    p[6] = static_cast<uint8_t>(rest >> 14);
    return dst + 7;
  }
  p[6] = Low7(rest >> 14);
  if (rest < (1u << 28)) {
    p[7] = static_cast<uint8_t>(rest >> 21);
    return dst + 8;
  }
  p[7] = Low7(rest >> 21);
  // This bound needs a 64-bit constant, as 1u << 35 would shift past the width of the type.
  if (rest < (uint64_t{1} << 35)) {
    p[8] = static_cast<uint8_t>(rest >> 28);
    return dst + 9;
  }
  p[8] = Low7(rest >> 28);
  p[9] = static_cast<uint8_t>(rest >> 35);  // the value's top bit: 01
  return dst + 10;
}

// Has no limit and may read up to 10 bytes, so the caller must know that they are readable. On
// failure *out is left unchanged.
const char* Varint::Parse64(const char* p, uint64_t* out) {
  const uint8_t* ptr = reinterpret_cast<const uint8_t*>(p);
  // Held in 64 bits because the groups are shifted by up to 63 below.
  uint64_t b;
  uint64_t result;

  // Unrolled: each step adds one group of 7 bits and stops at the first byte
  // without the continuation bit.
  // clang-format off
  b = ptr[0]; result = b & 0x7F; if (b < 0x80) goto done1;
  b = ptr[1]; result |= (b & 0x7F) << 7; if (b < 0x80) goto done2;
  b = ptr[2]; result |= (b & 0x7F) << 14; if (b < 0x80) goto done3;
  b = ptr[3]; result |= (b & 0x7F) << 21; if (b < 0x80) goto done4;
  b = ptr[4]; result |= (b & 0x7F) << 28; if (b < 0x80) goto done5;
  b = ptr[5]; result |= (b & 0x7F) << 35; if (b < 0x80) goto done6;
  b = ptr[6]; result |= (b & 0x7F) << 42; if (b < 0x80) goto done7;
  b = ptr[7]; result |= (b & 0x7F) << 49; if (b < 0x80) goto done8;
  b = ptr[8]; result |= (b & 0x7F) << 56; if (b < 0x80) goto done9;
  // clang-format on
  // The tenth byte holds bit 63 only: 00 or 01, never the continuation bit.
  b = ptr[9];
  // A larger tenth byte would carry bits beyond the 64th, or announce an eleventh byte.
  if (b > 1) return nullptr;
  result |= b << 63;
  *out = result;
  return p + 10;

  // clang-format off
done1: *out = result; return p + 1;
done2: *out = result; return p + 2;
done3: *out = result; return p + 3;
done4: *out = result; return p + 4;
done5: *out = result; return p + 5;
done6: *out = result; return p + 6;
done7: *out = result; return p + 7;
done8: *out = result; return p + 8;
done9: *out = result; return p + 9;
  // clang-format on
}

const char* Varint::Parse64Fallback(const char* p, const char* limit,
                                    uint64_t* out) {
  // Fewer than 10 bytes remain, so a varint that ends here has at most 9
  // bytes and needs no check of a tenth byte.
  const uint8_t* ptr = reinterpret_cast<const uint8_t*>(p);
  const uint8_t* end = reinterpret_cast<const uint8_t*>(limit);
  uint64_t result = 0;
  // Shifts run from 0 to 56, at most nine bytes. Leaving the loop means that the limit came, or
  // the ninth byte passed, before a final byte was seen.
  for (int shift = 0; shift < 63 && ptr < end; shift += 7) {
    const uint64_t b = *ptr++;
    result |= (b & 0x7F) << shift;
    if (b < 0x80) {
      *out = result;
      return reinterpret_cast<const char*>(ptr);
    }
  }
  return nullptr;
}

const char* Varint::Parse64WithLimit(const char* p, const char* limit,
                                     uint64_t* out) {
  if (p == nullptr || limit == nullptr || p >= limit) return nullptr;
  // With this much room the unbounded parser cannot run past the limit. One-byte values are
  // answered here without calling it.
  if (limit - p >= kMax64) {
    const uint8_t first = static_cast<uint8_t>(*p);
    if (first < 0x80) {
      *out = first;
      return p + 1;
    }
    return Parse64(p, out);
  }
  return Parse64Fallback(p, limit, out);
}

// Goes byte by byte and refuses values over 32 bits: 2^32 is encoded as 80 80 80 80 10, and the
// fifth byte 0x10 is above 0x0F. On failure *out is not written.
const char* Varint::Parse32WithLimit(const char* p, const char* limit,
                                     uint32_t* out) {
  if (p == nullptr || limit == nullptr || p >= limit) return nullptr;
  const uint8_t* ptr = reinterpret_cast<const uint8_t*>(p);
  const uint8_t* end = reinterpret_cast<const uint8_t*>(limit);
  uint32_t result = 0;
  for (int i = 0; i < kMax32 && ptr < end; ++i) {
    const uint32_t b = *ptr++;
    if (i == kMax32 - 1) {
      // The fifth byte holds the top 4 bits and ends the varint.
      if (b > 0x0F) return nullptr;
      *out = result | (b << 28);
      return reinterpret_cast<const char*>(ptr);
    }
    result |= (b & 0x7F) << (7 * i);
    if (b < 0x80) {
      *out = result;
      return reinterpret_cast<const char*>(ptr);
    }
  }
  return nullptr;
}

// Starts with no room at all, so EnsureRoom has to come before the first write. Both buffer
// pointers are null and count as equal, which is harmless because deleting null does nothing.
Encoder::Encoder()
    : buf_(nullptr),
      limit_(nullptr),
      underlying_buffer_(nullptr),
      orig_(nullptr) {}

// The buffer stays the caller's: underlying_buffer_ is null, so the destructor does not free it,
// and it has to outlive the writes.
Encoder::Encoder(void* buf, size_t size)
    : buf_(static_cast<unsigned char*>(buf)),
      limit_(static_cast<unsigned char*>(buf) + size),
      underlying_buffer_(nullptr),
      orig_(static_cast<unsigned char*>(buf)) {}

Encoder::~Encoder() {
  CHECK(buf_ <= limit_);
  if (underlying_buffer_ == orig_) delete[] underlying_buffer_;
}

void Encoder::reset(void* buf, size_t size) {
  // Must come before orig_ changes, because this comparison is the only record of ownership.
  if (underlying_buffer_ == orig_) delete[] underlying_buffer_;
  underlying_buffer_ = nullptr;
  orig_ = buf_ = static_cast<unsigned char*>(buf);
  limit_ = orig_ + size;
}

// Doubling keeps repeated small appends from copying each time. With capacity 16, 10 bytes used
// and 40 requested, doubling gives only 32, so exactly 50 are allocated.
void Encoder::EnsureRoom(size_t n) {
  if (avail() >= n) return;
  const size_t used = length();
  size_t capacity = static_cast<size_t>(limit_ - orig_);
  size_t wanted = capacity < 16 ? 16 : capacity * 2;
  if (wanted < used + n) wanted = used + n;
  unsigned char* fresh = new unsigned char[wanted];
  // A default-constructed encoder has a null orig_, which must not be passed to memcpy.
  if (used > 0) memcpy(fresh, orig_, used);
  // A caller's buffer is left in place; from here on, writes go to the encoder's own copy and no
  // longer reach it.
  if (underlying_buffer_ == orig_) delete[] underlying_buffer_;
  underlying_buffer_ = orig_ = fresh;
  buf_ = fresh + used;
  limit_ = fresh + wanted;
}

void Encoder::CheckRoom(size_t n) const {
  // Checked before the write, so that a full buffer is never overrun.
  CHECK_LE(n, avail()) << "write past the end of the encoder's buffer";
}

void Encoder::put8(uint8_t v) {
  CheckRoom(1);
  *buf_++ = v;
}

void Encoder::put16(uint16_t v) {
  CheckRoom(2);
  // Shifting puts the low byte first whatever the machine's byte order: 0x1234 is written as 34
  // 12.
  for (int i = 0; i < 2; ++i)
    *buf_++ = static_cast<unsigned char>(v >> (8 * i));
}

void Encoder::put32(uint32_t v) {
  CheckRoom(4);
  for (int i = 0; i < 4; ++i)
    *buf_++ = static_cast<unsigned char>(v >> (8 * i));
}

void Encoder::put64(uint64_t v) {
  CheckRoom(8);
  for (int i = 0; i < 8; ++i)
    *buf_++ = static_cast<unsigned char>(v >> (8 * i));
}

void Encoder::putn(const void* data, size_t n) {
  // Returning early lets an empty write come with a null pointer, which memcpy does not allow.
  if (n == 0) return;
  CheckRoom(n);
  memcpy(buf_, data, n);
  buf_ += n;
}

void Encoder::put_varint32(uint32_t v) {
  // Asks for the exact length instead of the maximum, so a small value still fits in the last free
  // byte.
  CheckRoom(static_cast<size_t>(Varint::Length32(v)));
  buf_ = reinterpret_cast<unsigned char*>(
      Varint::Encode32(reinterpret_cast<char*>(buf_), v));
}

void Encoder::put_varint64(uint64_t v) {
  CheckRoom(static_cast<size_t>(Varint::Length64(v)));
  buf_ = reinterpret_cast<unsigned char*>(
      Varint::Encode64(reinterpret_cast<char*>(buf_), v));
}

}  // namespace util
