// Hashing and comparing protobuf messages by their serialized bytes.
//
// Hash maps whose keys hold messages (the metrics queue's keys may carry a
// RecordDetails) need a hash and an equality that agree with "the same
// bytes on the wire". These functors serialize deterministically, so two
// messages with the same contents are the same key whatever order their
// fields or map entries were set in; a field set to its default value is
// serialized and therefore differs from an unset one. Messages of different
// types with the same bytes (two empty messages, for instance) are equal.
//
// Cost: small messages (up to 1024 bytes for hashing, 512 for comparing)
// need no heap allocation; hashing a longer one takes constant extra space
// and comparing takes one buffer of the message's size. Hash values are
// stable only within one process (abseil seeds its hash per process).
//
//   struct Key { std::optional<orrery_corvane::RecordDetails> details; ... };
//   template <typename H> friend H AbslHashValue(H h, const Key& k) {
//     return H::combine(std::move(h), harn::SerializedMessageHash()(*k.details));
//   }
#ifndef UTIL_HARN_SERIALIZED_MESSAGE_H_
#define UTIL_HARN_SERIALIZED_MESSAGE_H_

#include <climits>
#include <cstddef>
#include <cstdint>
#include <utility>

#include "google/protobuf/message_lite.h"
#include "util/harn/hashing_output_stream.h"
#include "util/harn/serialize_to_stream.h"

namespace harn {

// 64-bit hash of the message's deterministic serialization.
struct SerializedMessageHash {
  uint64_t operator()(const google::protobuf::MessageLite& message) const;
};

// True when the deterministic serializations of `a` and `b` are equal.
struct SerializedMessagesEqual {
  bool operator()(const google::protobuf::MessageLite& a,
                  const google::protobuf::MessageLite& b) const;
};

// Combines the deterministic serialization of `message` into the abseil hash
// state `h` as one contiguous byte range, without keeping the whole
// serialization. Usable from AbslHashValue.
template <typename H>
H CombineSerializedMessage(H h, const google::protobuf::MessageLite& message) {
  const size_t size = message.ByteSizeLong();  // also caches part sizes
  if (size == 0) return h;
  if (size > static_cast<size_t>(INT_MAX)) {
    // Beyond what protobuf serializes: the size alone keeps the hash
    // consistent with equality, which never holds for such messages.
    return H::combine(std::move(h), size);
  }
  unsigned char buffer[HashingOutputStream<H>::kBlockSize];
  HashingOutputStream<H> stream(buffer, &h);
  SerializeMessageToStream(message, &stream);  // a hashing stream never refuses
  stream.Finish();
  return h;
}

}  // namespace harn

#endif  // UTIL_HARN_SERIALIZED_MESSAGE_H_
