/*
 * Checks the error-space payload from both ends, and the text that the printer makes of payloads.
 * Encoder results are compared with literal hex and then read back through the parser, so a
 * mistake made alike in writer and reader still shows against the fixed bytes. The parser also
 * gets hand-made byte strings that the encoder would not produce. Printer tests separate a
 * returned string from nullopt, which leaves the rendering to absl::Status. The schema tests near
 * the end tie the hand-written bytes to the generated message and pin numbers that serialized data
 * depends on.
 */
#include "util/status/status_payload.h"

#include <cerrno>
#include <cstring>
#include <string>

#include "absl/flags/flag.h"
#include "absl/status/status.h"
#include "absl/strings/cord.h"
#include "absl/strings/escaping.h"
#include "absl/strings/str_cat.h"
#include "google/protobuf/descriptor.h"
#include "google/protobuf/descriptor.pb.h"
#include "gtest/gtest.h"
#include "proto2/bridge/message_set.pb.h"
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

// The fallback contains parentheses, which hex text cannot, so a missing payload fails a
// comparison with a readable message instead of dereferencing an empty optional.
std::string Hex(const absl::optional<absl::Cord>& cord) {
  return cord.has_value() ? absl::BytesToHexString(std::string(*cord))
                          : "(none)";
}

// Its 200-character name is past 127, the largest length that fits a one-byte varint, so encoding
// it needs a two-byte length. It is passed to the encoder by pointer and is not registered here.
class LongNameSpace final : public ErrorSpace {
 public:
  std::string SpaceName() const override { return std::string(200, 'n'); }
  std::string String(int code) const override { return "long"; }
  absl::StatusCode CanonicalCode(int) const override {
    return absl::StatusCode::kInternal;
  }
};

TEST(ErrorSpacePayloadTest, UrlsAreFortyTwoBytes) {
  EXPECT_EQ(strlen(kErrorSpacePayloadUrl), 42u);
  EXPECT_EQ(strlen(kMessageSetPayloadUrl), 42u);
  EXPECT_EQ(std::string(kErrorSpacePayloadUrl),
            "type.googleapis.com/util.ErrorSpacePayload");
}

// The name has 21 characters, hence the length byte 0x15, and 1+1+1+1+21 gives the 25 bytes.
TEST(ErrorSpacePayloadTest, BytesOfANamedSpaceAndCode) {
  absl::Status status = absl::NotFoundError("m");
  EncodeErrorSpacePayload(PosixErrorSpace(), 2, &status);
  const absl::optional<absl::Cord> payload =
      status.GetPayload(kErrorSpacePayloadUrl);
  ASSERT_TRUE(payload.has_value());
  EXPECT_EQ(payload->size(), 25u);
  EXPECT_EQ(Hex(payload),
            "08021215" + absl::BytesToHexString("util::PosixErrorSpace"));

  // A negative code is its unsigned 32-bit pattern: five bytes.
  EncodeErrorSpacePayload(PosixErrorSpace(), -1, &status);
  // Sixteen hex digits are eight bytes: tag 08, five code bytes, tag 12 and length 15. Four bytes
  // of ff carry 28 one bits and the final 0f the remaining four. The code 2 set earlier on the
  // same status must be gone.
  EXPECT_EQ(Hex(status.GetPayload(kErrorSpacePayloadUrl)).substr(0, 16),
            "08ffffffff0f1215");
  const absl::optional<ParsedErrorSpacePayload> parsed = ParseErrorSpacePayload(
      std::string(*status.GetPayload(kErrorSpacePayloadUrl)));
  ASSERT_TRUE(parsed.has_value());
  EXPECT_EQ(parsed->code, -1);
  EXPECT_EQ(parsed->space, "util::PosixErrorSpace");
}

// The two cases differ in what stops the payload: an error status with the canonical space, then a
// real space with an OK status, which must also stay OK.
TEST(ErrorSpacePayloadTest, NothingForCanonicalOrOk) {
  absl::Status status = absl::NotFoundError("m");
  EncodeErrorSpacePayload(CanonicalErrorSpace(), 5, &status);
  EXPECT_FALSE(status.GetPayload(kErrorSpacePayloadUrl).has_value());
  absl::Status ok;
  EncodeErrorSpacePayload(PosixErrorSpace(), 2, &ok);
  EXPECT_TRUE(ok.ok());
  EXPECT_FALSE(ok.GetPayload(kErrorSpacePayloadUrl).has_value());
}

TEST(ErrorSpacePayloadTest, LongNamesGoThroughTheHeap) {
  static const LongNameSpace* space = new LongNameSpace;
  absl::Status status = absl::InternalError("m");
  EncodeErrorSpacePayload(space, 300, &status);
  const std::string bytes(*status.GetPayload(kErrorSpacePayloadUrl));
  // Two tags, two bytes of code, two bytes of length, then the name. 300 is 2*128+44, so its
  // varint is ac 02; 200 is 128+72, which gives c8 01.
  EXPECT_EQ(bytes.size(), 2u + 2u + 2u + 200u);
  EXPECT_EQ(absl::BytesToHexString(bytes.substr(0, 6)), "08ac0212c801");
  const absl::optional<ParsedErrorSpacePayload> parsed =
      ParseErrorSpacePayload(bytes);
  ASSERT_TRUE(parsed.has_value());
  EXPECT_EQ(parsed->code, 300);
  EXPECT_EQ(parsed->space, std::string(200, 'n'));
}

