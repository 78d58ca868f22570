/*
 * Gives int64 its varint encoding, decoding and hash. Both encoders cast to uint64_t first, so the
 * string and stream forms emit the same bytes, and the decoder casts back.
 */
#include "sumora/aggregation/public/default-ops.h"

#include "google/protobuf/io/coded_stream.h"
#include "sumora/aggregation/internal/fingerprint.h"
#include "sumora/aggregation/proto/aggregator.pb.h"
#include "util/coding/coder.h"

namespace sumora {
namespace aggregation {

void DefaultOps<int64_t>::EncodeToString(const int64_t& value,
                                         std::string* out) const {
  char buf[util::Varint::kMax64];
  char* end = util::Varint::Encode64(buf, static_cast<uint64_t>(value));
  out->append(buf, end - buf);
}

void DefaultOps<int64_t>::EncodeToStream(
    const int64_t& value, google::protobuf::io::CodedOutputStream* out) const {
  out->WriteVarint64(static_cast<uint64_t>(value));
}

int DefaultOps<int64_t>::DecodeFromBytes(absl::string_view bytes,
                                         int64_t* out) const {
  uint64_t v;
  const char* next = util::Varint::Parse64WithLimit(
      bytes.data(), bytes.data() + bytes.size(), &v);
  // Returning before the assignment leaves `*out` untouched on failure. On success bytes after the
  // varint are ignored: 80 01 followed by more input stores 128 and answers 2.
  if (next == nullptr) return -1;
  *out = static_cast<int64_t>(v);
  return static_cast<int>(next - bytes.data());
}

uint64_t DefaultOps<int64_t>::Hash(const int64_t& value) const {
  return internal::Fingerprint64OfWord(static_cast<uint64_t>(value));
}

int32_t DefaultOps<int64_t>::TypeId() const { return DefaultOpsType::INT64; }

}  // namespace aggregation
}  // namespace sumora
