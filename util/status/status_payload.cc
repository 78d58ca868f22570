/*
 * Stores an error space and its code in a status as a small hand-encoded payload, reads that
 * payload back, and renders payloads as text when a status is printed. EncodeErrorSpacePayload
 * writes the two fields that ParseErrorSpacePayload reads, so the two must change together.
 * StatusPayloadPrinter uses the parser for that payload and protobuf reflection for others; it is
 * installed during static initialisation. Its nullopt means that it has no text to offer for the
 * payload.
 */
#include "util/status/status_payload.h"

#include <cstdint>
#include <memory>

#include "absl/status/status_payload_printer.h"
#include "absl/strings/str_cat.h"
#include "google/protobuf/descriptor.h"
#include "google/protobuf/message.h"
#include "google/protobuf/text_format.h"
#include "proto2/bridge/message_set.pb.h"
#include "util/coding/coder.h"
#include "util/status/error_space.h"
#include "util/status/non_message_set_payload.pb.h"
#include "util/status/status_flags.h"
#include "util/task/codes.pb.h"
#include "util/task/error_space_payload.pb.h"
#include "util/task/stack_trace.pb.h"
#include "util/task/status.pb.h"
#include "vantor/rpc/status.pb.h"

namespace util {
namespace {

// A tag is the field number times 8 plus the wire type: 1*8+0 here and 2*8+2 below.
constexpr uint8_t kCodeTag = 0x08;   // field 1, varint
constexpr uint8_t kSpaceTag = 0x12;  // field 2, length-delimited
constexpr size_t kStackBufferSize = 128;

// Single-line mode leaves a space after the last field, which is cut off; the empty check guards
// back() for a message with no fields set.
std::string SingleLineText(const google::protobuf::Message& message) {
  google::protobuf::TextFormat::Printer printer;
  printer.SetSingleLineMode(true);
  std::string text;
  printer.PrintToString(message, &text);
  if (!text.empty() && text.back() == ' ') text.pop_back();
  return text;
}

// Installs the printer and links the status schemas and flags, so that they
// are registered whenever the status library is.
[[maybe_unused]] const bool kInstalled = [] {
  absl::status_internal::SetStatusPayloadPrinter(&StatusPayloadPrinter);
  // Naming these symbols makes the linker bring in the code that defines them, whose static
  // initialisers do the registering.
  static const void* const kSchemas[] = {
      reinterpret_cast<const void*>(&util::error::Code_descriptor),
      reinterpret_cast<const void*>(&util::ErrorSpacePayload::default_instance),
      reinterpret_cast<const void*>(&util::StackTraces::default_instance),
      reinterpret_cast<const void*>(&util::StatusProto::default_instance),
      reinterpret_cast<const void*>(
          &util::NonMessageSetPayload::default_instance),
      reinterpret_cast<const void*>(&vantor::rpc::Status::default_instance),
      &FLAGS_util_status_save_stack_trace,
      &FLAGS_ret_check_abort_on_failure,
  };
  // An opaque use, so that the references are not optimised away.
  for (const void* schema : kSchemas) asm volatile("" : : "r"(schema));
  return true;
}();

}  // namespace

void EncodeErrorSpacePayload(const ErrorSpace* space, int code,
                             absl::Status* status) {
  if (space == nullptr || space == CanonicalErrorSpace() || status == nullptr ||
      status->ok()) {
    return;
  }
  const std::string name = space->SpaceName();
  // A negative code wraps, -1 becoming 0xFFFFFFFF in five varint bytes, and the parser's cast
  // brings it back.
  const uint32_t ucode = static_cast<uint32_t>(code);
  // Two tag bytes, both varints and the name: code 2 with an 11-byte name takes 2+1+1+11 = 15. The
  // encoder gets this as its limit, so a new field has to be counted here.
  const size_t size = 2 + static_cast<size_t>(Varint::Length32(ucode)) +
                      static_cast<size_t>(Varint::Length64(name.size())) +
                      name.size();
  char stack_buffer[kStackBufferSize];
  std::unique_ptr<char[]> heap_buffer;
  char* buffer = stack_buffer;
  if (size > kStackBufferSize) {
    heap_buffer.reset(new char[size]);
    buffer = heap_buffer.get();
  }
  Encoder encoder(buffer, size);
  encoder.put8(kCodeTag);
  encoder.put_varint32(ucode);
  encoder.put8(kSpaceTag);
  encoder.put_varint64(name.size());
  encoder.putn(name.data(), name.size());
  // Cord copies the bytes here, so the buffer may end with the function. An earlier payload under
  // this URL is replaced.
  status->SetPayload(kErrorSpacePayloadUrl,
                     absl::Cord(absl::string_view(buffer, encoder.length())));
}

absl::optional<ParsedErrorSpacePayload> ParseErrorSpacePayload(
    absl::string_view bytes) {
  const char* p = bytes.data();
  const char* const end = bytes.data() + bytes.size();
  absl::optional<int> code;
  absl::optional<absl::string_view> space;
  // Fields may come in either order and the last duplicate wins, but a foreign tag rejects the
  // whole payload.
  while (p < end) {
    const uint8_t tag = static_cast<uint8_t>(*p++);
    uint32_t value;
    if (tag == kCodeTag) {
      p = Varint::Parse32WithLimit(p, end, &value);
      if (p == nullptr) return absl::nullopt;
      code = static_cast<int>(value);
    } else if (tag == kSpaceTag) {
      p = Varint::Parse32WithLimit(p, end, &value);
      // The length is checked before p moves: 11 with 4 bytes left is refused. The null test comes
      // first because end - p needs a valid p.
      if (p == nullptr || value > static_cast<uint64_t>(end - p)) {
        return absl::nullopt;
      }
      space = absl::string_view(p, value);
      p += value;
    } else {
      return absl::nullopt;
    }
  }
  if (!code.has_value() || !space.has_value()) return absl::nullopt;
  return ParsedErrorSpacePayload{std::string(*space), *code};
}

absl::optional<std::string> StatusPayloadPrinter(absl::string_view type_url,
                                                 const absl::Cord& payload) {
  if (type_url == kErrorSpacePayloadUrl) {
    // The temporary string dies with this statement; the parsed result holds its own copy of the
    // name.
    absl::optional<ParsedErrorSpacePayload> parsed =
        ParseErrorSpacePayload(std::string(payload));
    if (!parsed.has_value()) return absl::nullopt;
    // A name that is not registered prints under the unknown space's name, not its own.
    const ErrorSpace* space = ErrorSpace::Find(parsed->space);
    if (space == nullptr) space = UnknownErrorSpace();
    return absl::StrCat(space->SpaceName(), "::", space->String(parsed->code));
  }
  if (type_url == kMessageSetPayloadUrl) {
    // A message set that does not parse prints nothing rather than whatever
    // the failed parse left behind.
    proto2::bridge::MessageSet message_set;
    if (!message_set.ParseFromString(std::string(payload)))
      return absl::nullopt;
    return SingleLineText(message_set);
  }
  // "type.example/extra" looks up "extra", and just among message types linked into the program; a
  // URL with nothing after its last slash gives nullopt.
  const size_t slash = type_url.rfind('/');
  if (slash == absl::string_view::npos || slash + 1 == type_url.size()) {
    return absl::nullopt;
  }
  const std::string name(type_url.substr(slash + 1));
  const google::protobuf::Descriptor* descriptor =
      google::protobuf::DescriptorPool::generated_pool()->FindMessageTypeByName(
          name);
  if (descriptor == nullptr) return absl::nullopt;
  const google::protobuf::Message* prototype =
      google::protobuf::MessageFactory::generated_factory()->GetPrototype(
          descriptor);
  if (prototype == nullptr) return absl::nullopt;
  std::unique_ptr<google::protobuf::Message> message(prototype->New());
  if (!message->ParseFromString(std::string(payload))) return absl::nullopt;
  return SingleLineText(*message);
}

}  // namespace util