TEST(ErrorSpacePayloadTest, ParseRefusesMalformedBytes) {
  // `code` and `space` matter only where `ok` is true; refused rows carry fillers.
  struct Case {
    const char* name;
    const char* hex;
    bool ok;
    int code;
    const char* space;
  };
  // In the trailing-byte row the name is already complete after 61, so 62 is read as a new tag and
  // refused. In the huge-length row the length is 0xffffffff with one byte left, so a bounds check
  // that adds the length to a position must not wrap around. The fifth-byte rows sit on either
  // side of the 32-bit limit: four bytes hold 28 bits, leaving room for 0x0F but not 0x10.
  const Case kCases[] = {
      {"code then name", "0807120161", true, 7, "a"},
      {"name then code", "1201610807", true, 7, "a"},
      {"empty name", "08071200", true, 7, ""},
      {"trailing byte", "080712016162", false, 0, ""},
      {"name twice, later wins", "0807120161120162", true, 7, "b"},
      {"code twice, later wins", "080708091200", true, 9, ""},
      {"only the code", "0807", false, 0, ""},
      {"only the name", "120161", false, 0, ""},
      {"unknown tag 0x18", "080712016118", false, 0, ""},
      {"empty", "", false, 0, ""},
      {"code cut short", "0880", false, 0, ""},
      {"code of six bytes", "088080808080001200", false, 0, ""},
      {"fifth code byte above 15", "08ffffffff101200", false, 0, ""},
      {"fifth code byte 15", "08ffffffff0f1200", true, -1, ""},
      {"length past the end", "0807120261", false, 0, ""},
      {"huge length", "080712ffffffff0f61", false, 0, ""},
  };
  for (const Case& c : kCases) {
    const absl::optional<ParsedErrorSpacePayload> parsed =
        ParseErrorSpacePayload(absl::HexStringToBytes(c.hex));
    EXPECT_EQ(parsed.has_value(), c.ok) << c.name;
    // Testing c.ok as well keeps a wrongly accepted row to a single failure, without comparing its
    // fillers.
    if (parsed.has_value() && c.ok) {
      EXPECT_EQ(parsed->code, c.code) << c.name;
      EXPECT_EQ(parsed->space, c.space) << c.name;
    }
  }
}

TEST(StatusPayloadPrinterTest, ErrorSpacePayload) {
  const absl::Status status =
      MakeStatusInSpace(PosixErrorSpace(), ENOENT, "open failed");
  // The expected text is built with strerror because the wording of ENOENT depends on the
  // platform.
  EXPECT_EQ(StatusPayloadPrinter(kErrorSpacePayloadUrl,
                                 *status.GetPayload(kErrorSpacePayloadUrl)),
            absl::StrCat("util::PosixErrorSpace::", strerror(ENOENT)));
  // The status type uses the printer for its full text.
  EXPECT_EQ(status.ToString(),
            absl::StrCat("NOT_FOUND: open failed [", kErrorSpacePayloadUrl,
                         "='util::PosixErrorSpace::", strerror(ENOENT), "']"));

  // Well-formed bytes with code 7 and a space named "x", which is not registered. The printer
  // still returns text, but with a fallback space name in place of "x". The explicit length 5
  // matches the five bytes of the literal. The lone tag 0x18 below does not parse, so that case
  // gives nullopt instead.
  EXPECT_EQ(
      StatusPayloadPrinter(kErrorSpacePayloadUrl,
                           absl::Cord(std::string("\x08\x07\x12\x01x", 5))),
      "UnknownErrorSpace::UNKNOWN (code=7)");
  EXPECT_EQ(StatusPayloadPrinter(kErrorSpacePayloadUrl, absl::Cord("\x18")),
            absl::nullopt);
}

TEST(StatusPayloadPrinterTest, MessageSetPayload) {
  proto2::bridge::MessageSet message_set;
  // The message set owns the extension, so `inner` must not be deleted and is valid only while
  // `message_set` lives.
  StatusProto* inner =
      message_set.MutableExtension(StatusProto::message_set_extension);
  inner->set_code(3);
  inner->set_message("m");
  EXPECT_EQ(StatusPayloadPrinter(kMessageSetPayloadUrl,
                                 absl::Cord(message_set.SerializeAsString())),
            "[util.StatusProto] { code: 3 message: \"m\" }");
  EXPECT_EQ(StatusPayloadPrinter(kMessageSetPayloadUrl, absl::Cord("")), "");
  // A message set that does not parse prints nothing, not what the parse
  // left behind.
  std::string broken = message_set.SerializeAsString();
  // The last byte of a serialized message set is the end-group tag of its item. Without it the
  // inner StatusProto is still complete, so a failed parse can leave a filled extension behind,
  // and the printer has to go by the parse result rather than by the contents.
  broken.pop_back();
  EXPECT_EQ(StatusPayloadPrinter(kMessageSetPayloadUrl, absl::Cord(broken)),
            absl::nullopt);
}

