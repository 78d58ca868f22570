#include "util/harn/serialize_to_stream.h"

#include "google/protobuf/io/coded_stream.h"

namespace harn {

bool SerializeMessageToStream(
    const google::protobuf::MessageLite& message,
    google::protobuf::io::ZeroCopyOutputStream* stream) {
  google::protobuf::io::CodedOutputStream output(stream);
  output.SetSerializationDeterministic(true);
  output.EnableAliasing(stream->AllowsAliasing());
  message.SerializeWithCachedSizes(&output);
  // Hands back what the coded stream took from the stream but did not fill.
  output.Trim();
  return !output.HadError();
}

}  // namespace harn
