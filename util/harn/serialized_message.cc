/*
 * Hashes a message by streaming its serialization into absl's hash state, and compares two by
 * writing the first to memory and checking the second against it as it is written. Unequal, zero
 * and oversized lengths are settled before anything is serialized. The ByteSizeLong calls also
 * cache the sizes that serialization needs.
 */
#include "util/harn/serialized_message.h"

#include <climits>
#include <memory>

#include "absl/hash/hash.h"
#include "google/protobuf/io/zero_copy_stream_impl_lite.h"
#include "util/harn/comparing_output_stream.h"

namespace harn {
namespace {

// Lets absl::Hash run CombineSerializedMessage on its own seeded state.
struct SerializedBytesOf {
  const google::protobuf::MessageLite* message;

  template <typename H>
  friend H AbslHashValue(H h, const SerializedBytesOf& bytes) {
    return CombineSerializedMessage(std::move(h), *bytes.message);
  }
};

}  // namespace

uint64_t SerializedMessageHash::operator()(
    const google::protobuf::MessageLite& message) const {
  return absl::Hash<SerializedBytesOf>()(SerializedBytesOf{&message});
}

bool SerializedMessagesEqual::operator()(
    const google::protobuf::MessageLite& a,
    const google::protobuf::MessageLite& b) const {
  const size_t size = a.ByteSizeLong();
  if (size != b.ByteSizeLong()) return false;
  if (size == 0) return true;
  if (size > static_cast<size_t>(INT_MAX)) return false;

  constexpr size_t kScratch = ComparingOutputStream::kScratchSize;
  // The scratch space comes first and the expected bytes follow it, so this array serves sizes up
  // to kScratch; one byte more goes to the heap.
  unsigned char stack_buffer[2 * kScratch];
  std::unique_ptr<unsigned char[]> heap_buffer;
  unsigned char* buffer = stack_buffer;
  if (size > kScratch) {
    heap_buffer.reset(new unsigned char[kScratch + size]);
    buffer = heap_buffer.get();
  }

  {
    google::protobuf::io::ArrayOutputStream expected(buffer + kScratch,
                                                     static_cast<int>(size));
    if (!SerializeMessageToStream(a, &expected) ||
        expected.ByteCount() != static_cast<int64_t>(size)) {
      return false;
    }
  }
  ComparingOutputStream::Area area =
      ComparingOutputStream::MakeArea(buffer, size);
  ComparingOutputStream comparing(&area);
  // Finish checks what is still in the scratch space, and AtEnd rejects a serialization that
  // stopped short.
  return SerializeMessageToStream(b, &comparing) && comparing.Finish() &&
         comparing.AtEnd();
}

}  // namespace harn
