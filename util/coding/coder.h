// Base-128 varints and a bounded byte writer.
//
// A varint stores an unsigned integer in groups of 7 bits, least significant
// group first, one group per byte; the top bit (0x80) of a byte says that more
// bytes follow. A 32-bit value takes 1 to 5 bytes, a 64-bit value 1 to 10; the
// tenth byte of a 64-bit varint carries only the value's top bit, so it is 00
// or 01. This is the protobuf wire form.
//
//   char buf[util::Varint::kMax64];
//   char* end = util::Varint::Encode64(buf, value);
//
//   uint64_t v;
//   const char* next = util::Varint::Parse64WithLimit(p, limit, &v);
//   if (next == nullptr) return absl::InvalidArgumentError("invalid varint64");
//
// Parsing is always bounded: input that is cut short by the limit or longer
// than the widest legal form gives a null result, never a read past `limit`.
//
// `Encoder` writes fixed-width little-endian integers, varints and raw bytes
// into a buffer. It checks the room before every write; running out of room
// is a programming error and ends the process with a fatal check.
#ifndef UTIL_CODING_CODER_H_
#define UTIL_CODING_CODER_H_

#include <cstddef>
#include <cstdint>

namespace util {

class Varint {
 public:
  // Most bytes a varint of each width takes.
  static constexpr int kMax32 = 5;
  static constexpr int kMax64 = 10;

  // Number of bytes the varint of `v` takes.
  static int Length32(uint32_t v);
  static int Length64(uint64_t v);

  // Write the varint of `v` at `dst` (room for kMax32 / kMax64 bytes) and
  // return the position after it. A signed value is written as its 64-bit
  // two's-complement pattern: a negative one always takes 10 bytes.
  static char* Encode32(char* dst, uint32_t v);
  static char* Encode64(char* dst, uint64_t v);

  // Read one 64-bit varint that starts at `p` and ends before `limit`.
  // Returns the position after it and stores the value in `*out`; returns
  // null, leaving `*out` untouched, when the bytes up to `limit` do not hold a
  // complete varint of at most 10 bytes whose tenth byte is 00 or 01.
  static const char* Parse64WithLimit(const char* p, const char* limit,
                                      uint64_t* out);

  // Read one 32-bit varint: at most 5 bytes, the fifth at most 0x0F (so the
  // value fits into 32 bits). Same contract as Parse64WithLimit.
  static const char* Parse32WithLimit(const char* p, const char* limit,
                                      uint32_t* out);

 private:
  // The unrolled parse without bounds checks: reads up to 10 bytes from `p`,
  // so it is only for callers that have made sure 10 bytes are readable.
  // Returns null for a varint longer than 10 bytes or with a tenth byte above
  // 01.
  static const char* Parse64(const char* p, uint64_t* out);

  // Byte-by-byte parse for the last bytes before `limit`.
  static const char* Parse64Fallback(const char* p, const char* limit,
                                     uint64_t* out);
};

class Encoder {
 public:
  // An encoder without a buffer: every write needs EnsureRoom first.
  Encoder();
  // Writes into the caller's buffer of `size` bytes, which it does not own.
  Encoder(void* buf, size_t size);
  ~Encoder();

  Encoder(const Encoder&) = delete;
  Encoder& operator=(const Encoder&) = delete;

  // Starts over on another caller-owned buffer.
  void reset(void* buf, size_t size);
  // Forgets what was written; the buffer stays.
  void clear() { buf_ = orig_; }

  // Makes room for `n` more bytes, moving what was written into a buffer of
  // the encoder's own when the current one is too small.
  void EnsureRoom(size_t n);

  size_t length() const { return static_cast<size_t>(buf_ - orig_); }
  size_t avail() const { return static_cast<size_t>(limit_ - buf_); }
  const char* base() const { return reinterpret_cast<const char*>(orig_); }
  char* ptr() { return reinterpret_cast<char*>(buf_); }

  // Each write checks for room first (fatal when there is none).
  void put8(uint8_t v);
  void put16(uint16_t v);
  void put32(uint32_t v);
  void put64(uint64_t v);
  void putn(const void* data, size_t n);
  void put_varint32(uint32_t v);
  void put_varint64(uint64_t v);

 private:
  void CheckRoom(size_t n) const;

  unsigned char* buf_;                // next byte to write
  unsigned char* limit_;              // end of the buffer
  unsigned char* underlying_buffer_;  // owned buffer, or null
  unsigned char* orig_;               // start of the buffer in use
};

}  // namespace util

#endif  // UTIL_CODING_CODER_H_
