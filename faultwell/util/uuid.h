// faultwell::UUID: the 16-byte identifier of a crash report and of an
// installation.
//
// The bytes are the same in memory and in the database files: time_low,
// time_mid and time_hi_and_version are little-endian integers, so their bytes
// appear reversed in the text form
//   33221100-5544-7766-8899-aabbccddeeff  (bytes 00 11 22 ... ff).
// Generate makes a random version-4 UUID from the system's generator; a
// zero-filled UUID is the value before anything is assigned.
#ifndef FAULTWELL_UTIL_UUID_H_
#define FAULTWELL_UTIL_UUID_H_

#include <stdint.h>

#include <string>

namespace faultwell {

struct UUID {
  UUID() = default;

  bool operator==(const UUID& other) const;
  bool operator!=(const UUID& other) const { return !(*this == other); }

  // Sets this UUID from its 36-character text form; false (and unchanged)
  // otherwise. Hex digits of either case are accepted.
  bool Parse(const std::u16string& text);

  // A new random version-4 UUID; always true.
  bool Generate();

  // The 36-character lower-case text form.
  std::string ToText() const;
  std::u16string ToWideText() const;

  uint32_t time_low = 0;
  uint16_t time_mid = 0;
  uint16_t time_hi_and_version = 0;
  uint8_t clock_seq_hi_and_reserved = 0;
  uint8_t clock_seq_low = 0;
  uint8_t node[6] = {};
};

static_assert(sizeof(UUID) == 16, "UUID is stored as 16 bytes");

}  // namespace faultwell

#endif  // FAULTWELL_UTIL_UUID_H_
