// Fuzz target: the varint and bit-stream decoders over arbitrary bytes.
//
// The input is read as varints (64- and 32-bit, alternating by the first
// byte) and, separately, as a bit stream whose first bytes choose the widths
// read. Every value read must come back through its encoder; a read past
// the input shows under AddressSanitizer.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "util/coding/bitcoding.h"
#include "util/coding/coder.h"

namespace {

void Check(bool ok, const char* what) {
  if (!ok) {
    std::fprintf(stderr, "%s\n", what);
    std::abort();
  }
}

void Varints(const char* p, const char* end, bool wide) {
  while (p < end) {
    char buf[util::Varint::kMax64];
    if (wide) {
      uint64_t v;
      const char* next = util::Varint::Parse64WithLimit(p, end, &v);
      if (next == nullptr) return;
      Check(next > p && next - p <= util::Varint::kMax64, "64-bit length");
      char* e = util::Varint::Encode64(buf, v);
      uint64_t again;
      Check(util::Varint::Parse64WithLimit(buf, e, &again) == e && again == v,
            "64-bit round trip");
      Check(e - buf == util::Varint::Length64(v), "64-bit length table");
      p = next;
    } else {
      uint32_t v;
      const char* next = util::Varint::Parse32WithLimit(p, end, &v);
      if (next == nullptr) return;
      Check(next > p && next - p <= util::Varint::kMax32, "32-bit length");
      char* e = util::Varint::Encode32(buf, v);
      uint32_t again;
      Check(util::Varint::Parse32WithLimit(buf, e, &again) == e && again == v,
            "32-bit round trip");
      p = next;
    }
  }
}

void Bits(const uint8_t* data, size_t size) {
  if (size < 4) return;
  const uint8_t* program = data;
  util::BitDecoder decoder(data + 4, size - 4);
  std::vector<uint8_t> out(size * 8 + 64);
  util::Encoder encoder(reinterpret_cast<char*>(out.data()), out.size());
  util::BitEncoder writer(&encoder);
  for (int step = 0; step < 4096; ++step) {
    const uint8_t op = program[step % 4];
    const uint64_t before = decoder.bits_remaining();
    if (op & 0x80) {
      uint32_t v;
      if (!decoder.GetGamma(&v)) return;
      Check(decoder.bits_remaining() < before, "gamma read nothing");
      Check(writer.PutGamma(v), "gamma rewrite");
    } else {
      const int nbits = op % 65;
      uint64_t v;
      if (!decoder.GetBits(nbits, &v)) return;
      Check(before - decoder.bits_remaining() == static_cast<uint64_t>(nbits),
            "bit count");
      Check(nbits == 64 || v < (uint64_t{1} << nbits), "bits beyond the width");
      writer.PutBits(v, nbits);
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const char* p = reinterpret_cast<const char*>(data);
  const bool wide = size == 0 || (data[0] & 1) == 0;
  Varints(p, p + size, wide);
  Varints(p, p + size, !wide);
  Bits(data, size);
  return 0;
}
