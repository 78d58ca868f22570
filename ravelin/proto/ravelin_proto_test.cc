// The upload schema's shape (what the descriptors declare) and its encoding
// (the exact bytes that identify a log store and go out to the backend).
#include <cstdint>
#include <string>
#include <vector>

#include "absl/strings/escaping.h"
#include "absl/strings/str_cat.h"
#include "absl/strings/str_join.h"
#include "gmock/gmock.h"
#include "google/protobuf/descriptor.h"
#include "google/protobuf/descriptor.pb.h"
#include "gtest/gtest.h"
#include "ravelin/cplusplus/proto/log_context.pb.h"
#include "ravelin/proto/compliance.pb.h"
#include "ravelin/proto/device_experiment_ids.pb.h"
#include "ravelin/proto/experiment_ids.pb.h"
#include "ravelin/proto/loftmark_logger_aggregation_metadata.pb.h"
#include "ravelin/proto/mobile_signed_out_consent.pb.h"
#include "ravelin/proto/ravelin_client.pb.h"
#include "ravelin/proto/signed_out_state_container.pb.h"

namespace orrery_ravelin {
namespace {

using cplusplus::proto::LogContext;
using ::google::protobuf::Descriptor;
using ::google::protobuf::DescriptorPool;
using ::google::protobuf::EnumDescriptor;
using ::google::protobuf::FieldDescriptor;
using ::google::protobuf::FileDescriptor;

// Gives lowercase digits, so the expected strings below have to be lowercase too.
std::string Hex(const std::string& bytes) {
  return absl::BytesToHexString(bytes);
}
std::string Bytes(absl::string_view hex) { return absl::HexStringToBytes(hex); }

const DescriptorPool* Pool() {
  // Touch one generated class per file set so every file is in the pool.
  LogContext::descriptor();
  experiments::velquin::DeviceExperimentIds::descriptor();
  return DescriptorPool::generated_pool();
}

// An unknown name records a failure but still returns null, so the caller has to check the result
// before using it.
const Descriptor* Message(const std::string& name) {
  const Descriptor* d = Pool()->FindMessageTypeByName(name);
  EXPECT_NE(d, nullptr) << name;
  return d;
}

// "1 2 3 ..." in declaration order.
std::string FieldNumbers(const Descriptor* d) {
  std::vector<int> numbers;
  // Going by index makes the result depend on position as well as number: a field moved within its
  // message changes the string even if it keeps its number.
  for (int i = 0; i < d->field_count(); ++i) {
    numbers.push_back(d->field(i)->number());
  }
  return absl::StrJoin(numbers, " ");
}

TEST(UploadSchemaTest, FilesPackagesAndSyntax) {
  // The two counts cover top-level types only. The remote config file counts one message although
  // that message nests PerDeviceSampling and PerEventSampling, and ravelin_client.proto counts no
  // enums although ClientInfo and others declare some inside themselves.
  struct Case {
    const char* file;
    const char* package;
    FileDescriptor::Syntax syntax;
    int messages;
    int enums;
  };
  // The syntax changes behaviour that later tests depend on: proto2 enums are closed, so an
  // undeclared value lands among the unknown fields, while proto3 enums are open and keep it in
  // the field. Plain proto3 scalars also have no presence.
  const auto p2 = FileDescriptor::SYNTAX_PROTO2;
  const auto p3 = FileDescriptor::SYNTAX_PROTO3;
  const Case cases[] = {
      {"ravelin/cplusplus/proto/log_context.proto",
       "orrery_ravelin.cplusplus.proto", p2, 2, 0},
      {"ravelin/proto/log_source_enum.proto", "orrery_ravelin.LogSourceEnum",
       p2, 0, 1},
      {"ravelin/proto/ravelin_client.proto", "orrery_ravelin", p2, 21, 0},
      {"ravelin/proto/compliance.proto", "orrery_ravelin", p2, 1, 0},
      {"ravelin/proto/loftmark_logger_aggregation_metadata.proto",
       "orrery_ravelin", p3, 1, 0},
      {"ravelin/proto/loftmark_logger_remote_config_metadata.proto",
       "orrery_ravelin", p3, 1, 0},
      {"ravelin/proto/logger_enum.proto", "orrery_ravelin.logger_enum", p3, 0,
       1},
      {"ravelin/proto/signed_out_state_container.proto",
       "vantor.internal.identity.signedoutstate.v1", p3, 1, 0},
      {"ravelin/proto/mobile_signed_out_consent.proto",
       "vantor.internal.identity.signedoutstate.v1", p3, 2, 0},
      {"ravelin/proto/external_privacy_context.proto",
       "ravelin.privacy.external", p2, 1, 0},
      {"ravelin/proto/external_request_privacy_context.proto",
       "ravelin.privacy.external", p2, 1, 0},
      {"ravelin/proto/external_source_mappings.proto",
       "ravelin.privacy.external", p2, 1, 0},
      {"ravelin/proto/experiment_ids.proto", "experiments.velquin", p2, 1, 0},
      {"ravelin/proto/device_experiment_ids.proto", "experiments.velquin", p2,
       1, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    const FileDescriptor* file = Pool()->FindFileByName(c.file);
    // Stops the whole test at the first missing file, since the checks that follow would
    // dereference null.
    ASSERT_NE(file, nullptr);
    EXPECT_EQ(file->package(), c.package);
    EXPECT_EQ(file->syntax(), c.syntax);
    EXPECT_EQ(file->message_type_count(), c.messages);
    EXPECT_EQ(file->enum_type_count(), c.enums);
    EXPECT_EQ(file->extension_count(), 0);
  }
}

// Encoded data identifies a field by its number and not its name, so a renumbered field could no
// longer be read from existing data. Some gaps are ranges tested further down: 31 in LogEvent and
// 17 in LogRequest are open to extensions, and 15 in LogRequest is reserved.
TEST(UploadSchemaTest, FieldNumbersOfEveryMessage) {
  const struct {
    const char* message;
    const char* numbers;
  } cases[] = {
      {"orrery_ravelin.cplusplus.proto.LogContext", "1 2 3 4"},
      {"orrery_ravelin.cplusplus.proto.LogSourceRef1262B7C8", "1"},
      {"orrery_ravelin.ClientInfo", "1 6 7 12 22"},
      {"orrery_ravelin.CorvaneClientInfo", "1 2 4 5 6 8 10"},
      {"orrery_ravelin.LogEvent",
       "1 2 3 4 6 7 8 9 10 11 12 13 14 15 16 17 18 19 20 21 22 23 24 25 26 27 "
       "28 29 30 32 33 34 35 36"},
      {"orrery_ravelin.LogEventKeyValues", "1 2"},
      {"orrery_ravelin.ActiveExperiments", "1 2 3 4 5"},
      {"orrery_ravelin.AppUsageOwnLogEvent", "1 2 3"},
      {"orrery_ravelin.NetworkConnectionInfo", "1 2"},
      {"orrery_ravelin.LogRequest", "1 2 3 4 5 6 7 8 9 10 11 12 13 14 16 18"},
      {"orrery_ravelin.DeviceStatus", "1 2 3 4"},
      {"orrery_ravelin.ExternalTimestamp", "1 2 3"},
      {"orrery_ravelin.CollectForDebug", "1 2 3"},
      {"orrery_ravelin.LogResponse", "1 2 3 4 5 6 7"},
      {"orrery_ravelin.ExperimentIdList", "1"},
      {"orrery_ravelin.QosTiersOverride", "1 2"},
      {"orrery_ravelin.QosTierConfiguration", "1 2 3"},
      {"orrery_ravelin.LogSourceBatchingDenylist", "1"},
      {"orrery_ravelin.LogResponseDetails", "1 2"},
      {"orrery_ravelin.ProductIdQuibbetToken", "1 2"},
      {"orrery_ravelin.SessionQuibbet", "1 2"},
      {"orrery_ravelin.BatchedLogRequest", "1 3 4 5 6 7"},
      {"orrery_ravelin.RetainImports", "1"},
      {"orrery_ravelin.ComplianceData", "1 2 3"},
      {"orrery_ravelin.AggregationMetadata", "1 2"},
      {"orrery_ravelin.LoftmarkLoggerRemoteConfigMetadata", "1 2 3"},
      {"orrery_ravelin.LoftmarkLoggerRemoteConfigMetadata.PerDeviceSampling",
       "1 2 3 4"},
      {"orrery_ravelin.LoftmarkLoggerRemoteConfigMetadata.PerEventSampling",
       "1"},
      {"ravelin.privacy.external.ExternalPrivacyContext", "2 3"},
      {"ravelin.privacy.external.ExternalRequestPrivacyContext", "13 24"},
      {"ravelin.privacy.external.ExternalSourceMappings", "8"},
      {"ravelin.privacy.external.ExternalSourceMappings."
       "ExternalClientProvidedMapping",
       "1 2"},
      {"vantor.internal.identity.signedoutstate.v1.SignedOutState", "1 2 3"},
      {"vantor.internal.identity.signedoutstate.v1.MobileSignedOutConsent",
       "1 2 3 4 5 6 7"},
      {"vantor.internal.identity.signedoutstate.v1.DebugOverrides", "1"},
      {"experiments.velquin.ExperimentIds", "1 2 3 4"},
      {"experiments.velquin.DeviceExperimentIds", "1 2 3 4"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.message);
    const Descriptor* d = Message(c.message);
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(FieldNumbers(d), c.numbers);
  }
}

TEST(UploadSchemaTest, FieldTypesDefaultsAndEncodings) {
  const Descriptor* event = LogEvent::descriptor();
  const FieldDescriptor* tz = event->FindFieldByName("timezone_offset_seconds");
  // A sint64 is zigzag-encoded, so a small negative offset stays short where an int64 would take
  // ten bytes. The default of 180000 is what a reader sees while the field is unset; it is not
  // written to the wire.
  EXPECT_EQ(tz->type(), FieldDescriptor::TYPE_SINT64);
  EXPECT_EQ(tz->default_value_int64(), 180000);
  EXPECT_EQ(event->FindFieldByName("batch_payload")->type(),
            FieldDescriptor::TYPE_BYTES);
  EXPECT_EQ(event->FindFieldByName("batch_payload")->number(), 6);
  EXPECT_TRUE(event->FindFieldByName("store")->options().deprecated());
  EXPECT_TRUE(event->FindFieldByName("app_usage_own")->options().deprecated());
  // A packed field puts all its values behind one tag and one length, while an unpacked one
  // repeats the tag for each value. LogEventLayout checks the bytes that follow from these
  // settings.
  EXPECT_TRUE(event->FindFieldByName("generic_dimensions")->is_packed());
  EXPECT_FALSE(event->FindFieldByName("test_code")->is_packed());
  EXPECT_TRUE(event->FindFieldByName("test_code")->is_repeated());
  EXPECT_EQ(event->FindFieldByName("test_code")->type(),
            FieldDescriptor::TYPE_INT32);
  // A pool holds one descriptor per type, so equal pointers prove that the field uses this very
  // message.
  EXPECT_EQ(event->FindFieldByName("experiment_ids")->message_type(),
            experiments::velquin::ExperimentIds::descriptor());
  EXPECT_EQ(event->FindFieldByName("client_applied_sampling_rate")->type(),
            FieldDescriptor::TYPE_DOUBLE);
  EXPECT_FALSE(experiments::velquin::DeviceExperimentIds::descriptor()
                   ->FindFieldByName("always")
                   ->is_packed());

  // A response that omits the field reads as -1, which keeps it distinct from a delay of 0.
  EXPECT_EQ(LogResponse::descriptor()
                ->FindFieldByName("next_upload_delay_millis")
                ->default_value_int64(),
            -1);
  EXPECT_EQ(SessionQuibbet::descriptor()
                ->FindFieldByName("log_source_name")
                ->default_value_string(),
            "UNKNOWN");
  EXPECT_EQ(LogRequest::descriptor()->FindFieldByName("app_spec_id")->type(),
            FieldDescriptor::TYPE_UINT32);
  for (const Descriptor* d :
       {LogContext::descriptor(), LogRequest::descriptor(),
        QosTierConfiguration::descriptor()}) {
    SCOPED_TRACE(d->full_name());
    // An unset log source reads as -1 and not as 0, because UNKNOWN has the number -1 in this
    // enum.
    EXPECT_EQ(d->FindFieldByName("log_source")->default_value_enum()->number(),
              -1);
  }
  // This NONE has the number -1, unlike the NONE of LogEvent's internal events, which is 0.
  EXPECT_EQ(NetworkConnectionInfo::descriptor()
                ->FindFieldByName("network_type")
                ->default_value_enum()
                ->name(),
            "NONE");

  // Presence: explicit everywhere but on the plain proto3 scalars.
  EXPECT_TRUE(AggregationMetadata::descriptor()
                  ->FindFieldByName("aggregation_config_hash")
                  ->has_presence());
  EXPECT_TRUE(vantor::internal::identity::signedoutstate::v1::DebugOverrides::
                  descriptor()
                      ->FindFieldByName("debug_region")
                      ->has_presence());
  EXPECT_FALSE(vantor::internal::identity::signedoutstate::v1::SignedOutState::
                   descriptor()
                       ->FindFieldByName("quibbet_token")
                       ->has_presence());
}

TEST(UploadSchemaTest, ReservedAndExtensionRanges) {
  // Lists extension ranges first and reserved ones after, so the expected strings follow that
  // order. Descriptor ends are exclusive, hence the - 1: a range stored as 31 to 32 prints as "ext
  // 31-31". The upper bound 536870911 is 2^29 - 1, the largest field number protobuf allows.
  auto ranges = [](const Descriptor* d) {
    std::vector<std::string> out;
    for (int i = 0; i < d->extension_range_count(); ++i) {
      out.push_back(absl::StrCat("ext ", d->extension_range(i)->start, "-",
                                 d->extension_range(i)->end - 1));
    }
    for (int i = 0; i < d->reserved_range_count(); ++i) {
      out.push_back(absl::StrCat("res ", d->reserved_range(i)->start, "-",
                                 d->reserved_range(i)->end - 1));
    }
    return out;
  };
  using ::testing::ElementsAre;
  EXPECT_THAT(ranges(LogEvent::descriptor()),
              ElementsAre("ext 31-31", "ext 1000-536870911"));
  EXPECT_THAT(ranges(LogRequest::descriptor()),
              ElementsAre("ext 17-17", "ext 1000-536870911", "res 15-15"));
  EXPECT_THAT(ranges(LogResponse::descriptor()),
              ElementsAre("ext 1000-536870911"));
  EXPECT_THAT(ranges(ComplianceData::descriptor()), ElementsAre("ext 4-4"));
  EXPECT_THAT(ranges(CorvaneClientInfo::descriptor()),
              ElementsAre("res 3-3", "res 7-7", "res 9-9"));
  EXPECT_THAT(ranges(BatchedLogRequest::descriptor()), ElementsAre("res 2-2"));
  // The numbers of the backend's other clients stay free of our fields.
  const Descriptor* client = ClientInfo::descriptor();
  for (int n : {2,  3,  4,  5,  8,  9,  10, 11, 13, 14, 15, 16,
                18, 20, 21, 23, 24, 25, 26, 27, 28, 29, 34}) {
    EXPECT_TRUE(client->IsReservedNumber(n)) << n;
  }
  // 17 lies between the reserved numbers 16 and 18 without being reserved itself, so one wide
  // reserved range could not pass both checks.
  EXPECT_FALSE(client->IsReservedNumber(17));
}

TEST(UploadSchemaTest, EnumValues) {
  // Goes through the values by index, in declaration order, so aliases appear separately: QosTier
  // gives both DEFAULT=0 and ANY_NETWORK_OK=0. Reordering values changes the string even when
  // their numbers stay the same.
  auto values = [](const EnumDescriptor* e) {
    std::vector<std::string> out;
    for (int i = 0; i < e->value_count(); ++i) {
      out.push_back(
          absl::StrCat(e->value(i)->name(), "=", e->value(i)->number()));
    }
    return absl::StrJoin(out, " ");
  };
  const struct {
    const EnumDescriptor* e;
    const char* values;
  } cases[] = {
      {LogSourceEnum::LogSource_descriptor(),
       "UNKNOWN=-1 CORVANE_RECORDER=1518 CORVANE_RECORDER_TESTING=1649 "
       "CORVANE_RECORDER_AUTOMATION=2003"},
      {ClientInfo::ClientType_descriptor(), "UNKNOWN=0 CORVANE=26"},
      {CorvaneClientInfo::CorvaneClientType_descriptor(),
       "CLIENT_UNKNOWN=0 EMULATOR=1 DRAVIN=2 SERVICE=3 CLIENT=4 INSTALLER=5 "
       "HYPERVISOR=6 INSTALLER_DRAVIN=7"},
      {CorvaneClientInfo::CorvaneMachineTier_descriptor(),
       "TIER_UNKNOWN=0 UNSUPPORTED=1 SILVER=2 GOLD=3 DIAMOND=4"},
      {CorvaneClientInfo::CpuManufacturer_descriptor(),
       "MANUFACTURER_UNKNOWN=0 MANUFACTURER_INTEL=1 MANUFACTURER_AMD=2"},
      {LogEvent::InternalEvent_descriptor(),
       "NONE=0 WALL_CLOCK_SET=1 DEVICE_BOOT=2"},
      {LogRequest::SchedulerType_descriptor(),
       "UNKNOWN_SCHEDULER=0 ASAP=1 DEFAULT_PERIODIC=2 QOS_FAST_ONEOFF=3 "
       "QOS_DEFAULT_PERIODIC=4 QOS_UNMETERED_PERIODIC=5 BACKSTOP_PERIODIC=6"},
      {QosTierConfiguration::QosTier_descriptor(),
       "DEFAULT=0 ANY_NETWORK_OK=0 UNMETERED_ONLY=1 UNMETERED_OR_DAILY=2 "
       "FAST_IF_RADIO_AWAKE=3 NEVER=4"},
      {DeviceStatus::AutomaticTime_descriptor(),
       "UNKNOWN=0 AUTO_TIME_OFF=1 AUTO_TIME_ON=2"},
      {LogResponseDetails::ResponseAction_descriptor(),
       "RESPONSE_ACTION_UNKNOWN=0 RETRY_REQUEST_LATER=1 DELETE_REQUEST=2"},
      {logger_enum::LoggerId_descriptor(), "UNSPECIFIED_LOGGER=0"},
      {vantor::internal::identity::signedoutstate::v1::DebugOverrides::
           DebugRegion_descriptor(),
       "DEBUG_REGION_UNSPECIFIED=0 DEBUG_REGION_DE=1 DEBUG_REGION_US=2 "
       "DEBUG_REGION_NG=3"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.e->full_name());
    EXPECT_EQ(values(c.e), c.values);
  }

  // Longer enums: count and both ends.
  const struct {
    const EnumDescriptor* e;
    int count;
    const char* first;
    int first_number;
    const char* last;
    int last_number;
  } sized[] = {
      {NetworkConnectionInfo::NetworkType_descriptor(), 19, "NONE", -1, "VPN",
       17},
      {NetworkConnectionInfo::MobileSubtype_descriptor(), 22,
       "UNKNOWN_MOBILE_SUBTYPE", 0, "COMBINED", 100},
      {ComplianceData::ProductIdOrigin_descriptor(), 11, "NOT_SET", 0,
       "PRIVACY_CONTEXT_RESOLVER", 10},
      {vantor::internal::identity::signedoutstate::v1::MobileSignedOutConsent::
           EssentialUseConsentState_descriptor(),
       5, "ESSENTIAL_USE_CONSENT_STATE_UNSPECIFIED", 0,
       "ESSENTIAL_USE_CONSENT_STATE_APPLICATION_OUT_OF_SCOPE", 4},
      {vantor::internal::identity::signedoutstate::v1::MobileSignedOutConsent::
           EpdEligibility_descriptor(),
       4, "EPD_ELIGIBILITY_UNSPECIFIED", 0,
       "EPD_ELIGIBILITY_NOT_ELIGIBLE_APPLICATION_OUT_OF_SCOPE", 3},
  };
  for (const auto& c : sized) {
    SCOPED_TRACE(c.e->full_name());
    // Asserted before the last value is fetched at count - 1, an index that a shorter enum would
    // not have.
    ASSERT_EQ(c.e->value_count(), c.count);
    EXPECT_EQ(c.e->value(0)->name(), c.first);
    EXPECT_EQ(c.e->value(0)->number(), c.first_number);
    EXPECT_EQ(c.e->value(c.count - 1)->name(), c.last);
    EXPECT_EQ(c.e->value(c.count - 1)->number(), c.last_number);
  }
  // The count and both ends do not pin the values between them. MobileSubtype, for one, has 22
  // values but ends at 100, so its numbers cannot be consecutive.
  EXPECT_EQ(NetworkConnectionInfo::NetworkType_descriptor()
                ->FindValueByName("ETHERNET")
                ->number(),
            9);
  EXPECT_EQ(NetworkConnectionInfo::MobileSubtype_descriptor()
                ->FindValueByName("NR")
                ->number(),
            20);
}

// The context of one log source with an empty client description, as every
// transport of a recorder builds it.
LogContext RecorderContext(LogSourceEnum::LogSource source) {
  LogContext context;
  context.set_log_source(source);
  // The empty message assigned next is not a no-op: mutable_corvane_client_info() marks the field
  // as present, so it is written as a tag with length 0. Without that step the bytes b20100 would
  // be missing from the encoding, and the 05 length before them would change.
  context.mutable_client_info()->set_client_type(ClientInfo::CORVANE);
  *context.mutable_client_info()->mutable_corvane_client_info() =
      CorvaneClientInfo();
  return context;
}

// In the first string, 10 is the tag of field 2 and ee0b its varint: 0x6e + 11 * 128 = 1518, the
// recorder's log source. 1a05 opens field 3 with five bytes; in them 081a sets the client type to
// 26 and b20100 is field 22 with length 0.
TEST(UploadEncodingTest, LogContextBytesIdentifyTheStore) {
  EXPECT_EQ(
      Hex(RecorderContext(LogSourceEnum::CORVANE_RECORDER).SerializeAsString()),
      "10ee0b1a05081ab20100");
  // Only the log source differs from the first context: f10c is 0x71 + 12 * 128 = 1649.
  EXPECT_EQ(Hex(RecorderContext(LogSourceEnum::CORVANE_RECORDER_TESTING)
                    .SerializeAsString()),
            "10f10c1a05081ab20100");
  // Here d30f is 0x53 + 15 * 128 = 2003.
  EXPECT_EQ(Hex(RecorderContext(LogSourceEnum::CORVANE_RECORDER_AUTOMATION)
                    .SerializeAsString()),
            "10d30f1a05081ab20100");
  EXPECT_EQ(Hex(RecorderContext(LogSourceEnum::CORVANE_RECORDER)
                    .client_info()
                    .SerializeAsString()),
            "081ab20100");

  LogContext empty;
  // Getters give defaults for unset fields, so UNKNOWN alone does not show that a source was set;
  // the has_ methods do. Unset fields take no bytes, which makes an empty context an empty string.
  EXPECT_EQ(empty.log_source(), LogSourceEnum::UNKNOWN);
  EXPECT_FALSE(empty.has_log_source());
  EXPECT_FALSE(empty.has_client_info());
  EXPECT_EQ(empty.client_info().client_type(), ClientInfo::UNKNOWN);
  EXPECT_EQ(empty.SerializeAsString(), "");
  // A set empty string is written.
  empty.set_quibbet_cookie("");
  // 22 is the tag of field 4 and 00 its length. Setting a cookie, even an empty one, therefore
  // gives different bytes from leaving it unset.
  EXPECT_EQ(Hex(empty.SerializeAsString()), "2200");
}

TEST(UploadEncodingTest, ClientDescriptionParsing) {
  CorvaneClientInfo info;
  // No bytes at all is a valid encoding of a message with no fields set.
  EXPECT_TRUE(info.ParseFromString(""));

  // An undeclared enum value and a reserved field are kept and written back
  // after the declared fields.
  ASSERT_TRUE(
      info.ParseFromString(Bytes("1009"
                                 "1805"
                                 "5001")));
  // 1009 carries 9 in field 2, but the declared client types end at 7. The closed enum leaves the
  // field unset and the getter falls back to its default.
  EXPECT_FALSE(info.has_corvane_client_type());
  EXPECT_EQ(info.corvane_client_type(), CorvaneClientInfo::CLIENT_UNKNOWN);
  EXPECT_TRUE(info.has_system_physical_memory_bytes());
  // Nothing is lost, but the order changes: 1009 1805 5001 went in, and the declared field 10
  // (5001) now comes first, followed by the two unknown ones in the order they were read.
  EXPECT_EQ(Hex(info.SerializeAsString()),
            "5001"
            "1009"
            "1805");
  // A copy takes the unknown fields along with the declared ones.
  CorvaneClientInfo copy(info);
  EXPECT_EQ(copy.SerializeAsString(), info.SerializeAsString());

  // Strings are not checked for UTF-8.
  ASSERT_TRUE(info.ParseFromString(Bytes("0a02ff61")));
  // The literal is split because "a" is a hex digit and would otherwise be read as part of the
  // \xff escape.
  EXPECT_EQ(info.build_version(),
            "\xff"
            "a");

  // Malformed encodings.
  for (const char* hex : {"0880",     // truncated varint
                          "0a0541",   // length past the end
                          "0f",       // wire type 7
                          "0c",       // end group without a start
                          "4f4b"}) {  // text
    SCOPED_TRACE(hex);
    // Each parse clears the message first, so reusing `info` carries nothing over from the case
    // before.
    EXPECT_FALSE(info.ParseFromString(Bytes(hex)));
  }
}

// The event of the wire example: time 300, batch AA BB CC, test codes 5, -1.
LogEvent ExampleEvent() {
  LogEvent event;
  event.set_event_time_ms(300);
  event.set_batch_payload(Bytes("aabbcc"));
  event.add_test_code(5);
  // A negative code is included because its encoding is much longer than that of 5.
  event.add_test_code(-1);
  return event;
}

TEST(UploadEncodingTest, LogEventLayout) {
  // 08ac02 is field 1 with 0x2c + 2 * 128 = 300, and 3203 opens field 6 with three payload bytes.
  // The tag a001 of field 20 comes once per test code because the field is unpacked. An int32 of
  // -1 is sign-extended to 64 bits and so takes ten bytes.
  EXPECT_EQ(Hex(ExampleEvent().SerializeAsString()),
            "08ac02"
            "3203aabbcc"
            "a00105"
            "a001ffffffffffffffffff01");

  LogEvent empty_batch;
  empty_batch.set_event_time_ms(0);
  empty_batch.set_batch_payload("");
  // Both fields were set explicitly, so the zero time and the empty payload are still written, as
  // 0800 and 3200.
  EXPECT_EQ(Hex(empty_batch.SerializeAsString()),
            "0800"
            "3200");

  LogEvent event;
  EXPECT_EQ(event.timezone_offset_seconds(), 180000);
  event.set_timezone_offset_seconds(0);
  // Clear brings back the declared default of 180000, not zero.
  event.Clear();
  EXPECT_EQ(event.timezone_offset_seconds(), 180000);
  EXPECT_EQ(event.internal_event(), LogEvent::NONE);

  // experiment_ids counts as set once created, even when empty.
  event.mutable_experiment_ids();
  // 8201 is the tag of field 16 and 00 the length of its empty message. Calling the mutable
  // accessor is enough to add these three bytes.
  EXPECT_EQ(Hex(event.SerializeAsString()), "820100");
  event.mutable_experiment_ids()->add_encrypted_blob("t1");
  event.mutable_experiment_ids()->add_encrypted_blob("");
  experiments::velquin::DeviceExperimentIds ids;
  ids.add_always(7);
  ids.add_always(8);
  // The tag 18 of field 3 precedes each value. A packed field would give 1a020708 instead, which
  // is why the packed setting matters to these bytes.
  EXPECT_EQ(Hex(ids.SerializeAsString()),
            "1807"
            "1808");

  // Packed and unpacked repeated fields side by side.
  LogEvent dims;
  dims.add_generic_dimensions(1);
  dims.add_generic_dimensions(2);
  // One tag, da01 for field 27, then the length 02 and both values.
  EXPECT_EQ(Hex(dims.SerializeAsString()), "da01020102");
}

TEST(UploadEncodingTest, LogRequestRoundTrip) {
  LogRequest request;
  *request.mutable_client_info() =
      RecorderContext(LogSourceEnum::CORVANE_RECORDER).client_info();
  request.set_log_source(LogSourceEnum::CORVANE_RECORDER);
  *request.add_log_event() = ExampleEvent();
  request.set_request_time_ms(301);
  request.set_quibbet_cookie("");
  const std::string bytes = request.SerializeAsString();
  // Fields come out in order of their numbers. 0a05 wraps the client info, 10ee0b is the log
  // source and 1a17 opens an event of 0x17 = 23 bytes, made up of 3 + 5 + 3 + 12. 20ad02 is the
  // request time, 0x2d + 2 * 128 = 301, and 3a00 is the cookie, set but empty.
  EXPECT_EQ(Hex(bytes),
            "0a05081ab20100"
            "10ee0b"
            "1a17"
            "08ac023203aabbcca00105a001ffffffffffffffffff01"
            "20ad02"
            "3a00");
  // The parts add up as 7 + 3 + 25 + 3 + 2, where 25 is the event with its tag and length.
  EXPECT_EQ(bytes.size(), 40u);

  LogRequest parsed;
  ASSERT_TRUE(parsed.ParseFromString(bytes));
  ASSERT_EQ(parsed.log_event_size(), 1);
  EXPECT_TRUE(parsed.log_event(0).has_batch_payload());
  EXPECT_EQ(parsed.log_event(0).batch_payload(), Bytes("aabbcc"));
  EXPECT_THAT(parsed.log_event(0).test_code(), ::testing::ElementsAre(5, -1));
  // The offset was not set and so was not sent; the reader fills in 180000 from its own schema.
  EXPECT_EQ(parsed.log_event(0).timezone_offset_seconds(), 180000);
  EXPECT_EQ(parsed.log_source(), LogSourceEnum::CORVANE_RECORDER);
  EXPECT_TRUE(parsed.client_info().has_corvane_client_info());
  // The empty cookie survives the round trip as present, because its 3a00 was written.
  EXPECT_TRUE(parsed.has_quibbet_cookie());
  EXPECT_EQ(parsed.request_time_ms(), 301);
  EXPECT_EQ(parsed.SerializeAsString(), bytes);

  // Events keep their order and each is its own field 3.
  LogRequest many;
  for (int i = 0; i < 3; ++i) many.add_log_event()->set_event_time_ms(i + 1);
  // No count or outer wrapper surrounds the events, so each one adds just its tag, its length and
  // its own bytes.
  EXPECT_EQ(Hex(many.SerializeAsString()),
            "1a020801"
            "1a020802"
            "1a020803");
}

TEST(UploadEncodingTest, LogResponseParsing) {
  LogResponse response;
  EXPECT_EQ(response.next_upload_delay_millis(), -1);
  // 08ffffffffffffffffff01 is a delay explicitly set to -1 and reads the same as 1200, which
  // leaves the delay unset. `delay` is a placeholder in the rows that do not parse.
  const struct {
    const char* hex;
    bool parses;
    int64_t delay;
  } cases[] = {
      {"0805", true, 5},  {"08ffffffffffffffffff01", true, -1},
      {"1200", true, -1}, {"4f4b", false, 0},
      {"08", false, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.hex);
    LogResponse r;
    ASSERT_EQ(r.ParseFromString(Bytes(c.hex)), c.parses);
    // A failed parse may leave the message partly filled, so its delay is not compared.
    if (c.parses) {
      EXPECT_EQ(r.next_upload_delay_millis(), c.delay);
    }
  }

  // A log source this schema does not declare, inside a tier configuration:
  // the parse succeeds and the value stays among the unknown fields.
  const std::string body = Bytes(
      "1a04"
      "0a02"
      "182a");
  // 1a04 opens the tier override and 0a02 one configuration inside it, whose field 3 holds 2a, or
  // 42. The declared sources are -1, 1518, 1649 and 2003, so 42 matches none of them.
  ASSERT_TRUE(response.ParseFromString(body));
  ASSERT_EQ(response.qos_tier().qos_tier_configuration_size(), 1);
  const QosTierConfiguration& config =
      response.qos_tier().qos_tier_configuration(0);
  // Seen through these two accessors, an undeclared source looks the same as an absent one.
  EXPECT_FALSE(config.has_log_source());
  EXPECT_EQ(config.log_source(), LogSourceEnum::UNKNOWN);
  EXPECT_EQ(response.next_upload_delay_millis(), -1);
  // The bytes come back in their original order here, because the unknown value is the
  // configuration's only content.
  EXPECT_EQ(response.SerializeAsString(), body);
}

TEST(UploadEncodingTest, OpenEnumsKeepUnknownValues) {
  AggregationMetadata metadata;
  // Sets field 1 to 7, while LoggerId declares only 0. The open proto3 enum stores the number in
  // the field and reports it as present, unlike the closed enums tested above.
  ASSERT_TRUE(metadata.ParseFromString(Bytes("0807")));
  EXPECT_TRUE(metadata.has_logger_id());
  // No enumerator is named for 7, so the comparison is made on the plain number.
  EXPECT_EQ(static_cast<int>(metadata.logger_id()), 7);

  namespace sos = vantor::internal::identity::signedoutstate::v1;
  sos::MobileSignedOutConsent consent;
  ASSERT_TRUE(consent.ParseFromString(Bytes("0809")));
  EXPECT_EQ(static_cast<int>(consent.consent_choice()), 9);
  // proto3 scalars without presence are not written at zero; optional ones
  // are.
  sos::SignedOutState state;
  // Without presence, setting the token to its default cannot be told from not setting it, so
  // nothing is written.
  state.set_quibbet_token("");
  EXPECT_EQ(state.SerializeAsString(), "");
  sos::DebugOverrides overrides;
  overrides.set_debug_region(sos::DebugOverrides::DEBUG_REGION_UNSPECIFIED);
  // Field 1 tracks presence, so its zero is sent as tag 08 and value 00, and a reader can tell it
  // from an absent region.
  EXPECT_EQ(Hex(overrides.SerializeAsString()), "0800");
}

}  // namespace
}  // namespace orrery_ravelin
