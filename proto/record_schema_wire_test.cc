// Byte-level and text-level behaviour of the record schema: the encodings that
// uploaded batches and the recorder's message keys depend on (packed and
// unpacked lists, oneofs, presence of empty values, map order), the handling of
// numbers a reader does not know (kept and written back), the text form the
// debug transport prints, and what happens to a batch that holds an incomplete
// sketch.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "google/protobuf/io/coded_stream.h"
#include "google/protobuf/io/zero_copy_stream_impl_lite.h"
#include "google/protobuf/message.h"
#include "google/protobuf/text_format.h"
#include "google/protobuf/unknown_field_set.h"
#include "gtest/gtest.h"
#include "proto/corvane_records.pb.h"
#include "proto/event_codes.pb.h"
#include "sumora/aggregation/proto/aggregator.pb.h"

// The tests set deprecated fields and values on purpose: they must still
// serialize, parse and print like all others.
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"

namespace orrery_corvane {
namespace {

// Each byte becomes two lowercase digits, high half first, so 0xfe gives "fe" from indexes 15 and
// 14. An empty string gives an empty string.
std::string Hex(const std::string& bytes) {
  static const char kDigits[] = "0123456789abcdef";
  std::string out;
  // The unsigned type matters: where plain char is signed, a byte of 0x80 or more would turn into
  // a negative index into kDigits.
  for (unsigned char c : bytes) {
    out.push_back(kDigits[c >> 4]);
    out.push_back(kDigits[c & 15]);
  }
  return out;
}

// Turns the hex of the tables into raw bytes. Blanks are dropped first, so they may stand
// anywhere: "0a02 0107" and "0a 02 01 07" both give the same four bytes.
std::string Bytes(const std::string& hex) {
  std::string out;
  std::string digits;
  for (char c : hex) {
    if (c != ' ') digits.push_back(c);
  }
  // Writing the bound as i + 1 keeps an empty input out of the loop; size() - 1 would wrap around
  // to a huge unsigned number.
  for (size_t i = 0; i + 1 < digits.size(); i += 2) {
    out.push_back(
        static_cast<char>(std::stoi(digits.substr(i, 2), nullptr, 16)));
  }
  return out;
}

// The form the recorder uses when a message is part of a key.
std::string Deterministic(const google::protobuf::MessageLite& m) {
  std::string out;
  google::protobuf::io::StringOutputStream stream(&out);
  google::protobuf::io::CodedOutputStream coded(&stream);
  // Map fields are hash tables, so without this the order of their entries is not fixed and equal
  // messages could give different bytes.
  coded.SetSerializationDeterministic(true);
  // The partial call skips the check for required fields, so a message holding an incomplete
  // sketch can still be written.
  m.SerializePartialToCodedStream(&coded);
  // The string stream hands out more room than is used. Trim gives the rest back now; left to the
  // destructor of coded, that could happen after the return value was formed, with surplus bytes
  // at its end.
  coded.Trim();
  return out;
}

// The ordinary writer without the required-field check. It promises no map order, so its bytes are
// compared exactly only for messages with at most one map entry.
std::string Plain(const google::protobuf::MessageLite& m) {
  std::string out;
  m.SerializePartialToString(&out);
  return out;
}

// ---------------------------------------------------------------- encodings

struct EncodingCase {
  const char* name;
  // A plain function pointer, which works because the lambdas in the table capture nothing. The
  // message is built when the test calls it, not while the table is initialized.
  std::string (*build)();
  // Expected bytes as hex, with blanks placed only for reading. An empty string means that nothing
  // may be written.
  const char* hex;
};

// Goes through Deterministic, so that the rows with several map entries have one fixed result.
template <typename M>
std::string Serialized(const M& m) {
  return Deterministic(m);
}

// To read a row, split each tag into field number * 8 + wire type: 0 is a varint, 2 a length
// followed by that many bytes, 5 four fixed bytes. A tag of 128 or more takes several bytes, seven
// bits each, lowest first.
const EncodingCase kEncodings[] = {
    {"unpacked uint64 list: one tag per element",
     [] {
       // 0x10 is field 2 as a varint, and it is repeated before both elements.
       TscOffsetDetails m;
       m.add_offsets(5);
       m.add_offsets(7);
       return Serialized(m);
     },
     "1005 1007"},
    {"packed enum list: one length-delimited field",
     [] {
       // 0x0a is field 1 with a length; the length 2 covers both values, 1 and 7, under a single
       // tag.
       VmSnapshotFailureDetails m;
       m.add_snapshot_failure_reasons(
           VmSnapshotFailureDetails::SNAPSHOT_FAILURE_REASON_SLEEP_GPU_FAILED);
       m.add_snapshot_failure_reasons(
           VmSnapshotFailureDetails::
               SNAPSHOT_FAILURE_REASON_INSUFFICIENT_FREE_DISK_SPACE);
       return Serialized(m);
     },
     "0a02 0107"},
    {"packed lists that are empty write nothing",
     [] { return Serialized(VmSnapshotFailureDetails()); }, ""},
    {"second packed list uses tag 18",
     [] {
       VmSnapshotFailureDetails m;
       m.add_restore_failure_reasons(
           VmSnapshotFailureDetails::
               RESTORE_SNAPSHOT_FAILURE_REASON_DRAVIN_FLAGS_MISMATCH);
       return Serialized(m);
     },
     "1201 04"},
    {"unpacked enum list: tag 24 per value",
     [] {
       // 0x18 is 24, field 3 as a varint, written once for each of the values 2 and 5.
       ShortcutLifecycleDetails m;
       m.add_affected_fields(
           ShortcutLifecycleDetails::SHORTCUT_FIELD_PATH_NAME);
       m.add_affected_fields(ShortcutLifecycleDetails::SHORTCUT_FIELD_TARGET);
       return Serialized(m);
     },
     "1802 1805"},
    {"unpacked repeated enum of compatibility details",
     [] {
       SystemCompatibilityDetails m;
       m.add_hypervisor_risk_reasons(
           HYPERVISOR_RISK_REASON_AMD_UMA_FRAME_BUFFER_SIZE_TOO_SMALL);
       m.add_hypervisor_risk_reasons(
           HYPERVISOR_RISK_REASON_WINDOWS_ENHANCED_BIOMETRIC_SECURITY);
       return Serialized(m);
     },
     "3001 3002"},
    {"fields written in number order, not declaration order",
     [] {
       // The setters run in a different order from the output, which holds fields 3, 4 and 8.
       // use_site is the middle one: tag 0x20, value 0x2a.
       DravinDetails::FlagsCheckoutDetails m;
       m.set_latest_experiment_token_differs(true);
       m.set_use_site(0x2a);
       m.set_latest_flags_differ(true);
       return Serialized(m);
     },
     "1801 202a 4001"},
    {"oneof member declared after a higher number",
     [] {
       // The download member is set last but is field 2, so it lands between command_type (field
       // 1) and is_elevated (field 3). Its own content is the two bytes 08 01.
       ZpmCommandDetails m;
       m.set_command_type(ZPM_COMMAND_TYPE_DOWNLOAD);
       m.set_is_elevated(true);
       m.mutable_download()->set_download_mode(ZPM_DOWNLOAD_MODE_NEW);
       return Serialized(m);
     },
     "0801 12020801 1801"},
    {"floats set to zero are written",
     [] {
       // These fields track presence, so a zero that was set is not the same as no value. Each one
       // costs a tag of wire type 5 (0x0d, 0x15, 0x1d) and four zero bytes.
       GuestPsi m;
       m.set_avg_stalling_percentage_10_seconds(0);
       m.set_avg_stalling_percentage_60_seconds(0);
       m.set_avg_stalling_percentage_300_seconds(0);
       return Serialized(m);
     },
     "0d00000000 1500000000 1d00000000"},
    {"enum value declared out of order keeps its number",
     [] {
       RecoveryDialogDetails m;
       m.set_dialog_user_action(
           RecoveryDialogDetails::DIALOG_USER_ACTION_DECLINED);
       return Serialized(m);
     },
     "1003"},
    {"set but empty nested message",
     [] {
       // Calling the mutable accessor is enough to make a nested message present; it is written as
       // tag 0x1a and length 0.
       RecoveryDialogDetails m;
       m.mutable_reinstall_context();
       return Serialized(m);
     },
     "1a00"},
    {"empty time period of a launch",
     [] {
       EmulatorLaunchDetails m;
       m.mutable_total_launch_duration();
       return Serialized(m);
     },
     "0a00"},
    {"empty but present string",
     [] {
       // Setting an empty string marks the field as present, so it yields a tag and length 0. The
       // next row shows the unset field, which yields nothing.
       TSExecutionDetails m;
       m.set_nonce("");
       return Serialized(m);
     },
     "0a00"},
    {"unset string writes nothing",
     [] { return Serialized(TSExecutionDetails()); }, ""},
    {"empty experiment info is field 8 of length 0",
     [] {
       // 0x42 is 66, that is 8 * 8 + 2.
       CorvaneInstallerDetails m;
       m.mutable_installer_experiment_info();
       return Serialized(m);
     },
     "4200"},
    {"only startup set",
     [] {
       CorvaneInstallerDetails m;
       m.mutable_startup()->set_is_admin(true);
       return Serialized(m);
     },
     "0a02 1001"},
    {"app type set to zero is present and written",
     [] {
       // Zero has to reach the wire here, because a reader that finds no app type gets the
       // declared default, APP_TYPE_VERDIS, and not the zero value.
       AppInstallDetails m;
       m.set_app_type(AppInstallDetails::APP_TYPE_UNKNOWN);
       return Serialized(m);
     },
     "1000"},
    {"app type unset writes nothing",
     [] { return Serialized(AppInstallDetails()); }, ""},
    {"oneof member holding enum zero is written",
     [] {
       // In a oneof, the member that is set is written even when it holds zero, since the tag
       // itself tells the reader which member was chosen. 0x48 is field 9.
       HwDetails::Gpu m;
       m.set_default_driver_currentness(GRAPHICS_DRIVER_CURRENTNESS_UNKNOWN);
       return Serialized(m);
     },
     "4800"},
    {"package details with empty name, in the details container",
     [] {
       // Lengths nest: 0x2a is field 5 of the container with length 2, and those two bytes are the
       // present but empty name.
       RecordDetails m;
       m.mutable_package_details()->set_package_name("");
       return Serialized(m);
     },
     "2a02 0a00"},
    {"empty input map details still writes field 79",
     [] {
       // The tag is 79 * 8 + 2 = 634. Its low seven bits are 0x7a, sent as 0xfa because more
       // follows, and the rest is 4.
       RecordDetails m;
       m.mutable_input_map_details();
       return Serialized(m);
     },
     "fa04 00"},
    {"deprecated details fields serialize like the others",
     [] {
       // The outer tags are 68 * 8 + 2 = 546 (a2 04) and 73 * 8 + 2 = 586 (ca 04). The inner ends
       // are the core count 8 after tag 0x18 and the letter C as 0x43.
       RecordDetails m;
       m.mutable_native_cpu_info_diff_details()
           ->mutable_native_cpu_info()
           ->set_num_cores(8);
       m.mutable_native_disk_info_diff_details()->add_wmi_disk_info()->set_name(
           "C");
       return Serialized(m);
     },
     "a204 04 0a02 1808  ca04 05 1203 0a01 43"},
    {"invariants field 16 is written between 15 and 17",
     [] {
       // From field 16 on a length-delimited tag needs two bytes: 16 * 8 + 2 = 130 is 82 01, while
       // field 15 still fits into 0x7a.
       SessionInvariants m;
       m.mutable_dravin();
       m.set_corvane_windows_id("x");
       m.mutable_system_compatibility();
       return Serialized(m);
     },
     "7a00 8201 0178 8a01 00"},
    {"event code outside the catalogue travels unchanged",
     [] {
       // A negative number is extended to 64 bits before it is split into groups of seven, so -2
       // takes ten bytes: fe, eight times ff, then 01 for the top bit.
       Record m;
       m.set_event_code(-2);
       return Serialized(m);
     },
     "08fe ffff ffff ffff ffff 01"},
    {"an entirely empty batch is zero bytes",
     [] { return Serialized(CorvaneRecordBatch()); }, ""},
    {"map entries in ascending key order",
     [] {
       // Each entry is a small message under tag 0x52 (field 10), with the key as field 1 and the
       // value as field 2. In the last entry the first 10 after 08 is the key 16 and the second is
       // the tag of the value.
       HaxmVcpuMetricsDetails m;
       (*m.mutable_exits_by_reason())[16] = 5;
       (*m.mutable_exits_by_reason())[1] = 2;
       (*m.mutable_exits_by_reason())[9] = 7;
       return Serialized(m);
     },
     "5204 0801 1002  5204 0809 1007  5204 0810 1005"},
    {"negative key takes ten bytes and sorts first",
     [] {
       // The order is that of signed numbers, not of the encoded bytes, so -1 precedes 0 although
       // ff is greater than 00. The length 0x0d is 13: a key tag, ten key bytes, and two bytes for
       // the value.
       HaxmVcpuMetricsDetails m;
       (*m.mutable_exits_by_reason())[0] = 3;
       (*m.mutable_exits_by_reason())[-1] = 1;
       return Serialized(m);
     },
     "520d 08ff ffff ffff ffff ffff 01 1001  5204 0800 1003"},
    {"zero key and zero value are both written",
     [] {
       // Inside a map entry the key and the value are written without regard to being zero, unlike
       // an unset field elsewhere.
       HaxmVcpuMetricsDetails m;
       (*m.mutable_exits_by_reason())[0] = 0;
       return Serialized(m);
     },
     "5204 0800 1000"},
};

TEST(RecordSchemaEncoding, BytesOfQuotedEncodings) {
  for (const EncodingCase& c : kEncodings) {
    // Passing the expected text through Bytes and Hex removes its blanks, and a mismatch prints as
    // readable hex. EXPECT lets the remaining rows run after a failure.
    EXPECT_EQ(Hex(c.build()), Hex(Bytes(c.hex))) << c.name;
  }
}

TEST(RecordSchemaEncoding, MapOrderDoesNotDependOnInsertionOrder) {
  RecordDetails a, b;
  auto* ma = a.mutable_haxm_vcpu_metrics_details()->mutable_exits_by_reason();
  auto* mb = b.mutable_haxm_vcpu_metrics_details()->mutable_exits_by_reason();
  // Both maps get the same pairs (16 to 48, 1 to 3, 9 to 27) in different orders, so only the
  // sorting by key can make the bytes equal.
  for (int key : {16, 1, 9}) (*ma)[key] = key * 3;
  for (int key : {9, 16, 1}) (*mb)[key] = key * 3;
  EXPECT_EQ(Deterministic(a), Deterministic(b));
  (*mb)[9] = 0;
  // Key 9 now holds 0 instead of 27. The keys still agree, so this shows that a changed value
  // alone changes the bytes.
  EXPECT_NE(Deterministic(a), Deterministic(b));

  // Any int64 count survives.
  HaxmVcpuMetricsDetails m;
  (*m.mutable_exits_by_reason())[7] = INT64_MIN;
  (*m.mutable_exits_by_reason())[8] = INT64_MAX;
  HaxmVcpuMetricsDetails back;
  // Plain is enough here, because the two counts are looked up by key and the order of the entries
  // does not matter.
  ASSERT_TRUE(back.ParseFromString(Plain(m)));
  EXPECT_EQ(back.exits_by_reason().at(7), INT64_MIN);
  EXPECT_EQ(back.exits_by_reason().at(8), INT64_MAX);
}

// ------------------------------------------------------------------ parsing

struct ParseCase {
  const char* name;
  // Serves only as a source for New(); the shared default instance itself is never parsed into.
  const google::protobuf::Message* prototype;
  const char* input;
  // One expectation serves both writers, which works because no row ends up with more than one map
  // entry.
  const char* reserialized;  // unknown fields come after the known ones
  const char* text;          // text form after parsing
};

// Numbers that an enum does not declare become unknown varint fields. In "0a03 010c 07" the packed
// values are 1, 12 and 7: the list keeps 1 and 7, and 12 comes back at the end as 08 0c, a field
// of its own outside the packed run. Text output has no name for such a field and prints its
// number, as in "1: 12". The event code 99999 stays a named field, since it is a plain integer and
// not an enum.
const ParseCase kParses[] = {
    {"packed form of an unpacked list", &TscOffsetDetails::default_instance(),
     "1202 0507", "1005 1007", "offsets: 5\noffsets: 7\n"},
    {"packed enum list on an unpacked field",
     &SystemCompatibilityDetails::default_instance(), "3202 0102", "3001 3002",
     "hypervisor_risk_reasons: "
     "HYPERVISOR_RISK_REASON_AMD_UMA_FRAME_BUFFER_SIZE_TOO_SMALL\n"
     "hypervisor_risk_reasons: "
     "HYPERVISOR_RISK_REASON_WINDOWS_ENHANCED_BIOMETRIC_SECURITY\n"},
    {"undeclared number in an unpacked enum list",
     &SystemCompatibilityDetails::default_instance(), "3801 3863 3802",
     "3801 3802 3863",
     "min_requirement_failure_reasons: "
     "COMPATIBILITY_MIN_REQUIREMENT_OS_VERSION_TOO_LOW\n"
     "min_requirement_failure_reasons: "
     "COMPATIBILITY_MIN_REQUIREMENT_NOT_ENOUGH_PHYSICAL_CORES\n"
     "7: 99\n"},
    {"unpacked form of a packed list",
     &VmSnapshotFailureDetails::default_instance(), "0801 0807", "0a02 0107",
     "snapshot_failure_reasons: SNAPSHOT_FAILURE_REASON_SLEEP_GPU_FAILED\n"
     "snapshot_failure_reasons: "
     "SNAPSHOT_FAILURE_REASON_INSUFFICIENT_FREE_DISK_SPACE\n"},
    {"undeclared number inside a packed list",
     &VmSnapshotFailureDetails::default_instance(), "0a03 010c 07",
     "0a02 0107 080c",
     "snapshot_failure_reasons: SNAPSHOT_FAILURE_REASON_SLEEP_GPU_FAILED\n"
     "snapshot_failure_reasons: "
     "SNAPSHOT_FAILURE_REASON_INSUFFICIENT_FREE_DISK_SPACE\n"
     "1: 12\n"},
    {"undeclared crash source", &CrashDetails::default_instance(), "2003",
     "2003", "4: 3\n"},
    {"undeclared package architecture", &PackageDetails::default_instance(),
     "0a01 61 2009", "0a01 61 2009", "package_name: \"a\"\n4: 9\n"},
    {"undeclared wave sub-format", &WaveFormat::default_instance(), "5009",
     "5009", "10: 9\n"},
    {"reserved launch source", &GameLaunchDetails::default_instance(), "2002",
     "2002", "4: 2\n"},
    {"reserved field of the exit details",
     &EmulatorExitDetails::default_instance(), "5001 0801", "0801 5001",
     "has_zcs_connected: true\n10: 1\n"},
    {"reserved field of the compatibility details",
     &SystemCompatibilityDetails::default_instance(), "4001", "4001", "8: 1\n"},
    {"free field 3 of the notification details",
     &VerdisNotificationDetails::default_instance(), "1801", "1801", "3: 1\n"},
    {"free field 1 of the eligibility details",
     &KessopEligibilityDetails::default_instance(), "0801", "0801", "1: 1\n"},
    {"free field 42 of the details container",
     &RecordDetails::default_instance(), "d002 05", "d002 05", "42: 5\n"},
    {"reserved field 4 of the batch", &CorvaneRecordBatch::default_instance(),
     "2001 1200", "1200 2001", "session_info {\n}\n4: 1\n"},
    {"later oneof member wins", &HwDetails::Gpu::default_instance(),
     "3801 4802", "4802",
     "default_driver_currentness: GRAPHICS_DRIVER_CURRENTNESS_OUTDATED\n"},
    {"later oneof message member wins", &ZpmErrorDetails::default_instance(),
     "1a02 0801 2200", "2200",
     "installation_integrity_check_error_detail {\n}\n"},
    {"repeated map key keeps the last value",
     &HaxmVcpuMetricsDetails::default_instance(),
     "5204 0803 1001 5204 0803 1008", "5204 0803 1008",
     "exits_by_reason {\n  key: 3\n  value: 8\n}\n"},
    {"map entry without value reads zero",
     &HaxmVcpuMetricsDetails::default_instance(), "5202 0805", "5204 0805 1000",
     "exits_by_reason {\n  key: 5\n  value: 0\n}\n"},
    {"event code that is no catalogue value", &Record::default_instance(),
     "089f 8d06", "089f 8d06", "event_code: 99999\n"},
};

TEST(RecordSchemaParsing, UnknownNumbersAreKeptAndWrittenBack) {
  for (const ParseCase& c : kParses) {
    // Names the row in failure output, since the assertions below are the same for the whole
    // table.
    SCOPED_TRACE(c.name);
    // New() makes an empty message of the same concrete type as the prototype and passes ownership
    // to the caller.
    std::unique_ptr<google::protobuf::Message> m(c.prototype->New());
    // ParseFromString replaces the content and also checks required fields. A failure here ends
    // the whole test, as the later comparisons would mean nothing.
    ASSERT_TRUE(m->ParseFromString(Bytes(c.input)));
    EXPECT_EQ(Hex(Deterministic(*m)), Hex(Bytes(c.reserialized)));
    EXPECT_EQ(Hex(Plain(*m)), Hex(Bytes(c.reserialized)));
    std::string text;
    ASSERT_TRUE(google::protobuf::TextFormat::PrintToString(*m, &text));
    EXPECT_EQ(text, c.text);
  }
}

TEST(RecordSchemaParsing, UndeclaredEnumNumberLeavesTheFieldUnset) {
  CrashDetails crash;
  ASSERT_TRUE(crash.ParseFromString(Bytes("2003")));
  // The unknown number counts as if the field had not been sent, so code that looks only at the
  // accessors sees the default. The next checks find the 3 under field 4 in the unknown fields.
  EXPECT_FALSE(crash.has_crash_source());
  EXPECT_EQ(crash.crash_source(), CrashDetails::CRASH_SOURCE_UNKNOWN);
  ASSERT_EQ(crash.GetReflection()->GetUnknownFields(crash).field_count(), 1);
  EXPECT_EQ(crash.GetReflection()->GetUnknownFields(crash).field(0).number(),
            4);
  EXPECT_EQ(crash.GetReflection()->GetUnknownFields(crash).field(0).varint(),
            3u);

  GameLaunchDetails launch;
  ASSERT_TRUE(launch.ParseFromString(Bytes("2002")));
  EXPECT_FALSE(launch.has_launch_source());
  EXPECT_EQ(launch.launch_source(), LAUNCH_GAME_SOURCE_UNKNOWN);

  SystemCompatibilityDetails compat;
  // The bytes carry 1, 99 (0x63) and 2. The 99 leaves no gap in the list, so 2 moves up to index 1
  // and its position relative to 99 is lost.
  ASSERT_TRUE(compat.ParseFromString(Bytes("3801 3863 3802")));
  ASSERT_EQ(compat.min_requirement_failure_reasons_size(), 2);
  EXPECT_EQ(compat.min_requirement_failure_reasons(0),
            COMPATIBILITY_MIN_REQUIREMENT_OS_VERSION_TOO_LOW);
  EXPECT_EQ(compat.min_requirement_failure_reasons(1),
            COMPATIBILITY_MIN_REQUIREMENT_NOT_ENOUGH_PHYSICAL_CORES);
}

// ------------------------------------------------------ presence and oneofs

TEST(RecordSchemaPresence, DeclaredDefaultAndOneofs) {
  // A getter on an unset field returns the declared default, so only has_app_type() can tell a
  // real VERDIS from a missing value.
  AppInstallDetails app;
  EXPECT_FALSE(app.has_app_type());
  EXPECT_EQ(app.app_type(), AppInstallDetails::APP_TYPE_VERDIS);
  app.set_app_type(AppInstallDetails::APP_TYPE_PC);
  // Clear goes back to the declared default as well, not to the enum value zero.
  app.Clear();
  EXPECT_FALSE(app.has_app_type());
  EXPECT_EQ(app.app_type(), AppInstallDetails::APP_TYPE_VERDIS);

  ClientTimingInfo timing;
  timing.mutable_instant_timing()->set_client_time_usec(1);
  timing.set_time_since_session_start_usec(9);
  // Choosing the elapsed member discards the instant one along with its content. The time since
  // session start lies outside the oneof and keeps its 9.
  timing.mutable_elapsed_timing()->set_end_client_time_usec(2);
  EXPECT_FALSE(timing.has_instant_timing());
  EXPECT_EQ(timing.timing_type_case(), ClientTimingInfo::kElapsedTiming);
  EXPECT_EQ(timing.time_since_session_start_usec(), 9);
  timing.Clear();
  EXPECT_EQ(timing.timing_type_case(), ClientTimingInfo::TIMING_TYPE_NOT_SET);

  HwDetails::Gpu gpu;
  gpu.set_primary_driver_currentness(GRAPHICS_DRIVER_CURRENTNESS_CURRENT);
  gpu.set_secondary_driver_currentness(GRAPHICS_DRIVER_CURRENTNESS_ANCIENT);
  EXPECT_FALSE(gpu.has_primary_driver_currentness());
  EXPECT_EQ(gpu.gpu_driver_currentness_case(),
            HwDetails::Gpu::kSecondaryDriverCurrentness);
  // Field 8 with value 1 is all that is left; the primary value set first does not reach the wire.
  EXPECT_EQ(Hex(Plain(gpu)), "4001");

  ZpmErrorDetails error;
  error.mutable_http_error()->set_status_code(503);
  // Only touching the second member is enough to drop the first, so the status 503 is gone and an
  // empty field 4 remains.
  error.mutable_installation_integrity_check_error_detail();
  EXPECT_FALSE(error.has_http_error());
  EXPECT_EQ(Hex(Plain(error)), "2200");
  // The reason is an ordinary field beside the oneof, so it can be sent without any detail
  // message.
  ZpmErrorDetails reason_only;
  reason_only.set_error_reason(ZpmErrorDetails::ZPM_ERROR_REASON_DISK_FULL);
  EXPECT_EQ(Hex(Plain(reason_only)), "1003");
}

// -------------------------------------------------------------- text output

TEST(RecordSchemaText, BatchPrintsFieldAndValueNames) {
  // The setters below run in a mixed order on purpose of no account: output follows field numbers,
  // so records print before session_info, and release before hypervisor.
  CorvaneRecordBatch batch;
  batch.mutable_session_info()->set_session_id(
      "00000000-0000-4000-8000-000000000001");
  batch.mutable_session_info()->set_client_start_time_usec(1700000000000000);
  batch.mutable_session_invariants()->mutable_hypervisor()->set_hypervisor_type(
      HypervisorInvariants::QHAXM);
  batch.mutable_session_invariants()->mutable_release()->set_release_channel(
      RELEASE_CHANNEL_PREVIEW_INTERNAL);
  auto* game = batch.mutable_global_state()
                   ->mutable_live_games_state()
                   ->add_live_games();
  game->set_package_name("com.example.game");
  game->set_maximum_fps_setting(60);
  batch.mutable_global_state()->mutable_vm_snapshot_state()->set_status(
      VmSnapshotState::SNAPSHOT_STATUS_RESTORED);

  Record* launch = batch.add_records();
  // The field is an integer, so the text shows 30005 and not the name of the constant.
  launch->set_event_code(corvane::logging::HXS_LAUNCH_GAME_SUCCEEDED);
  launch->mutable_client_timing_info()
      ->mutable_instant_timing()
      ->set_client_time_usec(1700000000500000);
  launch->mutable_client_timing_info()->set_time_since_session_start_usec(
      500000);
  RecordDetails* details = launch->mutable_event_details();
  details->set_event_descriptor(7);
  details->mutable_package_details()->set_package_name("com.example.game");
  details->mutable_game_launch_details()->set_window_mode(
      WINDOW_MODE_FULLSCREEN);
  details->mutable_game_launch_details()->set_launch_source(
      LAUNCH_GAME_SOURCE_SHORTCUT_DESKTOP);
  details->mutable_compatibility_state_details()->set_incoming_hypervisor(
      HYPERVISOR_TYPE_QHAXM);
  // Parsing bytes gets the undeclared number 3 into the unknown fields, where it prints as "4: 3"
  // without a name.
  ASSERT_TRUE(details->mutable_crash_details()->ParseFromString(Bytes("2003")));

  Record* counter = batch.add_records();
  counter->set_event_code(corvane::logging::RECORDER_INITIALIZED_TWICE);
  counter->mutable_client_timing_info()
      ->mutable_elapsed_timing()
      ->set_start_client_time_usec(1);
  counter->mutable_client_timing_info()
      ->mutable_elapsed_timing()
      ->set_end_client_time_usec(2);
  counter->mutable_event_details()->set_high_frequency_count(3);

  Record* summary = batch.add_records();
  summary->set_event_code(corvane::logging::EMULATOR_PROCESS_MEMORY);
  Statistics* stats = summary->mutable_event_details()->mutable_statistics();
  stats->set_num_values(4);
  stats->set_mean(2.5);
  stats->set_scaled_variance(5);
  stats->mutable_kll_sketch()->set_type(sumora::aggregation::KLL_QUANTILES);
  // Needed for the checks further down: without num_values the sketch is incomplete, and neither
  // IsInitialized nor the strict parse would succeed.
  stats->mutable_kll_sketch()->set_num_values(4);
  summary->mutable_event_details()
      ->mutable_emulator_child_process_details()
      ->set_process_type(PROCESS_TYPE_GPU);
  // Key 9 is inserted before key 1, yet the expected text lists 1 first, because the printer sorts
  // map entries by key.
  auto* exits = summary->mutable_event_details()
                    ->mutable_haxm_vcpu_metrics_details()
                    ->mutable_exits_by_reason();
  (*exits)[9] = 2;
  (*exits)[1] = 5;

  const std::string expected =
      "records {\n"
      "  event_code: 30005\n"
      "  client_timing_info {\n"
      "    instant_timing {\n"
      "      client_time_usec: 1700000000500000\n"
      "    }\n"
      "    time_since_session_start_usec: 500000\n"
      "  }\n"
      "  event_details {\n"
      "    event_descriptor: 7\n"
      "    package_details {\n"
      "      package_name: \"com.example.game\"\n"
      "    }\n"
      "    crash_details {\n"
      "      4: 3\n"
      "    }\n"
      "    game_launch_details {\n"
      "      window_mode: WINDOW_MODE_FULLSCREEN\n"
      "      launch_source: LAUNCH_GAME_SOURCE_SHORTCUT_DESKTOP\n"
      "    }\n"
      "    compatibility_state_details {\n"
      "      incoming_hypervisor: HYPERVISOR_TYPE_QHAXM\n"
      "    }\n"
      "  }\n"
      "}\n"
      "records {\n"
      "  event_code: 7\n"
      "  client_timing_info {\n"
      "    elapsed_timing {\n"
      "      start_client_time_usec: 1\n"
      "      end_client_time_usec: 2\n"
      "    }\n"
      "  }\n"
      "  event_details {\n"
      "    high_frequency_count: 3\n"
      "  }\n"
      "}\n"
      "records {\n"
      "  event_code: 10023\n"
      "  event_details {\n"
      "    statistics {\n"
      "      num_values: 4\n"
      "      mean: 2.5\n"
      "      scaled_variance: 5\n"
      "      kll_sketch {\n"
      "        type: KLL_QUANTILES\n"
      "        num_values: 4\n"
      "      }\n"
      "    }\n"
      "    emulator_child_process_details {\n"
      "      process_type: PROCESS_TYPE_GPU\n"
      "    }\n"
      "    haxm_vcpu_metrics_details {\n"
      "      exits_by_reason {\n"
      "        key: 1\n"
      "        value: 5\n"
      "      }\n"
      "      exits_by_reason {\n"
      "        key: 9\n"
      "        value: 2\n"
      "      }\n"
      "    }\n"
      "  }\n"
      "}\n"
      "session_info {\n"
      "  session_id: \"00000000-0000-4000-8000-000000000001\"\n"
      "  client_start_time_usec: 1700000000000000\n"
      "}\n"
      "session_invariants {\n"
      "  release {\n"
      "    release_channel: RELEASE_CHANNEL_PREVIEW_INTERNAL\n"
      "  }\n"
      "  hypervisor {\n"
      "    hypervisor_type: QHAXM\n"
      "  }\n"
      "}\n"
      "global_state {\n"
      "  live_games_state {\n"
      "    live_games {\n"
      "      package_name: \"com.example.game\"\n"
      "      maximum_fps_setting: 60\n"
      "    }\n"
      "  }\n"
      "  vm_snapshot_state {\n"
      "    status: SNAPSHOT_STATUS_RESTORED\n"
      "  }\n"
      "}\n";
  // Checked before the round trip, since ParseFromString refuses a batch with missing required
  // fields.
  ASSERT_TRUE(batch.IsInitialized());
  EXPECT_EQ(batch.DebugString(), expected);

  // The printed form is what a reader gets back after a round trip of bytes.
  CorvaneRecordBatch back;
  // Comparing text instead of bytes works here although a map has two entries, as Plain does not
  // fix their order but printing does. The unknown crash source must survive too.
  ASSERT_TRUE(back.ParseFromString(Plain(batch)));
  EXPECT_EQ(back.DebugString(), expected);
}

// ------------------------------------------------------- incomplete sketches

CorvaneRecordBatch BatchWithIncompleteSketch() {
  CorvaneRecordBatch batch;
  batch.mutable_session_info()->set_session_id("s");
  // The one missing field sits four levels down, inside a record, its details and its statistics,
  // so the tests can show that it affects the batch as a whole.
  Statistics* stats =
      batch.add_records()->mutable_event_details()->mutable_statistics();
  stats->set_num_values(1);
  stats->set_mean(1);
  stats->set_scaled_variance(0);
  stats->mutable_kll_sketch()->set_type(
      sumora::aggregation::KLL_QUANTILES);  // no num_values
  return batch;
}

TEST(RecordSchemaInitialization,
     IncompleteSketchSerializesPartiallyAndFailsStrictParse) {
  const CorvaneRecordBatch batch = BatchWithIncompleteSketch();
  EXPECT_FALSE(batch.IsInitialized());
  // The string gives the full path, with the index of the record, which leads straight to the
  // incomplete message.
  EXPECT_EQ(batch.InitializationErrorString(),
            "records[0].event_details.statistics.kll_sketch.num_values");

  // The partial forms never check; this is how batches and keys must be
  // written. To this protobuf build a strict serialization of such a batch is
  // a failed check (thrown as an exception, which no C caller can catch), so
  // it ends the host process.
  std::string ignored;
  // The statement runs in a child process, so the test itself goes on. The noexcept lambda makes a
  // thrown exception terminate that child, and the pattern is then matched against its error
  // output.
  EXPECT_DEATH([&]() noexcept { batch.SerializeToString(&ignored); }(),
               "missing required fields");
  std::string bytes;
  ASSERT_TRUE(batch.SerializePartialToString(&bytes));
  EXPECT_FALSE(bytes.empty());
  // Both writers skip the check, and the batch holds no map entries, so their bytes agree.
  EXPECT_EQ(Deterministic(batch), bytes);

  CorvaneRecordBatch strict;
  EXPECT_FALSE(strict.ParseFromString(bytes));
  CorvaneRecordBatch partial;
  // The partial parse accepts the same bytes that the strict one refused. Nothing is filled in:
  // the batch writes back identically and is still not initialized.
  ASSERT_TRUE(partial.ParsePartialFromString(bytes));
  EXPECT_EQ(Plain(partial), bytes);
  EXPECT_FALSE(partial.IsInitialized());

  // The chain stops at the sketch: without one, or with a complete one, the
  // same batch is initialized.
  CorvaneRecordBatch without_sketch = batch;
  // Removing the optional sketch removes its requirement as well; a required field counts only
  // inside a message that is present.
  without_sketch.mutable_records(0)
      ->mutable_event_details()
      ->mutable_statistics()
      ->clear_kll_sketch();
  EXPECT_TRUE(without_sketch.IsInitialized());
  CorvaneRecordBatch complete = batch;
  complete.mutable_records(0)
      ->mutable_event_details()
      ->mutable_statistics()
      ->mutable_kll_sketch()
      ->set_num_values(1);
  EXPECT_TRUE(complete.IsInitialized());
  std::string complete_bytes;
  ASSERT_TRUE(complete.SerializeToString(&complete_bytes));
  // The object that failed above can be used again, because parsing clears it first.
  EXPECT_TRUE(strict.ParseFromString(complete_bytes));
}

TEST(RecordSchemaInitialization, DetailsWithEmptySketchFailStrictParse) {
  // statistics { kll_sketch { } } inside a details message: field 16, field 4.
  RecordDetails details;
  // 82 01 is field 16 with length 2, and 22 00 is field 4 with length 0. An empty sketch is still
  // a present one, so its required fields count.
  EXPECT_FALSE(details.ParseFromString(Bytes("8201 02 2200")));
  EXPECT_TRUE(details.ParsePartialFromString(Bytes("8201 02 2200")));
  // statistics without a sketch parses.
  EXPECT_TRUE(details.ParseFromString(Bytes("8201 02 0801")));
  EXPECT_TRUE(details.statistics().has_num_values());
  // The sketch from the partial parse above is gone, as each parse starts from a cleared message.
  // The bytes 08 01 set only num_values.
  EXPECT_FALSE(details.statistics().has_kll_sketch());
}

}  // namespace
}  // namespace orrery_corvane