TEST(StatusPayloadPrinterTest, RegisteredMessageTypes) {
  StatusProto proto;
  proto.set_code(3);
  proto.set_space("generic");
  const absl::Cord bytes(proto.SerializeAsString());
  EXPECT_EQ(StatusPayloadPrinter("type.googleapis.com/util.StatusProto", bytes),
            "code: 3 space: \"generic\"");
  // The type name is what follows the last slash, so host and path do not matter. A URL without a
  // slash gives nothing even when the whole of it names a registered type.
  EXPECT_EQ(StatusPayloadPrinter("any.host/path/util.StatusProto", bytes),
            "code: 3 space: \"generic\"");
  EXPECT_EQ(StatusPayloadPrinter("util.StatusProto", bytes), absl::nullopt);
  EXPECT_EQ(StatusPayloadPrinter("type.googleapis.com/", bytes), absl::nullopt);
  EXPECT_EQ(StatusPayloadPrinter("type.googleapis.com/no.Such", bytes),
            absl::nullopt);
  // 0xff has its continuation bit set and no byte follows, so the tag itself is cut short.
  EXPECT_EQ(StatusPayloadPrinter("type.googleapis.com/util.StatusProto",
                                 absl::Cord("\xff")),
            absl::nullopt);

  // Unknown types are left to the status type's own rendering.
  absl::Status status = absl::InternalError("m");
  status.SetPayload("type.googleapis.com/no.Such", absl::Cord("\x01z"));
  EXPECT_EQ(status.ToString(),
            "INTERNAL: m [type.googleapis.com/no.Such='\\x01z']");
}

TEST(StatusSchemasTest, RegisteredWithTheirNumbers) {
  const google::protobuf::DescriptorPool* pool =
      google::protobuf::DescriptorPool::generated_pool();
  const google::protobuf::EnumDescriptor* code =
      pool->FindEnumTypeByName("util.error.Code");
  ASSERT_NE(code, nullptr);
  // Fatal, since value(i) below takes an index that must be in range. The index is the place in
  // the declaration, not the enum number: index 8 holds number 16, and the last index, 17, holds
  // 20.
  ASSERT_EQ(code->value_count(), 18);
  EXPECT_EQ(code->value(8)->name(), "UNAUTHENTICATED");
  EXPECT_EQ(code->value(8)->number(), 16);
  EXPECT_EQ(code->value(17)->number(), 20);
  EXPECT_EQ(util::error::DATA_LOSS, 15);

  const google::protobuf::Descriptor* status = StatusProto::descriptor();
  ASSERT_EQ(status->field_count(), 5);
  EXPECT_EQ(status->field(3)->name(), "canonical_code");
  EXPECT_EQ(status->field(3)->number(), 6);
  // Extension numbers identify the item types inside a serialized message set, so changing one
  // makes existing bytes unreadable as that type.
  EXPECT_EQ(StatusProto::kMessageSetExtensionFieldNumber, 10071);
  EXPECT_EQ(StackTraces::kMessageSetExtensionFieldNumber, 181005703);
  EXPECT_EQ(NonMessageSetPayload::kMessageSetExtensionFieldNumber, 258191113);
  EXPECT_TRUE(StackTrace::descriptor()->field(0)->is_packed());
  // The generated pool knows just the types whose generated code is linked into the binary, so
  // these lookups also check the linking.
  EXPECT_NE(pool->FindMessageTypeByName("util.ErrorSpacePayload"), nullptr);
  EXPECT_NE(pool->FindMessageTypeByName("vantor.rpc.Status"), nullptr);
  EXPECT_TRUE(proto2::bridge::MessageSet::descriptor()
                  ->options()
                  .message_set_wire_format());

  // The hand-written payload is the wire form of the schema's message.
  util::ErrorSpacePayload message;
  message.set_code(2);
  message.set_space("util::PosixErrorSpace");
  absl::Status s = absl::NotFoundError("m");
  EncodeErrorSpacePayload(PosixErrorSpace(), 2, &s);
  // Byte equality holds for this small positive code, and depends on the encoder writing code
  // before space, the field-number order the serializer uses.
  EXPECT_EQ(std::string(*s.GetPayload(kErrorSpacePayloadUrl)),
            message.SerializeAsString());
}

// GetFlag reads the current values, so this holds only while neither flag is set on the command
// line or by earlier code in the process.
TEST(StatusFlagsTest, Defaults) {
  EXPECT_FALSE(absl::GetFlag(FLAGS_util_status_save_stack_trace));
  EXPECT_FALSE(absl::GetFlag(FLAGS_ret_check_abort_on_failure));
}

}  // namespace
}  // namespace util
