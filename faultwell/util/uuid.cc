/*
 * Compares, parses, generates and prints UUIDs directly on the 16 bytes of the struct.
 */
#include "faultwell/util/uuid.h"

#include <stdio.h>
#include <string.h>

#include "mini_petrine/base/rand_util.h"
#include "mini_petrine/base/string_printf.h"
#include "mini_petrine/base/utf_string_conversions.h"

namespace faultwell {

static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__,
              "the file form is the in-memory form");

bool UUID::operator==(const UUID& other) const {
  // A byte comparison is sound because the fields fill all 16 bytes, with no padding between them.
  return memcmp(this, &other, sizeof(*this)) == 0;
}

bool UUID::Parse(const std::u16string& text) {
  const std::string utf8 = base::UTF16ToUTF8(text);
  // The length is counted in UTF-8 bytes. It also catches text after the last digit, which sscanf
  // would ignore.
  if (utf8.size() != 36) return false;
  UUID parsed;
  const int converted = sscanf(
      utf8.c_str(),
      "%08x-%04hx-%04hx-%02hhx%02hhx-%02hhx%02hhx%02hhx%02hhx%02hhx%02hhx",
      &parsed.time_low, &parsed.time_mid, &parsed.time_hi_and_version,
      &parsed.clock_seq_hi_and_reserved, &parsed.clock_seq_low, &parsed.node[0],
      &parsed.node[1], &parsed.node[2], &parsed.node[3], &parsed.node[4],
      &parsed.node[5]);
  // A mismatch stops sscanf early and lowers the count. Parsing into a local keeps this UUID
  // unchanged then.
  if (converted != 11) return false;
  *this = parsed;
  return true;
}

bool UUID::Generate() {
  base::RandBytes(this, sizeof(*this));
  // The top four bits become the version: 0xABCD turns into 0x4BCD. Below, the top two bits become
  // binary 10, so 0xFF turns into 0xBF.
  time_hi_and_version = (time_hi_and_version & 0x0FFF) | 0x4000;
  clock_seq_hi_and_reserved = (clock_seq_hi_and_reserved & 0x3F) | 0x80;
  return true;
}

std::string UUID::ToText() const {
  return base::StringPrintf("%08x-%04x-%04x-%02x%02x-%02x%02x%02x%02x%02x%02x",
                            time_low, time_mid, time_hi_and_version,
                            clock_seq_hi_and_reserved, clock_seq_low, node[0],
                            node[1], node[2], node[3], node[4], node[5]);
}

std::u16string UUID::ToWideText() const { return base::UTF8ToUTF16(ToText()); }

}  // namespace faultwell
