// Deterministic serialization of a message into a zero-copy output stream.
#ifndef UTIL_HARN_SERIALIZE_TO_STREAM_H_
#define UTIL_HARN_SERIALIZE_TO_STREAM_H_

#include "google/protobuf/io/zero_copy_stream.h"
#include "google/protobuf/message_lite.h"

namespace harn {

// Serializes `message`, whose sizes have just been computed (ByteSizeLong),
// into `stream`. Always deterministic, whatever the process-wide default, so
// map entries are written in ascending key order and equal contents give
// equal bytes. Large string and bytes fields are handed over aliased when the
// stream allows it. Returns false when the stream refused data.
bool SerializeMessageToStream(
    const google::protobuf::MessageLite& message,
    google::protobuf::io::ZeroCopyOutputStream* stream);

}  // namespace harn

#endif  // UTIL_HARN_SERIALIZE_TO_STREAM_H_
