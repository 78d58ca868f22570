// Checks the generated record schema against the catalogue it was written
// from: totals, declaration order, options, reserved numbers and a table of
// spot values for every group of messages. The schema is wire and text
// identity for uploaded batches, so a renamed field or a renumbered value is
// a data-breaking change that only a test like this one catches.

#include <algorithm>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "google/protobuf/descriptor.h"
#include "google/protobuf/descriptor.pb.h"
#include "gtest/gtest.h"
#include "metricsrecorder/statistics.pb.h"
#include "proto/corvane_record_options.pb.h"
#include "proto/corvane_records.pb.h"
#include "proto/event_codes.pb.h"
#include "sumora/aggregation/proto/aggregator.pb.h"

namespace {

using google::protobuf::Descriptor;
using google::protobuf::DescriptorPool;
using google::protobuf::EnumDescriptor;
using google::protobuf::EnumValueDescriptor;
using google::protobuf::FieldDescriptor;
using google::protobuf::FileDescriptor;

// Message and Enum put this before the relative names in the tables, so a row can say
// "HwDetails.Gpu". The type columns do not pass through these helpers and spell the package out.
constexpr char kPackage[] = "orrery_corvane";

// Starts from a generated class instead of asking the pool for a path. Naming the class links the
// generated schema code into the test, and the later check of the file's name then tests something
// the lookup did not take for granted. The descriptor lives as long as the process, so callers
// keep plain pointers to it.
const FileDescriptor* RecordsFile() {
  return orrery_corvane::CorvaneRecordBatch::descriptor()->file();
}

// An enum has no class to ask, so its descriptor comes from the function that the protobuf
// compiler generates beside it. EventCodes()->file() leads from here to the file of the catalogue.
const EnumDescriptor* EventCodes() {
  return corvane::logging::CorvaneEventCode_descriptor();
}

// Visits a message and then, depth first, the messages nested in it, so a parent is seen before
// its children. The entry type that a map field brings along is a nested message too: for
// HaxmVcpuMetricsDetails the callback also gets ExitsByReasonEntry with its two fields, and the
// totals include them.
void ForEachMessage(const Descriptor* d,
                    const std::function<void(const Descriptor*)>& f) {
  f(d);
  for (int i = 0; i < d->nested_type_count(); ++i) {
    ForEachMessage(d->nested_type(i), f);
  }
}

// Starts the recursive overload at each top-level message, which reaches every message of the file
// once. Enums at file level belong to no message, so tests that need them loop over the file's
// enums besides this walk.
void ForEachMessage(const FileDescriptor* file,
                    const std::function<void(const Descriptor*)>& f) {
  for (int i = 0; i < file->message_type_count(); ++i) {
    ForEachMessage(file->message_type(i), f);
  }
}

// Finds a message by its name below the package. A nested one is written with dots:
// "HwDetails.Gpu" becomes orrery_corvane.HwDetails.Gpu. An unknown name gives null, which is why
// the loops over the field and order tables assert on the result before using it.
const Descriptor* Message(const std::string& name) {
  return DescriptorPool::generated_pool()->FindMessageTypeByName(
      std::string(kPackage) + "." + name);
}

// Works like Message, for enums. The dots matter where a simple name exists at two levels:
// "HypervisorType" is the enum of the file and "HypervisorInvariants.HypervisorType" the one
// inside a message, and the two number their values differently.
const EnumDescriptor* Enum(const std::string& name) {
  return DescriptorPool::generated_pool()->FindEnumTypeByName(
      std::string(kPackage) + "." + name);
}

// Tells whether a number lies in a reserved range of a message. These ranges are half open:
// reserving 10 is held as start 10 and end 11, so 10 matches and 11 does not. A number that is
// merely unused gives false.
bool IsReservedNumber(const Descriptor* d, int number) {
  for (int i = 0; i < d->reserved_range_count(); ++i) {
    const auto* r = d->reserved_range(i);
    if (number >= r->start && number < r->end) return true;
  }
  return false;
}

// Enums need a comparison of their own, since their descriptors store ranges with the last number
// included: reserving 30188 gives start 30188 and end 30188. The test used for messages, number <
// end, would match nothing in such a range.
bool IsReservedNumber(const EnumDescriptor* e, int number) {
  for (int i = 0; i < e->reserved_range_count(); ++i) {
    const auto* r = e->reserved_range(i);
    if (number >= r->start && number <= r->end) return true;  // inclusive end
  }
  return false;
}

// The type of a field as the schema writes it: a scalar keyword, or the full
// name of the message or enum type.
std::string TypeName(const FieldDescriptor* f) {
  // message_type() is null unless the field holds a message, and enum_type() is null unless it
  // holds an enum, so at most one of these two returns is taken. They come before type_name(),
  // which would say just "message" or "enum" for such a field. A map field gives the full name of
  // its entry message.
  if (f->message_type() != nullptr) return f->message_type()->full_name();
  if (f->enum_type() != nullptr) return f->enum_type()->full_name();
  return f->type_name();
}

// ------------------------------------------------------------------ totals

TEST(RecordSchemaFiles, NamesPackagesImportsAndOptions) {
  const FileDescriptor* records = RecordsFile();
  EXPECT_EQ(records->name(), "proto/corvane_records.proto");
  // The package is the first part of each full type name. Changing it would rename all messages
  // and enums at once, and Message and Enum would find nothing under kPackage.
  EXPECT_EQ(records->package(), "orrery_corvane");
  // Later checks lean on proto2 rules: singular scalars have presence, a field can declare a
  // default, repeated numbers are packed only on request, and an enum need not begin with zero,
  // which is why that is tested separately.
  EXPECT_EQ(records->syntax(), FileDescriptor::SYNTAX_PROTO2);
  std::set<std::string> imports;
  for (int i = 0; i < records->dependency_count(); ++i) {
    imports.insert(records->dependency(i)->name());
  }
  // Collected into a set, so the order of the import lines is free, while a missing or an
  // additional import fails.
  EXPECT_EQ(imports, (std::set<std::string>{
                         "proto/corvane_record_options.proto",
                         "sumora/aggregation/proto/aggregator.proto"}));
  // These options name the packages and classes generated for Java and C#. They leave the wire
  // bytes alone, but a change breaks the source of programs that use the generated code.
  EXPECT_EQ(records->options().java_package(), "com.vantor.common.logging");
  EXPECT_EQ(records->options().java_outer_classname(), "CorvaneRecordsProto");
  EXPECT_EQ(records->options().csharp_namespace(),
            "Vantor.Orrery.Games.Metrics");

  const FileDescriptor* codes = EventCodes()->file();
  EXPECT_EQ(codes->name(), "proto/event_codes.proto");
  EXPECT_EQ(codes->package(), "corvane.logging");
  EXPECT_EQ(codes->syntax(), FileDescriptor::SYNTAX_PROTO2);
  // Asserts rather than expects, because dependency(0) on the next line is valid only if there is
  // a first import.
  ASSERT_EQ(codes->dependency_count(), 1);
  EXPECT_EQ(codes->dependency(0)->name(), "google/protobuf/descriptor.proto");
  // The file is to hold a single enum and the four extensions that annotate its values, and no
  // message. The extensions are the reason for the import of descriptor.proto: they extend
  // google.protobuf.EnumValueOptions.
  EXPECT_EQ(codes->message_type_count(), 0);
  EXPECT_EQ(codes->enum_type_count(), 1);
  EXPECT_EQ(codes->extension_count(), 4);
  EXPECT_EQ(codes->options().java_package(),
            "com.vantor.orrery.games.corvane.logging");
  EXPECT_EQ(codes->options().java_outer_classname(), "EventCodesProto");
  EXPECT_TRUE(codes->options().java_multiple_files());
  EXPECT_EQ(codes->options().csharp_namespace(), "Vantor.Orrery.Games.Metrics");

  // The message behind the record field option has a file of its own, which the records file
  // imports. It is reached through its generated class, as RecordsFile does for the records.
  const FileDescriptor* options =
      orrery_corvane::CorvaneRecordFieldOptions::descriptor()->file();
  EXPECT_EQ(options->name(), "proto/corvane_record_options.proto");
  EXPECT_EQ(options->package(), "orrery_corvane");
  EXPECT_EQ(options->options().java_outer_classname(), "CorvaneRecordOptions");
  EXPECT_TRUE(options->options().java_multiple_files());
}

// Compares exact totals, so an addition or a removal shows here even where no spot table names it,
// unless another change balances it. The numbers tell that something changed, not what. A
// deliberate schema change has to update each total it touches: a new top-level enum alters the
// count of enums and of values, and the ordered list in another test too.
TEST(RecordSchemaFiles, RecordsFileTotals) {
  const FileDescriptor* file = RecordsFile();
  int messages = 0, fields = 0, nested_enums = 0;
  ForEachMessage(file, [&](const Descriptor* d) {
    ++messages;
    fields += d->field_count();
    nested_enums += d->enum_type_count();
    // No message opens a range for extensions or declares an extension in its scope, so the fields
    // counted by this walk are the whole content of each message.
    EXPECT_EQ(d->extension_range_count(), 0) << d->full_name();
    EXPECT_EQ(d->extension_count(), 0) << d->full_name();
  });
  EXPECT_EQ(messages, 146);
  // The file's own count covers only the enums outside messages; the 29 nested ones come from the
  // walk. Together the schema has 69 enums.
  EXPECT_EQ(file->enum_type_count(), 40);
  EXPECT_EQ(nested_enums, 29);
  EXPECT_EQ(fields, 601);

  // Values of the top-level and of the nested enums.
  int top_values = 0, nested_values = 0;
  // Values are added up apart from the enums, since a value added to an existing enum changes
  // neither the 40 nor the 29. The two sums below make 480 values over both levels.
  for (int i = 0; i < file->enum_type_count(); ++i) {
    top_values += file->enum_type(i)->value_count();
  }
  ForEachMessage(file, [&](const Descriptor* d) {
    for (int i = 0; i < d->enum_type_count(); ++i) {
      nested_values += d->enum_type(i)->value_count();
    }
  });
  EXPECT_EQ(top_values, 308);
  EXPECT_EQ(nested_values, 172);
  // Extensions at file level are not seen by the walk over messages, so the file itself is asked.
  EXPECT_EQ(file->extension_count(), 0);
}

// What is unusual in the file is listed here exactly; every other field is a
// plain optional or repeated field without default, packing or deprecation.
TEST(RecordSchemaFiles, SpecialFieldsAreExactlyTheDeclaredOnes) {
  // Each set gathers full names during one walk and is then compared with a literal set. A listed
  // field that lost its trait and an unlisted one that gained it fail alike, and the failure
  // prints both sets. Since sets sort their content, the expected names need not follow
  // declaration order.
  std::set<std::string> defaults, packed, maps, deprecated, required, oneofs;
  ForEachMessage(RecordsFile(), [&](const Descriptor* d) {
    for (int i = 0; i < d->oneof_decl_count(); ++i) {
      oneofs.insert(d->oneof_decl(i)->full_name());
    }
    for (int i = 0; i < d->field_count(); ++i) {
      const FieldDescriptor* f = d->field(i);
      // True only for a default written in the schema. A singular field without one still reads as
      // 0, as an empty string or as the first enum value when it is unset, and that does not count
      // here.
      if (f->has_default_value()) defaults.insert(f->full_name());
      // In proto2 a repeated number is written with one tag per element unless the field asks for
      // packing, which puts all elements behind one tag and a length. Changing the option alters
      // the bytes written for the same data.
      if (f->is_packed()) packed.insert(f->full_name());
      if (f->is_map()) maps.insert(f->full_name());
      if (f->options().deprecated()) deprecated.insert(f->full_name());
      if (f->is_required()) required.insert(f->full_name());
    }
  });
  EXPECT_EQ(
      defaults,
      (std::set<std::string>{"orrery_corvane.AppInstallDetails.app_type"}));
  EXPECT_EQ(
      packed,
      (std::set<std::string>{
          "orrery_corvane.VmSnapshotFailureDetails.snapshot_failure_reasons",
          "orrery_corvane.VmSnapshotFailureDetails.restore_failure_reasons"}));
  EXPECT_EQ(maps,
            (std::set<std::string>{
                "orrery_corvane.HaxmVcpuMetricsDetails.exits_by_reason"}));
  // The option marks these fields for users of the generated code; they keep their numbers and are
  // still read and written. They stay in the other counts as well, so the two deprecated fields of
  // RecordDetails are among its 86.
  EXPECT_EQ(
      deprecated,
      (std::set<std::string>{
          "orrery_corvane.RecordDetails.native_cpu_info_diff_details",
          "orrery_corvane.RecordDetails.native_disk_info_diff_details",
          "orrery_corvane.CorvaneInstallerDetails.InstallerExperimentInfo."
          "enable_dravin_client",
          "orrery_corvane.GameLaunchDetails.refresh_rate",
          "orrery_corvane.DeepLinkDetails.referrer"}));
  // Parsing fails for a message that lacks a required field, so adding one would shut out data
  // written before it existed.
  EXPECT_TRUE(required.empty());
  // In a proto2 file each oneof is written out in the schema. The one-field oneofs that proto3
  // makes behind optional fields do not occur here and need no filtering.
  EXPECT_EQ(oneofs,
            (std::set<std::string>{
                "orrery_corvane.ClientTimingInfo.timing_type",
                "orrery_corvane.HwDetails.Gpu.gpu_driver_currentness",
                "orrery_corvane.ZpmCommandDetails.command_specific_details",
                "orrery_corvane.ZpmErrorDetails.error_specific_details"}));

  const FieldDescriptor* app_type =
      Message("AppInstallDetails")->FindFieldByName("app_type");
  // Reading app_type while it is unset gives this value, so another default would change the
  // meaning of records that leave the field out.
  EXPECT_EQ(app_type->default_value_enum()->name(), "APP_TYPE_VERDIS");

  // The protobuf compiler derives the entry message from the map field: exits_by_reason in camel
  // case, plus Entry. On the wire a map is a repeated field of such entries, with the key as field
  // 1 and the value as field 2, so the types checked below fix its encoding.
  const Descriptor* entry =
      Message("HaxmVcpuMetricsDetails.ExitsByReasonEntry");
  ASSERT_NE(entry, nullptr);
  EXPECT_TRUE(entry->options().map_entry());
  EXPECT_EQ(entry->FindFieldByNumber(1)->name(), "key");
  EXPECT_EQ(entry->FindFieldByNumber(1)->type(), FieldDescriptor::TYPE_INT32);
  EXPECT_EQ(entry->FindFieldByNumber(2)->name(), "value");
  EXPECT_EQ(entry->FindFieldByNumber(2)->type(), FieldDescriptor::TYPE_INT64);
}

// A reserved number must not come back, since a new field on an old number would misread stored
// bytes. The test gathers the reservations of all messages, then looks at one enum that has some,
// and last at two gaps that are open.
TEST(RecordSchemaFiles, ReservedNumbersOfMessagesAndEnums) {
  std::map<std::string, std::vector<int>> reserved;
  ForEachMessage(RecordsFile(), [&](const Descriptor* d) {
    for (int i = 0; i < d->reserved_range_count(); ++i) {
      // Expands a half-open range to its numbers, so start 4 and end 5 yield just 4. An entry is
      // added to the map only inside this loop; a message without reservations gets no key, and
      // the expected map lists only the four that have some.
      for (int n = d->reserved_range(i)->start; n < d->reserved_range(i)->end;
           ++n) {
        reserved[d->full_name()].push_back(n);
      }
    }
    for (int i = 0; i < d->field_count(); ++i) {
      // This puts the helper's bounds to the test too: EmulatorExitDetails declares 9 and 11
      // around its reserved 10, and both must give false.
      EXPECT_FALSE(IsReservedNumber(d, d->field(i)->number()));
    }
  });
  EXPECT_EQ(reserved, (std::map<std::string, std::vector<int>>{
                          {"orrery_corvane.CorvaneRecordBatch", {4}},
                          {"orrery_corvane.EmulatorExitDetails", {10}},
                          {"orrery_corvane.SystemCompatibilityDetails", {8}},
                          {"orrery_corvane.VerdisNotificationDetails", {3}}}));

  const EnumDescriptor* launch = Enum("LaunchGameSource");
  ASSERT_EQ(launch->reserved_range_count(), 2);  // two ranges of one number
  EXPECT_TRUE(IsReservedNumber(launch, 2));
  EXPECT_TRUE(IsReservedNumber(launch, 3));
  // Reserving a number and leaving it out are separate facts. The range says that 2 may not be
  // used; the null result says that no value has it now.
  EXPECT_EQ(launch->FindValueByNumber(2), nullptr);
  EXPECT_EQ(launch->FindValueByNumber(3), nullptr);

  // Field 3 of the guest notification message is reserved, not declared.
  EXPECT_EQ(Message("VerdisNotificationDetails")->FindFieldByNumber(3),
            nullptr);
  // The reserved 3 lies just before the declared 4, so asking for both shows that the range holds
  // 3 and ends there.
  EXPECT_TRUE(IsReservedNumber(Message("VerdisNotificationDetails"), 3));
  EXPECT_FALSE(IsReservedNumber(Message("VerdisNotificationDetails"), 4));

  // Numbers that are free, not reserved: field 42 of the details container,
  // field 1 of the KESSOP eligibility message.
  for (const auto& [message, number] : std::vector<std::pair<const char*, int>>{
           {"RecordDetails", 42}, {"KessopEligibilityDetails", 1}}) {
    // A free number and a reserved one both give null here, so only the second check tells them
    // apart. KessopEligibilityDetails, for example, declares 2 to 5 and leaves 1 open.
    EXPECT_EQ(Message(message)->FindFieldByNumber(number), nullptr) << message;
    EXPECT_FALSE(IsReservedNumber(Message(message), number)) << message;
  }
}

// Puts the enums of the file, those nested in messages and the event codes into one list, 40 + 29
// + 1 = 70 by the totals above, and holds all of them to the same rules.
TEST(RecordSchemaFiles, EveryEnumDeclaresZeroFirstWithoutAliases) {
  std::vector<const EnumDescriptor*> all;
  for (int i = 0; i < RecordsFile()->enum_type_count(); ++i) {
    all.push_back(RecordsFile()->enum_type(i));
  }
  ForEachMessage(RecordsFile(), [&](const Descriptor* d) {
    for (int i = 0; i < d->enum_type_count(); ++i)
      all.push_back(d->enum_type(i));
  });
  all.push_back(EventCodes());
  for (const EnumDescriptor* e : all) {
    // value(0) on the next line needs at least one value, so an empty enum ends the test here.
    ASSERT_GT(e->value_count(), 0);
    // In proto2 an unset enum field without a declared default reads as the first value in
    // declaration order, whatever its number. Requiring zero in that place keeps this reading the
    // same when later values are added or moved.
    EXPECT_EQ(e->value(0)->number(), 0) << e->full_name();
    EXPECT_FALSE(e->options().allow_alias()) << e->full_name();
    std::set<int> numbers;
    for (int i = 0; i < e->value_count(); ++i)
      numbers.insert(e->value(i)->number());
    // Sets the distinct numbers against the values: numbers 0, 1, 1 would give two against three.
    // The allow_alias option checked above only permits duplicates; this shows that there are
    // none.
    EXPECT_EQ(numbers.size(), static_cast<size_t>(e->value_count()))
        << e->full_name();
  }
}

// Fixes the order of the file's enums by name. The order is not part of the wire format, but
// descriptors keep it, and code that takes an enum by its index depends on it. A new top-level
// enum has to be entered here at the place it has in the schema.
TEST(RecordSchemaFiles, TopLevelEnumsInDeclarationOrder) {
  const std::vector<std::string> expected = {
      "ReleaseChannel",
      "GraphicsDriverCurrentness",
      "GuestFilesystemType",
      "DiskInterfaceType",
      "DiskMediaType",
      "GraphicsApiType",
      "AcquisitionSource",
      "VerdisAbi",
      "GamePlatform",
      "LarrowGameInstallationFlow",
      "MachineTier",
      "HypervisorRiskLevel",
      "HypervisorRiskReason",
      "CompatibilityMinRequirement",
      "EmulatorExitMethod",
      "EmulatorProcessType",
      "InternetConnectivityState",
      "TextureFormat",
      "TextureSizeBucket",
      "TextureBlockSizeBucket",
      "ToastNotificationCategory",
      "CorvaneInstallerFolderType",
      "CorvaneInstallerWindowClosedStage",
      "WindowMode",
      "LaunchGameSource",
      "OnboardingMethod",
      "HypervisorType",
      "BiosV12nStatus",
      "QhaxmIncompatibilityReason",
      "ShortcutEventResult",
      "ShortcutLocation",
      "HaxmExitReason",
      "ServiceExitReason",
      "ProblematicPackageDialogOutcome",
      "SystemComponentType",
      "ZpmCommandType",
      "ZpmDownloadMode",
      "DiskArtifactType",
      "ReasonForFullDownloadAttempt",
      "StartupPathFlagState"};
  // Checked before the loop, which runs to the descriptor's count and uses the same index for
  // expected. With one enum more in the schema, expected[i] would run past its end.
  ASSERT_EQ(RecordsFile()->enum_type_count(),
            static_cast<int>(expected.size()));
  for (int i = 0; i < RecordsFile()->enum_type_count(); ++i) {
    EXPECT_EQ(RecordsFile()->enum_type(i)->name(), expected[i]) << i;
  }
  const EnumDescriptor* channel = Enum("ReleaseChannel");
  // The channel numbers run from 0 to 28 without a gap. The comparison works both ways: 5 to 8
  // must be deprecated and the other 25 must not. The lookup is asserted because its result is
  // used right after.
  for (int n = 0; n <= 28; ++n) {
    ASSERT_NE(channel->FindValueByNumber(n), nullptr) << n;
    EXPECT_EQ(channel->FindValueByNumber(n)->options().deprecated(),
              n >= 5 && n <= 8)
        << n;
  }
  // Declared out of number order: 4 before 3.
  const EnumDescriptor* action = Enum("RecoveryDialogDetails.DialogUserAction");
  // value(i) takes a position in the declaration, not a number. Here the two part: position 3
  // holds number 4 and position 4 holds number 3, so putting the values into number order in the
  // schema would fail.
  EXPECT_EQ(action->value(3)->name(),
            "DIALOG_USER_ACTION_CHOSE_GAMES_TO_REINSTALL");
  EXPECT_EQ(action->value(3)->number(), 4);
  EXPECT_EQ(action->value(4)->name(), "DIALOG_USER_ACTION_DECLINED");
  EXPECT_EQ(action->value(4)->number(), 3);
}

// ------------------------------------------------------------- event codes

TEST(EventCodes, CatalogueTotalsAndBlocks) {
  // Codes are laid out in blocks of 10000, with one name prefix to a block. The test checks how
  // many codes each block has, the marker at its start and the prefix of the names in it.
  const EnumDescriptor* codes = EventCodes();
  EXPECT_EQ(codes->full_name(), "corvane.logging.CorvaneEventCode");
  ASSERT_EQ(codes->value_count(), 684);
  std::map<int, int> per_block;
  for (int i = 0; i < codes->value_count(); ++i) {
    const int n = codes->value(i)->number();
    // A negative number would be cut towards zero by the division below and counted in block 0, so
    // it is stopped here. Together with the upper bound this keeps the block between 0 and 9.
    ASSERT_GE(n, 0);
    ASSERT_LT(n, 100000);
    // Integer division picks the block: 30261 counts for block 3, and 8 for block 0. A block seen
    // for the first time starts at 0.
    ++per_block[n / 10000];
  }
  // The nine counts add up to the 684 values asserted above. Comparing whole maps also rejects a
  // block that is not listed, such as 9, and one that has lost all its codes.
  EXPECT_EQ(per_block, (std::map<int, int>{{0, 9},
                                           {1, 62},
                                           {2, 16},
                                           {3, 463},
                                           {4, 27},
                                           {5, 9},
                                           {6, 46},
                                           {7, 8},
                                           {8, 44}}));

  // Indexed by block number. Entry 0 only keeps the index aligned and is never read, because the
  // loop over the markers starts at block 1.
  const std::vector<std::string> markers = {"",
                                            "EMULATOR_RESERVED",
                                            "HXN_RESERVED",
                                            "HXS_RESERVED",
                                            "GUEST_RESERVED",
                                            "HYPERVISOR_RESERVED",
                                            "TS_RESERVED",
                                            "DEVELOPER_EDITION_RESERVED",
                                            "INSTALLER_RESERVED"};
  // Also indexed by block, and here entry 0 is in use: it serves the codes from 1 up to the first
  // marker at 10000.
  const std::vector<std::string> prefixes = {
      "RECORDER_", "EMULATOR_",   "HXN_", "HXS_",
      "GUEST_",    "HYPERVISOR_", "TS_",  "DEVELOPER_EDITION_",
      "INSTALLER_"};
  for (int block = 1; block <= 8; ++block) {
    // block * 10000 is the first number of a block, so block 3 looks up 30000 and expects
    // HXS_RESERVED there.
    const EnumValueDescriptor* v = codes->FindValueByNumber(block * 10000);
    ASSERT_NE(v, nullptr) << block;
    EXPECT_EQ(v->name(), markers[block]);
  }
  for (int i = 0; i < codes->value_count(); ++i) {
    const EnumValueDescriptor* v = codes->value(i);
    // Zero falls into block 0 but its name does not begin with RECORDER_, so it is left out here
    // and checked by itself after the loop.
    if (v->number() == 0) continue;
    // rfind with position 0 can match only at the very start, so a result of 0 means that the name
    // begins with the prefix; without a match it gives npos. The markers pass as well, since
    // EMULATOR_RESERVED begins with EMULATOR_.
    EXPECT_EQ(v->name().rfind(prefixes[v->number() / 10000], 0), 0u)
        << v->name();
  }
  EXPECT_EQ(codes->value(0)->name(), "UNKNOWN_EVENT_CODE");
  EXPECT_EQ(codes->value(0)->number(), 0);
}

// Numbers without a value come in two kinds: reserved ones, which the schema refuses to a new
// code, and free ones, which a new code could take. The test holds the exact set of the first kind
// and a selection of the second.
TEST(EventCodes, ReservedAndFreeNumbers) {
  const EnumDescriptor* codes = EventCodes();
  const std::set<int> reserved = {30188, 30189, 30194, 30346, 30417,
                                  30418, 30419, 50001, 50002, 50003};
  std::set<int> declared;
  for (int i = 0; i < codes->reserved_range_count(); ++i) {
    const auto* r = codes->reserved_range(i);
    // Enum ranges include their end, so a lone number has equal start and end. The line below
    // relies on this, as it records only the start: a single range from 50001 to 50003 would add
    // just 50001 to the set.
    EXPECT_EQ(r->start, r->end) << "single numbers only";
    declared.insert(r->start);
  }
  EXPECT_EQ(declared, reserved);
  for (int n : reserved) EXPECT_EQ(codes->FindValueByNumber(n), nullptr) << n;

  std::vector<int> free = {30310, 30405};
  // This gap holds 971 numbers. It lies between 60029 and 61001, two codes that the spot table
  // expects to exist, so the loop covers the gap from edge to edge. With the two single numbers,
  // 973 are checked.
  for (int n = 60030; n <= 61000; ++n) free.push_back(n);
  for (int n : free) {
    EXPECT_EQ(codes->FindValueByNumber(n), nullptr) << n;
    // The null result above would fit a reserved number too; this call is what sets the free
    // numbers apart from the reserved ones.
    EXPECT_FALSE(IsReservedNumber(codes, n)) << n;
  }
}

// Describes the order as ascending with a few numbers moved, which saves listing all 684. The
// numbers are taken from the descriptor itself, so the test says nothing about which codes exist;
// the totals and the spot values cover that.
TEST(EventCodes, DeclarationOrderIsAscendingWithTwoMovedGroups) {
  const EnumDescriptor* codes = EventCodes();
  std::vector<int> expected;
  for (int i = 0; i < codes->value_count(); ++i)
    expected.push_back(codes->value(i)->number());
  std::sort(expected.begin(), expected.end());
  // Takes the moved numbers out first and only then looks for the insertion point, because erase
  // invalidates iterators found earlier. The number in after must not be one of the moved ones,
  // and every number given must be in the list, since the result of find is used as it is.
  auto move_after = [&](const std::vector<int>& moved, int after) {
    for (int n : moved)
      expected.erase(std::find(expected.begin(), expected.end(), n));
    auto at = std::find(expected.begin(), expected.end(), after) + 1;
    expected.insert(at, moved.begin(), moved.end());
  };
  // Afterwards 30357, 30358 and 30359 stand right behind 30019, in this order. The next call puts
  // 30053 behind 30024. Neither call moves a number that the other one uses, so they could run in
  // either order.
  move_after({30357, 30358, 30359}, 30019);
  move_after({30053}, 30024);
  for (int i = 0; i < codes->value_count(); ++i) {
    // Stops at the first mismatch. One code out of place shifts others behind it, and the position
    // printed here is where the order first departs from the expected one.
    ASSERT_EQ(codes->value(i)->number(), expected[i]) << "position " << i;
  }
}

TEST(EventCodes, OptionExtensionsAndTheirUse) {
  struct Extension {
    const char* name;
    int number;
    FieldDescriptor::Type type;
  };
  // Looks up each option by its full name. The number is what serialized descriptors carry for an
  // option, so under another number existing readers would see only an unknown field in its place.
  for (const Extension& e : std::vector<Extension>{
           {"description", 320991228, FieldDescriptor::TYPE_STRING},
           {"histogram", 356980671, FieldDescriptor::TYPE_BOOL},
           {"metric", 356983357, FieldDescriptor::TYPE_BOOL},
           {"summarized", 435656701, FieldDescriptor::TYPE_BOOL}}) {
    const FieldDescriptor* field =
        DescriptorPool::generated_pool()->FindExtensionByName(
            std::string("corvane.logging.") + e.name);
    ASSERT_NE(field, nullptr) << e.name;
    EXPECT_EQ(field->number(), e.number);
    EXPECT_EQ(field->type(), e.type);
    EXPECT_FALSE(field->is_repeated());
    // For an extension, containing_type() is the message being extended and not the scope it is
    // declared in. It shows that these options belong on enum values.
    EXPECT_EQ(field->containing_type()->full_name(),
              "google.protobuf.EnumValueOptions");
  }

  const EnumDescriptor* codes = EventCodes();
  int described = 0, histogram = 0, metric = 0, summarized = 0;
  for (int i = 0; i < codes->value_count(); ++i) {
    const EnumValueDescriptor* v = codes->value(i);
    const auto& o = v->options();
    // Markers are code 0 and the names that end in RESERVED. The length is tested first, so that
    // size() - 8 cannot wrap around for a short name. A name that is RESERVED and nothing more
    // would not count as a marker.
    const bool marker =
        v->number() == 0 ||
        (v->name().size() > 8 &&
         v->name().compare(v->name().size() - 8, 8, "RESERVED") == 0);
    // Works in both directions: a marker must have no description, and any other code must have
    // one. Nine markers, code 0 and the eight block starts, taken from 684 values leave the 675
    // counted below.
    EXPECT_EQ(o.HasExtension(corvane::logging::description), !marker)
        << v->name();
    if (o.HasExtension(corvane::logging::description)) {
      // An option can be present and still hold no text, so the text is looked at too.
      EXPECT_FALSE(o.GetExtension(corvane::logging::description).empty())
          << v->name();
      ++described;
    }
    int flags = 0;
    // One loop can serve the three flags because they are all singular bool options of the same
    // message, so their generated identifiers have the same C++ type. The string option
    // description could not join the list.
    for (const auto* ext :
         {&corvane::logging::histogram, &corvane::logging::metric,
          &corvane::logging::summarized}) {
      if (o.HasExtension(*ext)) {
        // Presence is what counts as the flag here and in the spot test. An option written as
        // false would still be present, so it must be true wherever it occurs, and a code without
        // the flag has to leave it out.
        EXPECT_TRUE(o.GetExtension(*ext))
            << v->name() << ": no flag is set false";
        ++flags;
      }
    }
    // The flags exclude each other: a code has one of them or none.
    EXPECT_LE(flags, 1) << v->name();
    // The bool adds 0 or 1. Since no code has two flags, the expected totals mean 7 + 105 + 14 =
    // 126 flagged codes.
    histogram += o.HasExtension(corvane::logging::histogram);
    metric += o.HasExtension(corvane::logging::metric);
    summarized += o.HasExtension(corvane::logging::summarized);
  }
  EXPECT_EQ(described, 675);
  EXPECT_EQ(histogram, 7);
  EXPECT_EQ(metric, 105);
  EXPECT_EQ(summarized, 14);
}

// Compares whole description texts, which the test before only checks for being there. Codes 1 to
// 8 and code 0 make up the nine values of block 0. Adjacent string literals join into one, so the
// line breaks in the table mean nothing, but the space at the end of a piece is part of the text.
TEST(EventCodes, RecorderCodesCarryTheirDescriptions) {
  const std::map<int, std::pair<std::string, std::string>> expected = {
      {1,
       {"RECORDER_INSTANCE_CREATED",
        "The CorvaneRecorder instance was created. Logged from the "
        "CorvaneRecorder's "
        "constructor."}},
      {2,
       {"RECORDER_SHUTDOWN",
        "The CorvaneRecorder was shut down. Logged from the Shutdown() "
        "method."}},
      {3,
       {"RECORDER_RATE_LIMIT_EXCEEDED",
        "The CorvaneRecorder exceeded the limit for the number of events added "
        "to a batch "
        "with a given event code. Logged with a descriptor representing the "
        "exceeding event "
        "code and an event count."}},
      {4,
       {"RECORDER_UNFINISHED_DURATION_EVENT",
        "The CorvaneRecorder was shut down with unfinished duration events. "
        "Logged during "
        "shutdown with a descriptor representing the unfinished duration event "
        "codes and an "
        "event count."}},
      {5,
       {"RECORDER_EVENTS_REMAINING_ON_SHUTDOWN",
        "The CorvaneRecorder was shut down with events remaining in the queue. "
        "These events "
        "should be force-flushed on a successful shutdown. Logged during "
        "shutdown with a "
        "count of how many events were remaining."}},
      {6,
       {"RECORDER_ACCESS_BEFORE_INITIALIZATION",
        "The CorvaneRecorder DLL was access before delegate DLL before "
        "initialization, e.g. "
        "an event was logged before initialization. As a consequence, a log "
        "source value "
        "from the registry was used as a fallback to initialize the "
        "CorvaneRecorder, so that "
        "the DLL call can still succeed."}},
      {7,
       {"RECORDER_INITIALIZED_TWICE",
        "The CorvaneRecorder attempted to be initialized within the delegate "
        "DLL after it was "
        "already initialized. This is likely because the init method was "
        "called multiple "
        "times, or because the recorder was accessed before initialization and "
        "the fallback "
        "initialization was triggered. Logged as a high-frequency event, to "
        "ensure it's not "
        "being called too frequently."}},
      {8,
       {"RECORDER_EXPORT_FAILED_AND_RETRIED_WITH_EMPTY_ACCESS_TOKEN",
        "The CorvaneRecorder attempted to export metrics to Loftmark, but the "
        "export failed "
        "with an unauthenticated error. The export was retried with an empty "
        "access token."}},
  };
  // Goes from the number to the name, because the number is what a record stores in event_code. A
  // renumbered code therefore shows up as a missing value or as a wrong name.
  for (const auto& [number, name_and_text] : expected) {
    const EnumValueDescriptor* v = EventCodes()->FindValueByNumber(number);
    ASSERT_NE(v, nullptr) << number;
    EXPECT_EQ(v->name(), name_and_text.first);
    EXPECT_EQ(v->options().GetExtension(corvane::logging::description),
              name_and_text.second);
  }
  // These use the generated C++ constants instead of the descriptor, so the compiler checks the
  // names as well: if one is renamed, the test no longer builds.
  EXPECT_EQ(corvane::logging::RECORDER_INSTANCE_CREATED, 1);
  EXPECT_EQ(corvane::logging::
                RECORDER_EXPORT_FAILED_AND_RETRIED_WITH_EMPTY_ACCESS_TOKEN,
            8);
}

// The totals of flagged codes would stay right if a flag moved from one code to another. These
// rows tie names and flags to single codes, with at least one row for every block from 0 to 8.
TEST(EventCodes, SpotValuesAndFlags) {
  struct Spot {
    int number;
    const char* name;
    const char* flag;  // "histogram", "metric", "summarized" or "" for none
  };
  const std::vector<Spot> spots = {
      {0, "UNKNOWN_EVENT_CODE", ""},
      {10001, "EMULATOR_MAIN_PROCESS_CPU_USAGE", "histogram"},
      {10007, "EMULATOR_INTERRUPTS", ""},
      {10008, "EMULATOR_FRAME_TIME", "histogram"},
      {10013, "EMULATOR_PROCESS_IO_READ", "summarized"},
      {10051, "EMULATOR_FLEX_MEM_SYNCHRONIZE_SUCCESS_METRICS", "metric"},
      {10061, "EMULATOR_VCRUNTIME_DLL_COMPATIBLE", ""},
      {20001, "HXN_RUNNING_TIME", "metric"},
      {20015, "HXN_LARROW_INSTALLER_BROUGHT_TO_FOREGROUND_FAILURE", ""},
      {30005, "HXS_LAUNCH_GAME_SUCCEEDED", ""},
      {30053, "HXS_INSTALL_GAME_DROPPED", ""},
      {30187, "HXS_AUDIO_EXTERNAL_VOLUME_CHANGE", ""},
      {30190, "HXS_PARTNER_TRACKING_EVENT_INSTALLED", ""},
      {30261, "HXS__DATA_WIPE_REPAIR_REINSTALL_GAMES_CLICKED", ""},
      {30361, "HXS_CONSOLIDATED_CPU_USAGE", "summarized"},
      {30399, "HXS_ENCRYPTION_KEY_REMOTE_BACKUP_FAILURE", ""},
      {30404, "HXS_LAUNCH_PC_GAME_ALREADY_RUNNING", ""},
      {30421, "HXS_PROCESS_MEM_UTILIZATION", "summarized"},
      {30456, "HXS_BACKGROUND_TRACE_UPLOAD_SUCCEEDED", "metric"},
      {30471, "HXS_FOREGROUND_LAUNCH_ATTEMPT", ""},
      {40015, "GUEST_TEXTURE_DECOMPRESSION_PIXELS_PER_SECOND", ""},
      {40026, "GUEST_DATA_MOUNT_FAILURE", ""},
      {50004, "HYPERVISOR_USER_ACCEPTED_RESTART", ""},
      {50011, "HYPERVISOR_WHPX_ERROR", ""},
      {60001, "TS_PASSIVE_CHALLENGE_EXECUTION_LATENCY_HXS_ZONE", "metric"},
      {60019, "TS_ACTIVE_VERDIIS_ZONE_EXECUTION_IPC_LATENCY", "metric"},
      {60021, "TS_PASSIVE_VERDIS_ZONE_EXECUTION_IPC_LATENCY", "metric"},
      {60029, "TS_ASYNC_CHALLENGE_EXECUTION_LATENCY_HXS_ZONE", "metric"},
      {61001, "TS_GET_VERDIS_DEVICE_ID_FAILED", ""},
      {61013, "TS_ASYNC_HXS_ZONE_CHALLENGE_FAILED", "metric"},
      {61016, "TS_UNEXPECTED_SIGNAL_RECEIVED_WITH_MISMATCHED_USER_ID", ""},
      {70007, "DEVELOPER_EDITION_ACTIVE_FOREGROUND_TIME", "metric"},
      {80026, "INSTALLER_FEEDBACK_SUBMITTED", "metric"},
      {80043, "INSTALLER_STARTUP_DRAVIN_INITIALIZATION_RESULT", ""},
  };
  for (const Spot& s : spots) {
    const EnumValueDescriptor* v = EventCodes()->FindValueByNumber(s.number);
    ASSERT_NE(v, nullptr) << s.number;
    EXPECT_EQ(v->name(), s.name);
    const auto& o = v->options();
    // As a std::string the flag is compared by its text; comparing the const char pointer with a
    // literal would compare addresses.
    const std::string flag = s.flag;
    // All three flags are compared for every row. A row with "metric" demands metric and also the
    // absence of histogram and summarized, and a row without a flag demands that none is set.
    EXPECT_EQ(o.HasExtension(corvane::logging::histogram), flag == "histogram")
        << s.name;
    EXPECT_EQ(o.HasExtension(corvane::logging::metric), flag == "metric")
        << s.name;
    EXPECT_EQ(o.HasExtension(corvane::logging::summarized),
              flag == "summarized")
        << s.name;
  }
  // The generated accessors round-trip names, including the odd spellings.
  corvane::logging::CorvaneEventCode code;
  // Parsing matches the complete name, and the double underscore behind HXS is part of it.
  // Correcting the spelling in the schema would make text with the present name unreadable.
  ASSERT_TRUE(corvane::logging::CorvaneEventCode_Parse(
      "HXS__DATA_WIPE_REPAIR_REINSTALL_GAMES_CLICKED", &code));
  EXPECT_EQ(code, 30261);
  EXPECT_EQ(
      corvane::logging::CorvaneEventCode_Name(corvane::logging::EMULATOR_FPS),
      "EMULATOR_FPS");
  // Validity means a declared number, not a number within some range: 30310 is refused although it
  // lies among the codes of block 3. The other two are beyond the last block and below zero.
  EXPECT_FALSE(corvane::logging::CorvaneEventCode_IsValid(99999));
  EXPECT_FALSE(corvane::logging::CorvaneEventCode_IsValid(30310));
  EXPECT_FALSE(corvane::logging::CorvaneEventCode_IsValid(-1));
}

// --------------------------------------------------------- record details

TEST(RecordDetailsSchema, EveryFieldCarriesTheRecordOption) {
  // The descriptor found by name serves to check the option's own number and type. Its value on
  // each field is read further down through the typed identifier corvane_record_options.
  const FieldDescriptor* ext =
      DescriptorPool::generated_pool()->FindExtensionByName(
          "orrery_corvane.corvane_record_options");
  ASSERT_NE(ext, nullptr);
  EXPECT_EQ(ext->number(), 535801634);
  EXPECT_EQ(ext->containing_type()->full_name(),
            "google.protobuf.FieldOptions");
  // Pointers can be compared here because both descriptors come from the generated pool, which
  // holds one descriptor for each type.
  EXPECT_EQ(ext->message_type(),
            orrery_corvane::CorvaneRecordFieldOptions::descriptor());
  const FieldDescriptor* flag =
      orrery_corvane::CorvaneRecordFieldOptions::descriptor()
          ->FindFieldByNumber(1);
  ASSERT_NE(flag, nullptr);
  EXPECT_EQ(flag->name(), "include_in_zorrin");
  EXPECT_EQ(flag->type(), FieldDescriptor::TYPE_BOOL);
  // Presence is needed by the loop below, which has to tell a flag written as false from a flag
  // left out.
  EXPECT_TRUE(flag->has_presence());

  const Descriptor* d = orrery_corvane::RecordDetails::descriptor();
  // There are 86 fields while the highest number, checked below, is 87: the numbers ascend from 1
  // and only 42 is left out. The assertion also makes sure that field(85) is the last field and
  // not past the end.
  ASSERT_EQ(d->field_count(), 86);
  int included = 0, excluded = 0, previous = 0;
  for (int i = 0; i < d->field_count(); ++i) {
    const FieldDescriptor* f = d->field(i);
    // previous starts at 0, so the first number must be at least 1, and a number equal to or below
    // the one before it fails. A field with the next new number, 88, therefore goes to the end of
    // the message.
    EXPECT_GT(f->number(), previous) << "declared in ascending number order";
    previous = f->number();
    // Compares two truths: histogram_buckets must be repeated, and every other field must be
    // singular.
    EXPECT_EQ(f->is_repeated(), f->name() == "histogram_buckets") << f->name();
    // Asserted before the option is read, since GetExtension gives a default message when the
    // option is absent, and its flag would look like a deliberate false.
    ASSERT_TRUE(
        f->options().HasExtension(orrery_corvane::corvane_record_options))
        << f->name();
    const auto& o =
        f->options().GetExtension(orrery_corvane::corvane_record_options);
    // An option that is present with its flag unset would read as false as well. Each field has to
    // state its choice, so the two counters hold explicit decisions only.
    ASSERT_TRUE(o.has_include_in_zorrin()) << f->name();
    (o.include_in_zorrin() ? included : excluded)++;
    // Numbers 6 and up, but for statistics, hold one event-specific message.
    if (f->number() >= 6 && f->number() != 16) {
      EXPECT_EQ(f->type(), FieldDescriptor::TYPE_MESSAGE) << f->name();
    }
  }
  // Each field adds to exactly one of the counters, so 53 and 33 must make up the 86 fields. A new
  // field raises one of them and the field count asserted above.
  EXPECT_EQ(included, 53);
  EXPECT_EQ(excluded, 33);
  EXPECT_EQ(d->field(85)->number(), 87);

  // The two counts stay right if a pair of fields swaps its flags. These rows pin single fields by
  // number, for example 6 as included and its neighbour 7 as excluded.
  const std::map<int, bool> spots = {
      {1, false},  {2, false},  {3, false},  {4, false},  {5, true},
      {6, true},   {7, false},  {16, false}, {21, false}, {35, true},
      {41, true},  {43, true},  {50, false}, {53, false}, {65, false},
      {68, false}, {73, false}, {79, true},  {80, false}, {85, false},
      {86, true},  {87, true}};
  for (const auto& [number, value] : spots) {
    const FieldDescriptor* f = d->FindFieldByNumber(number);
    ASSERT_NE(f, nullptr) << number;
    EXPECT_EQ(f->options()
                  .GetExtension(orrery_corvane::corvane_record_options)
                  .include_in_zorrin(),
              value)
        << f->name();
  }
}

// The record's statistics and the recorder's own statistics message convert
// field by field and share their wire form.
TEST(RecordDetailsSchema, StatisticsMatchesTheRecordersStatisticsMessage) {
  const Descriptor* record = orrery_corvane::Statistics::descriptor();
  const Descriptor* recorder =
      orrery::games::metricsrecorder::StatisticsProto::descriptor();
  EXPECT_EQ(recorder->full_name(),
            "orrery.games.metricsrecorder.StatisticsProto");
  // Both counts are asserted first, because the loop uses the same index for both messages.
  ASSERT_EQ(record->field_count(), 4);
  ASSERT_EQ(recorder->field_count(), 4);
  for (int i = 0; i < 4; ++i) {
    const FieldDescriptor* a = record->field(i);
    const FieldDescriptor* b = recorder->field(i);
    EXPECT_EQ(a->number(), i + 1);
    // Equal names keep text output and field-by-field copies in step; equal numbers and types,
    // checked next, keep the bytes the same.
    EXPECT_EQ(a->name(), b->name());
    EXPECT_EQ(a->number(), b->number());
    EXPECT_EQ(a->type(), b->type());
    EXPECT_EQ(a->label(), b->label());
    EXPECT_TRUE(b->has_presence());
    // A type has one descriptor in the pool, so the pointers can be compared. For the scalar
    // fields both sides are null. For kll_sketch both must be the very same aggregator message, as
    // a copy with equal fields would be another type.
    EXPECT_EQ(a->message_type(), b->message_type());
  }
  EXPECT_EQ(record->FindFieldByName("kll_sketch")->message_type(),
            sumora::aggregation::AggregatorStateProto::descriptor());

  // All four fields are set, so the round trip below carries each of them once, the nested sketch
  // included.
  orrery::games::metricsrecorder::StatisticsProto from;
  from.set_num_values(3);
  from.set_mean(2);
  from.set_scaled_variance(2);
  from.mutable_kll_sketch()->set_type(sumora::aggregation::KLL_QUANTILES);
  from.mutable_kll_sketch()->set_num_values(3);
  orrery_corvane::Statistics to;
  // Bytes written as one type are parsed as the other. This can work because protobuf bytes hold
  // field numbers and wire types but no message name.
  ASSERT_TRUE(to.ParseFromString(from.SerializeAsString()));
  EXPECT_EQ(to.SerializeAsString(), from.SerializeAsString());
  // Equal bytes alone do not prove that the sketch was understood, since proto2 keeps unknown
  // fields and writes them out again. Reading through the typed accessor shows that field 4 was
  // parsed as the sketch.
  EXPECT_EQ(to.kll_sketch().num_values(), 3);
}

// ------------------------------------------------------------ spot fields

struct FieldSpot {
  const char* message;  // relative to the package
  const char* field;
  int number;
  const char* label;  // "optional", "repeated", "map" or "oneof <name>"
  const char* type;   // scalar keyword or full type name
};

// Gives the table of fields to check. The test treats each row by itself, so the order of rows is
// free and a repeated row is merely checked again. The rows hold pointers to string literals,
// which live as long as the program.
const std::vector<FieldSpot>& FieldSpots() {
  // Built on the first call and never deleted, so no destructor runs at exit. A type must be
  // written just as TypeName gives it: a scalar keyword, or a full name with its package even for
  // types of this package. In the label of a oneof member, one space separates the word from the
  // name of the oneof.
  static const auto* spots = new std::vector<FieldSpot>{
      // Batch, record, timing and global state.
      {"CorvaneRecordBatch", "records", 1, "repeated", "orrery_corvane.Record"},
      {"CorvaneRecordBatch", "session_info", 2, "optional",
       "orrery_corvane.SessionInfo"},
      {"CorvaneRecordBatch", "session_invariants", 3, "optional",
       "orrery_corvane.SessionInvariants"},
      {"CorvaneRecordBatch", "global_state", 5, "optional",
       "orrery_corvane.GlobalState"},
      {"SessionInfo", "session_id", 1, "optional", "string"},
      {"SessionInfo", "client_start_time_usec", 2, "optional", "int64"},
      {"Record", "event_code", 1, "optional", "int64"},
      {"Record", "client_timing_info", 2, "optional",
       "orrery_corvane.ClientTimingInfo"},
      {"Record", "event_details", 3, "optional",
       "orrery_corvane.RecordDetails"},
      {"ClientTimingInfo", "instant_timing", 1, "oneof timing_type",
       "orrery_corvane.ClientTimingInfo.InstantTiming"},
      {"ClientTimingInfo", "elapsed_timing", 2, "oneof timing_type",
       "orrery_corvane.ClientTimingInfo.ElapsedTiming"},
      {"ClientTimingInfo", "time_since_session_start_usec", 3, "optional",
       "int64"},
      {"ClientTimingInfo.InstantTiming", "client_time_usec", 1, "optional",
       "int64"},
      {"ClientTimingInfo.ElapsedTiming", "end_client_time_usec", 2, "optional",
       "int64"},
      {"GlobalState", "live_games_state", 1, "optional",
       "orrery_corvane.LiveGamesState"},
      {"GlobalState", "onboarded_accounts", 4, "optional", "int32"},
      {"LiveGamesState", "live_games", 1, "repeated",
       "orrery_corvane.LiveGame"},
      {"LiveGamesState", "is_multi_window_enabled", 2, "optional", "bool"},
      {"LiveGame", "maximum_fps_setting", 3, "optional", "int32"},
      {"VmSnapshotState", "status", 1, "optional",
       "orrery_corvane.VmSnapshotState.SnapshotStatus"},
      // Session invariants.
      {"SessionInvariants", "corvane_windows_id", 16, "optional", "string"},
      {"SessionInvariants", "machine_tier", 11, "optional",
       "orrery_corvane.MachineTier"},
      {"SessionInvariants", "user_client_session_state", 19, "optional",
       "orrery_corvane.UserClientSessionState"},
      {"CPUInvariants", "max_clock_speed_mhz", 7, "optional", "int32"},
      {"GPUInvariants", "gpu_driver_currentness", 6, "optional",
       "orrery_corvane.GraphicsDriverCurrentness"},
      {"MemoryInvariants", "system_managed_page_file", 4, "optional", "bool"},
      {"HypervisorInvariants", "hypervisor_type", 1, "optional",
       "orrery_corvane.HypervisorInvariants.HypervisorType"},
      {"StaticFlagsInvariants", "enabled_static_flag_names", 1, "repeated",
       "string"},
      {"AcquisitionInvariants", "top_of_funnel_date", 5, "optional", "int32"},
      {"SystemCompatibilityInvariants.IncompatibleSoftware",
       "antivirus_avg_is_recent", 4, "optional", "bool"},
      {"ConfigurationInvariants", "installer_folder_type", 1, "optional",
       "orrery_corvane.CorvaneInstallerFolderType"},
      // Details container and its companions.
      {"RecordDetails", "event_descriptor", 1, "optional", "int64"},
      {"RecordDetails", "histogram_buckets", 3, "repeated",
       "orrery_corvane.HistogramBucket"},
      {"RecordDetails", "high_frequency_count", 4, "optional", "uint64"},
      {"RecordDetails", "package_details", 5, "optional",
       "orrery_corvane.PackageDetails"},
      {"RecordDetails", "statistics", 16, "optional",
       "orrery_corvane.Statistics"},
      {"RecordDetails", "self_audit_session_details", 33, "optional",
       "orrery_corvane.SelfAuditTestSessionDetails"},
      {"RecordDetails", "installer_details", 35, "optional",
       "orrery_corvane.CorvaneInstallerDetails"},
      {"RecordDetails", "problematic_package_details", 58, "optional",
       "orrery_corvane.ProblematicPackageDialogDetails"},
      {"RecordDetails", "native_disk_info_diff_details", 73, "optional",
       "orrery_corvane.NativeDiskInfoDiffDetails"},
      {"RecordDetails", "zmi_update_details", 87, "optional",
       "orrery_corvane.ZmiUpdateDetails"},
      {"HistogramBucket", "count", 3, "optional", "int64"},
      {"Statistics", "scaled_variance", 3, "optional", "double"},
      {"Statistics", "kll_sketch", 4, "optional",
       "sumora.aggregation.AggregatorStateProto"},
      // Package, install, session and notification details.
      {"BackgroundTraceTriggeredDetails.PerformanceMetrics",
       "p99_frame_delay_ms", 4, "optional", "float"},
      {"SessionTokenRetrievalDetails", "source", 1, "optional",
       "orrery_corvane.SessionTokenRetrievalDetails.Source"},
      {"InputMapDetails.InputMapStatus", "origin", 2, "optional",
       "orrery_corvane.InputMapDetails.Origin"},
      {"PackageDetails", "version_code", 3, "optional", "int32"},
      {"PackageDetails", "architecture", 4, "optional",
       "orrery_corvane.VerdisAbi"},
      {"PackageDetails", "platform", 5, "optional",
       "orrery_corvane.GamePlatform"},
      {"AppInstallDetails", "larrow_game_installation_flow", 9, "optional",
       "orrery_corvane.LarrowGameInstallationFlow"},
      {"AppInstallDetails", "is_purchased_through_corvane", 10, "optional",
       "bool"},
      {"GenericNotificationDetails", "toast_notification_category", 1,
       "optional", "orrery_corvane.ToastNotificationCategory"},
      {"SelfAuditTestDetails", "did_pass", 2, "optional", "bool"},
      // Emulator and guest details.
      {"GuestDisplayTimingMetrics", "zcs_response_duration_ms", 3, "optional",
       "int64"},
      {"EmulatorLaunchDetails", "launch_type", 11, "optional",
       "orrery_corvane.EmulatorLaunchDetails.LaunchType"},
      {"EmulatorLaunchDetails", "verdis_boot_progress", 12, "optional",
       "int32"},
      {"EmulatorLaunchDetails.TimePeriod", "length_ms", 2, "optional", "int64"},
      {"CrashDetails", "crash_source", 4, "optional",
       "orrery_corvane.CrashDetails.CrashSource"},
      {"EmulatorExitDetails", "emulator_uptime_ms", 4, "optional", "uint64"},
      {"EmulatorExitDetails", "exit_method", 11, "optional",
       "orrery_corvane.EmulatorExitMethod"},
      {"EmulatorChildProcessExitDetails", "exit_code", 1, "optional", "uint32"},
      {"MemoryAllocationDetails", "last_low_memory_killer_score", 14,
       "optional", "int32"},
      {"TscOffsetDetails", "offsets", 2, "repeated", "uint64"},
      // Hardware, graphics and audio details.
      {"HwDetails", "custom_page_files", 8, "repeated",
       "orrery_corvane.HwDetails.CustomPageFile"},
      {"HwDetails.Gpu", "default_driver_currentness", 9,
       "oneof gpu_driver_currentness",
       "orrery_corvane.GraphicsDriverCurrentness"},
      {"HwDetails.Gpu", "gpu_manufacturer", 10, "optional", "string"},
      {"HwDetails.System", "bios_version", 3, "repeated", "string"},
      {"HwDetails.System", "bios_type", 6, "optional",
       "orrery_corvane.HwDetails.BiosType"},
      {"WaveFormat", "channel_mask", 9, "optional", "int64"},
      {"GpuRetrievalDetails.DxgiAdapter", "driver_version", 5, "optional",
       "string"},
      {"GpuRetrievalDetails.VulkanDevice", "driver_version", 3, "optional",
       "int64"},
      {"GpuMemoryDetails.DeviceResult", "type_results", 6, "repeated",
       "orrery_corvane.GpuMemoryDetails.TypeResult"},
      {"AudioHalSmoothnessDetails", "audio_card_index", 7, "optional", "int32"},
      {"TextureDetails", "block_size_bucket", 4, "optional",
       "orrery_corvane.TextureBlockSizeBucket"},
      // Service state, compatibility and security details.
      {"SecureEnvErrorDetails", "sek_status_code", 4, "optional", "int32"},
      {"DravinDetails.FlagsCheckoutDetails", "use_site_count", 6, "optional",
       "uint64"},
      {"DravinDetails.FlagsCheckoutDetails.SnapshotDetails", "is_quibbet", 4,
       "optional", "bool"},
      {"DravinDetails.VelquinFetchDetails", "response_code", 1, "optional",
       "uint32"},
      {"SystemCompatibilityDetails", "min_requirement_failure_reasons", 7,
       "repeated", "orrery_corvane.CompatibilityMinRequirement"},
      {"SystemNetworkDetails", "network_interface_connectivity_state", 2,
       "optional", "orrery_corvane.InternetConnectivityState"},
      {"TSExecutionDetails", "verdis_user_id", 2, "optional", "int32"},
      // Self-audit, partner and installer details.
      {"SelfAuditExecutionDetails", "version_code", 2, "optional", "string"},
      {"SelfAuditExecutionDetails", "test_results", 3, "repeated",
       "orrery_corvane.SelfAuditTestDetails"},
      {"CorvaneInstallerDetails", "product_release_info", 7, "optional",
       "orrery_corvane.ReleaseInvariants"},
      {"CorvaneInstallerDetails.InstallerExperimentInfo",
       "enable_dravin_client", 2, "optional",
       "orrery_corvane.CorvaneInstallerDetails.InstallerExperimentInfo."
       "FeatureStatus"},
      {"CorvaneInstallerCancelRequestDetails", "bytes_downloaded", 1,
       "optional", "int64"},
      {"PartnerTrackingDetails", "brand_code", 2, "optional", "string"},
      // Game launch and guest details.
      {"GuestPsi", "avg_stalling_percentage_300_seconds", 3, "optional",
       "float"},
      {"GuestPsiDetails", "cpu_some", 5, "optional", "orrery_corvane.GuestPsi"},
      {"GameLaunchDetails", "verdis_users_running_same_game_count", 8,
       "optional", "int32"},
      {"CompatibilityStateDetails", "qhaxm_exit_code_before_game_played", 6,
       "optional", "int64"},
      {"CompatibilityStateDetails", "incoming_hypervisor", 1, "optional",
       "orrery_corvane.HypervisorType"},
      {"DeepLinkDetails", "source_path", 6, "optional", "string"},
      {"VerdisNotificationDetails", "is_full_screen_app_session", 4, "optional",
       "bool"},
      // Snapshot, shortcut and account details.
      {"VmSnapshotFailureDetails", "restore_failure_reasons", 2, "repeated",
       "orrery_corvane.VmSnapshotFailureDetails.RestoreSnapshotFailureReason"},
      {"ShortcutLifecycleDetails", "affected_fields", 3, "repeated",
       "orrery_corvane.ShortcutLifecycleDetails.ShortcutField"},
      {"KessopEligibilityDetails", "is_gpu_supported", 2, "optional", "bool"},
      {"HxsAccountsDetails", "num_external_identity_accounts", 4, "optional",
       "int32"},
      {"ProblematicPackageDialogDetails", "outcome", 1, "optional",
       "orrery_corvane.ProblematicPackageDialogOutcome"},
      {"GameReferrerDetails", "referrer", 1, "optional", "string"},
      // VM metrics and hardware diff details.
      {"HaxmVmMetricsDetails", "mem", 4, "optional",
       "orrery_corvane.HaxmVmMetricsDetails.HaxmMemMetrics"},
      {"HaxmVmMetricsDetails.HaxmMemMetrics", "ptwalk_waits", 3, "optional",
       "int64"},
      {"HaxmVcpuMetricsDetails", "exits_by_reason", 10, "map",
       "orrery_corvane.HaxmVcpuMetricsDetails.ExitsByReasonEntry"},
      {"HaxmVcpuMetricsDetails", "npf_handler_time", 14, "optional", "int64"},
      {"FlexMemorySynchronizeDetails", "num_freed_bytes", 8, "optional",
       "int64"},
      {"NativeCpuInfoDiffDetails.CpuInfo",
       "has_second_level_address_translation", 8, "optional",
       "orrery_corvane.NativeCpuInfoDiffDetails.CpuInfo.TriState"},
      {"NativeCpuInfoDiffDetails.CpuInfo", "processor_id", 9, "optional",
       "uint64"},
      {"NativeDiskInfoDiffDetails.DiskInfo", "bus", 3, "optional",
       "orrery_corvane.DiskInterfaceType"},
      // Purchase, component and package-manager details.
      {"PurchaseDetails.PurchaseItem", "item_type", 2, "optional", "int32"},
      {"FeedbackSubmissionDetails", "trace_size_in_kb", 2, "optional", "int64"},
      {"ZpmCommandDetails", "download", 2, "oneof command_specific_details",
       "orrery_corvane.ZpmCommandDetails.ZpmDownloadInfo"},
      {"ZpmCommandDetails.ZpmDownloadInfo", "download_mode", 1, "optional",
       "orrery_corvane.ZpmDownloadMode"},
      {"ZpmErrorDetails", "installation_integrity_check_error_detail", 4,
       "oneof error_specific_details",
       "orrery_corvane.ZpmErrorDetails."
       "ZpmInstallationIntegrityCheckErrorDetail"},
      {"ZpmErrorDetails.ZpmInstallationIntegrityCheckErrorDetail",
       "manifest_source", 1, "optional",
       "orrery_corvane.ZpmErrorDetails."
       "ZpmInstallationIntegrityCheckErrorDetail."
       "ManifestSource"},
      {"ZmiUpdateDetails", "reason_for_full_download_attempt", 2, "optional",
       "orrery_corvane.ReasonForFullDownloadAttempt"},
      {"GatewayRpcErrorDetails", "wpk_delivery_failure_reason", 2, "optional",
       "int32"},
      // Guest disk, start-up flag and recovery dialog details.
      {"GuestDiskDetails", "guest_data_filesystem_type", 1, "optional",
       "orrery_corvane.GuestFilesystemType"},
      {"UserdataPreparationDetails", "host_total_space_bytes", 2, "optional",
       "int64"},
      {"StartupPathFlagStateDetails", "state", 3, "optional",
       "orrery_corvane.StartupPathFlagState"},
      {"StartupPathAllFlagsDetails", "flags", 1, "repeated",
       "orrery_corvane.StartupPathFlagStateDetails"},
      {"RecoveryDialogDetails", "secure_env_error_details", 4, "optional",
       "orrery_corvane.SecureEnvErrorDetails"},
      {"RecoveryDialogDetails.ReinstallContext", "reinstall_game_count", 1,
       "optional", "int32"},
      // The last field of further messages, and details fields of the
      // container, so that a message cut short or a carrier field renamed
      // shows up.
      {"OSInvariants", "os_build", 2, "optional", "string"},
      {"ReleaseInvariants", "release_channel", 2, "optional",
       "orrery_corvane.ReleaseChannel"},
      {"DiskInvariants", "media_type", 3, "optional",
       "orrery_corvane.DiskMediaType"},
      {"LocaleInvariants", "language_code", 2, "optional", "string"},
      {"GraphicsInvariants", "hw_gpu_scheduler", 3, "optional", "bool"},
      {"MotherboardInvariants", "product", 2, "optional", "string"},
      {"AntiTamperInvariants", "challenges_enabled", 1, "optional", "bool"},
      {"DravinInvariants", "overrides_applied", 1, "optional", "bool"},
      {"SystemCompatibilityInvariants.IncompatibleSoftware",
       "antivirus_avg_is_recent", 4, "optional", "bool"},
      {"UserClientSessionState", "was_user_previously_onboarded", 2, "optional",
       "bool"},
      {"RecordDetails", "dravin_details", 8, "optional",
       "orrery_corvane.DravinDetails"},
      {"RecordDetails", "system_network_details", 17, "optional",
       "orrery_corvane.SystemNetworkDetails"},
      {"RecordDetails", "self_audit_session_details", 33, "optional",
       "orrery_corvane.SelfAuditTestSessionDetails"},
      {"RecordDetails", "vantor_updater_details", 46, "optional",
       "orrery_corvane.VantorUpdaterDetails"},
      {"RecordDetails", "haxm_vcpu_metrics_details", 52, "optional",
       "orrery_corvane.HaxmVcpuMetricsDetails"},
      {"RecordDetails", "native_cpu_info_diff_details", 68, "optional",
       "orrery_corvane.NativeCpuInfoDiffDetails"},
      {"RecordDetails", "gateway_rpc_error_details", 76, "optional",
       "orrery_corvane.GatewayRpcErrorDetails"},
      {"RecordDetails", "recovery_dialog_details", 86, "optional",
       "orrery_corvane.RecoveryDialogDetails"},
      {"RecordDetails", "zmi_update_details", 87, "optional",
       "orrery_corvane.ZmiUpdateDetails"},
      {"BackgroundTraceTriggeredDetails", "time_since_session_start_ms", 2,
       "optional", "int64"},
      {"InputMapDetails", "provided_map", 2, "optional",
       "orrery_corvane.InputMapDetails.InputMapStatus"},
      {"LunderSessionDetails", "window_title", 1, "optional", "string"},
      {"ServerNotificationDetails", "campaign_id", 2, "optional", "string"},
      {"VerdisBootDetails", "start_ms", 2, "optional", "int64"},
      {"EmulatorStateDetails", "emulator_state", 1, "optional",
       "orrery_corvane.EmulatorStateDetails.EmulatorState"},
      {"EmulatorChildProcessDetails", "process_index", 3, "optional", "int32"},
      {"EmulatorDllDetails", "dll_base_name", 1, "optional", "string"},
      {"HwDetails.Cpu", "cpu_version", 4, "optional", "string"},
      {"HwDetails.Disk", "media_type", 4, "optional",
       "orrery_corvane.DiskMediaType"},
      {"HwDetails.Memory", "part_num", 3, "optional", "string"},
      {"HwDetails.AudioDevice", "driver_provider_name", 8, "optional",
       "string"},
      {"HwDetails.CustomPageFile", "max_size_bytes", 3, "optional", "int64"},
      {"WaveFormatDetails", "closest_matched", 3, "optional",
       "orrery_corvane.WaveFormat"},
      {"VulkanDetails", "implicit_instance_layers", 1, "repeated", "string"},
      {"GpuMemoryDetails.TypeResult", "reverse", 5, "optional", "bool"},
      {"VulkanOutOfMemoryDetails", "allocation_size", 5, "optional", "int64"},
      {"VulkanErrorDetails", "line_number", 4, "optional", "int32"},
      {"SecureEnvKeyDetails", "backup_status", 1, "optional",
       "orrery_corvane.SecureEnvKeyDetails.BackupStatus"},
      {"DravinDetails", "velquin_fetch_details", 2, "optional",
       "orrery_corvane.DravinDetails.VelquinFetchDetails"},
      {"DpapiErrorDetails", "error_code", 1, "optional", "int32"},
      {"PowerSourceDetails", "energy_saver_activated", 2, "optional", "bool"},
      {"NativeDiskInfoDiffDetails", "wmi_disk_info", 2, "repeated",
       "orrery_corvane.NativeDiskInfoDiffDetails.DiskInfo"},
  };
  return *spots;
}

TEST(RecordSchemaSpots, FieldsHaveTheirNumberLabelAndType) {
  for (const FieldSpot& s : FieldSpots()) {
    // Puts the row's message and field into each failure below; without it the shared checks would
    // not tell which row failed.
    SCOPED_TRACE(std::string(s.message) + "." + s.field);
    const Descriptor* d = Message(s.message);
    ASSERT_NE(d, nullptr);
    // Found by name and then compared by number: a renamed field gives null here, and a renumbered
    // one fails the next comparison.
    const FieldDescriptor* f = d->FindFieldByName(s.field);
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(f->number(), s.number);
    EXPECT_EQ(TypeName(f), s.type);
    const std::string label = s.label;
    // Maps are handled before the plain labels because a map field answers is_repeated() with true
    // as well. A map entered as "repeated" fails the is_map() check of the last branch, so the two
    // cannot be mixed up.
    if (label == "map") {
      EXPECT_TRUE(f->is_map());
    } else if (label.rfind("oneof ", 0) == 0) {
      ASSERT_NE(f->containing_oneof(), nullptr);
      // Drops the six characters of the word and the space behind it, so "oneof timing_type" is
      // compared as timing_type.
      EXPECT_EQ(f->containing_oneof()->name(), label.substr(6));
    } else {
      // The branch for plain fields. A singular field is recognised by what it is not: in no
      // oneof, not repeated and not a map. A label other than "map", "repeated" or a oneof is
      // therefore treated as "optional".
      EXPECT_EQ(f->containing_oneof(), nullptr);
      EXPECT_EQ(f->is_repeated(), label == "repeated");
      EXPECT_FALSE(f->is_map());
    }
    // Repeated fields and maps have no presence, so only singular fields are asked. Presence lets
    // a reader tell a written 0 from a value that was not set.
    if (!f->is_repeated()) {
      EXPECT_TRUE(f->has_presence());
    }
  }
}

// Where declaration order differs from number order, the descriptor keeps the
// declaration order (it is what reflection and text output walk in).
TEST(RecordSchemaSpots, DeclarationOrderWhereItDiffersFromNumberOrder) {
  struct Order {
    const char* message;
    std::vector<int> numbers;
  };
  // Each row lists all field numbers of a message in declaration order. SessionInvariants begins
  // with 16, and ZpmCommandDetails puts 3 before 2. The last three rows ascend and are here for
  // their gaps: 10, 1 and 3 have no field.
  for (const Order& o : std::vector<Order>{
           {"SessionInvariants",
            {16, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 17, 18,
             19}},
           {"DravinDetails.FlagsCheckoutDetails", {1, 2, 3, 8, 4, 6, 5, 7}},
           {"ZpmCommandDetails", {1, 3, 2}},
           {"EmulatorExitDetails", {1, 2, 3, 4, 5, 6, 7, 8, 9, 11, 12, 13}},
           {"KessopEligibilityDetails", {2, 3, 4, 5}},
           {"VerdisNotificationDetails", {1, 2, 4, 5}}}) {
    const Descriptor* d = Message(o.message);
    ASSERT_NE(d, nullptr) << o.message;
    std::vector<int> got;
    for (int i = 0; i < d->field_count(); ++i)
      got.push_back(d->field(i)->number());
    // Compares the whole sequence, so an added, a removed and a moved field all fail, and the
    // output shows both orders.
    EXPECT_EQ(got, o.numbers) << o.message;
  }
  struct Nested {
    const char* message;
    std::vector<std::string> messages;
    std::vector<std::string> enums;
  };
  // A descriptor keeps nested messages and nested enums in separate lists, so how the two are
  // mixed in the schema text is not checked. An empty list demands that there are none:
  // GpuMemoryDetails has two messages and no enum. The entry message of a map would appear among
  // the messages.
  for (const Nested& n : std::vector<Nested>{
           {"HwDetails",
            {"Cpu", "Gpu", "Disk", "Memory", "AudioDevice", "Motherboard",
             "System", "CustomPageFile"},
            {"BiosType"}},
           {"GpuMemoryDetails", {"TypeResult", "DeviceResult"}, {}},
           {"DravinDetails",
            {"FlagsCheckoutDetails", "VelquinFetchDetails"},
            {}},
           {"MemoryAllocationDetails",
            {},
            {"MemoryPressureLevel", "MemoryAllocationChangeSource",
             "MemoryAllocationSkipReason"}},
           {"RecoveryDialogDetails",
            {"ReinstallContext"},
            {"DialogType", "DialogUserAction", "OriginatingUserAction"}}}) {
    const Descriptor* d = Message(n.message);
    ASSERT_NE(d, nullptr) << n.message;
    std::vector<std::string> messages, enums;
    for (int i = 0; i < d->nested_type_count(); ++i)
      messages.push_back(d->nested_type(i)->name());
    for (int i = 0; i < d->enum_type_count(); ++i)
      enums.push_back(d->enum_type(i)->name());
    EXPECT_EQ(messages, n.messages) << n.message;
    EXPECT_EQ(enums, n.enums) << n.message;
  }
  // The last message of the file.
  EXPECT_EQ(RecordsFile()
                ->message_type(RecordsFile()->message_type_count() - 1)
                ->name(),
            "RecoveryDialogDetails");
}

// Text output uses the names of enum values and the wire uses their numbers, so the pairing of the
// two has to stay. The totals would not notice two values that swap their numbers, but a row for
// one of them does.
TEST(RecordSchemaSpots, EnumValues) {
  struct ValueSpot {
    // Relative to the package, with dots for an enum inside a message, as Enum expects it.
    const char* enum_name;
    const char* value;
    int number;
  };
  // The two enums called HypervisorType show why the full path is needed: QHAXM is 3 in the enum
  // of the file and 2 in the one inside HypervisorInvariants. A number taken from one must not be
  // stored in a field of the other.
  const std::vector<ValueSpot> spots = {
      {"ReleaseChannel", "RELEASE_CHANNEL_PREVIEW_PUBLIC_NIGHTLY", 8},
      {"ReleaseChannel", "RELEASE_CHANNEL_EARLY_ACCESS", 28},
      {"GraphicsDriverCurrentness", "GRAPHICS_DRIVER_CURRENTNESS_OLDER_THAN_OS",
       3},
      {"GuestFilesystemType", "FS_TYPE_EXT4", 2},
      {"DiskInterfaceType", "UNKNOWN", 0},
      {"DiskInterfaceType", "TYPE_1394", 5},
      {"DiskInterfaceType", "NVME", 18},
      {"GraphicsApiType", "API_KESSOP", 3},
      {"AcquisitionSource", "ACQUISITION_SOURCE_JOV_MICROSITE", 10},
      {"VerdisAbi", "X86_64", 3},
      {"LaunchGameSource", "LAUNCH_GAME_SOURCE_CLIENT_SETTINGS_REQUEST", 4},
      {"LaunchGameSource", "LAUNCH_GAME_SOURCE_SHORTCUT_QDS", 16},
      {"HypervisorType", "HYPERVISOR_TYPE_WHPX", 2},
      {"HypervisorType", "HYPERVISOR_TYPE_QHAXM", 3},
      {"HypervisorInvariants.HypervisorType", "QHAXM", 2},
      {"BiosV12nStatus", "BIOS_V12N_STATUS_INSTALL_HYPERVISOR_FAILED", 17},
      {"CompatibilityMinRequirement",
       "COMPATIBILITY_MIN_REQUIREMENT_DISPLAY_NOT_FOUND", 15},
      {"HaxmExitReason", "HAXM_EXIT_OTHER", 19},
      {"ServiceExitReason",
       "SERVICE_EXIT_REASON_SERVICE_UPDATE_ON_STARTUP_PATH_FLAGS", 14},
      {"ShortcutEventResult",
       "SHORTCUT_EVENT_RESULT_SHORTCUT_DETAILS_UNAVAILABLE", 11},
      {"DiskArtifactType", "DISK_ARTIFACT_TYPE_LOGS_DIR", 2},
      {"StartupPathFlagState", "STARTUP_PATH_FLAG_STATE_FAILED", 4},
      {"VmSnapshotState.SnapshotStatus", "SNAPSHOT_STATUS_NORMAL_BOOT", 2},
      {"SessionTokenRetrievalDetails.Source", "SOURCE_LAUNCH_ZMI_GAME", 3},
      {"InputMapDetails.Origin", "UNIDENTIFIED_MODIFIED", 8},
      {"AppInstallDetails.AcquisitionState", "ACQUIRE_WITH_QUARROW", 3},
      {"EmulatorLaunchDetails.LaunchType", "LAUNCH_TYPE_INITIAL", 2},
      {"VerdisBootDetails.BootStage", "BOOT_STAGE_ZCS_CONTROL_SERVICE_SET", 18},
      {"CrashDetails.CrashSource", "CRASH_SOURCE_PEMBLE_CRASH_COLLECTOR", 2},
      {"EmulatorStateDetails.EmulatorState", "EMULATOR_STATE_NOT_RUNNING", 8},
      {"MemoryAllocationDetails.MemoryAllocationSkipReason",
       "MEMORY_ALLOCATION_SKIP_REASON_ADDING_CHUNK_EXCEEDS_MAX_GUEST_MEMORY",
       6},
      {"HwDetails.BiosType", "BIOS_TYPE_UEFI", 2},
      {"WaveFormat.WaveFormatSubFormat", "KSDATAFORMAT_SUBTYPE_MPEG", 8},
      {"SecureEnvKeyDetails.BackupStatus",
       "BACKUP_STATUS_BACKED_UP_LOCAL_AND_REMOTE", 4},
      {"SecureEnvErrorDetails.ErrorSource", "DECRYPTION", 2},
      {"CorvaneInstallerDetails.InstallerExperimentInfo.FeatureStatus",
       "FEATURE_STATUS_ENABLED", 3},
      {"VmSnapshotFailureDetails.SnapshotFailureReason",
       "SNAPSHOT_FAILURE_REASON_VM_KILLED_BUT_TIMED_OUT", 9},
      {"ShortcutLifecycleDetails.ShortcutField",
       "SHORTCUT_FIELD_TARGET_ARGUMENTS", 6},
      {"NativeCpuInfoDiffDetails.CpuInfo.TriState", "TRI_STATE_NO", 2},
      {"ZpmErrorDetails.ZpmErrorReason",
       "ZPM_ERROR_REASON_INSTALLATION_INTEGRITY_CHECK_ERROR", 21},
      {"ZpmErrorDetails.ZpmInstallationIntegrityCheckErrorDetail."
       "ManifestSource",
       "UPDATE_VERSION", 2},
      {"RecoveryDialogDetails.DialogUserAction", "DIALOG_USER_ACTION_DECLINED",
       3},
      {"RecoveryDialogDetails.OriginatingUserAction",
       "ORIGINATING_USER_ACTION_ACCOUNT_CHANGE", 4},
      // The last value of further enums.
      {"AppInstallDetails.AppType", "APP_TYPE_PC", 2},
      {"MemoryAllocationDetails.MemoryPressureLevel",
       "MEMORY_PRESSURE_CRITICAL", 3},
      {"MemoryAllocationDetails.MemoryAllocationChangeSource",
       "MEMORY_ALLOCATION_CHANGE_SOURCE_LOW_MEMORY_KILLER_SIGNAL", 5},
      {"DiskMediaType", "DISK_MEDIA_SCM", 3},
      {"GamePlatform", "GAME_PLATFORM_PC_ZMI", 3},
      {"MachineTier", "MACHINE_TIER_DIAMOND", 4},
      {"HypervisorRiskReason",
       "HYPERVISOR_RISK_REASON_WINDOWS_ENHANCED_BIOMETRIC_SECURITY", 2},
      {"EmulatorExitMethod", "EMULATOR_EXIT_METHOD_KILLED_BY_JOB_OBJECT", 5},
      {"EmulatorProcessType", "PROCESS_TYPE_SPU", 9},
      {"InternetConnectivityState", "INTERNET_CONNECTIVITY_DUAL_STACKED", 4},
      {"TextureFormat", "TEXTURE_FORMAT_PVRTC2", 13},
      {"ToastNotificationCategory",
       "TOAST_NOTIFICATION_CATEGORY_THIRD_PARTY_GAME", 5},
      {"CorvaneInstallerFolderType",
       "CORVANE_INSTALLER_FOLDER_TYPE_CUSTOMIZED_V2", 4},
      {"OnboardingMethod", "ONBOARDING_METHOD_FTUEV3_REVISION_1", 3},
      {"QhaxmIncompatibilityReason",
       "QHAXM_INCOMPATIBILITY_REASON_INCOMPATIBLE_PROCESSOR_FAMILY", 10},
      {"ProblematicPackageDialogOutcome", "PACKAGE_DIALOG_OUTCOME_CANCEL", 3},
      {"SystemComponentType", "COMPONENT_TYPE_EMULATOR", 1},
      {"ReasonForFullDownloadAttempt",
       "REASON_FOR_FULL_DOWNLOAD_ATTEMPT_FULL_DOWNLOAD_RESUMED", 5},
      {"VmSnapshotFailureDetails.RestoreSnapshotFailureReason",
       "RESTORE_SNAPSHOT_FAILURE_REASON_DRAVIN_FLAGS_MISMATCH", 4},
      {"ShortcutLifecycleDetails.ShortcutEventTrigger",
       "SHORTCUT_EVENT_TRIGGER_USER", 2},
      {"NativeCpuInfoDiffDetails.CpuInfo.CpuManufacturer",
       "CPU_MANUFACTURER_AMD", 2},
      {"RecoveryDialogDetails.DialogType", "DIALOG_TYPE_GAME_SELECTION", 4},
  };
  for (const ValueSpot& s : spots) {
    SCOPED_TRACE(std::string(s.enum_name) + "." + s.value);
    const EnumDescriptor* e = Enum(s.enum_name);
    ASSERT_NE(e, nullptr);
    // The search covers this enum alone and takes the plain value name, so a short name such as
    // UNKNOWN needs no prefix to be found.
    const EnumValueDescriptor* v = e->FindValueByName(s.value);
    ASSERT_NE(v, nullptr);
    EXPECT_EQ(v->number(), s.number);
  }
}

}  // namespace
