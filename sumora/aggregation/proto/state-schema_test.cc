// The aggregator state schemas as the descriptor pool holds them: names,
// numbers, labels, defaults, extension ranges and the extensions that file
// each aggregator's state into the envelope. States leave the process inside
// uploaded statistics and come back from hosts, so a renumbered field or
// value here breaks every reader of stored states.

#include <string>
#include <utility>
#include <vector>

#include "google/protobuf/descriptor.h"
#include "google/protobuf/descriptor.pb.h"
#include "google/protobuf/unknown_field_set.h"
#include "gtest/gtest.h"
#include "proto2/bridge/message_set.pb.h"
#include "sumora/aggregation/proto/aggregator.pb.h"
#include "sumora/aggregation/proto/custom-value-type.pb.h"
#include "sumora/aggregation/proto/kll-quantiles.pb.h"
#include "sumora/aggregation/proto/variance.pb.h"

#pragma GCC diagnostic ignored "-Wdeprecated-declarations"

namespace sumora {
namespace aggregation {
namespace {

using google::protobuf::Descriptor;
using google::protobuf::DescriptorPool;
using google::protobuf::EnumDescriptor;
using google::protobuf::FieldDescriptor;
using google::protobuf::FileDescriptor;

// The generated pool holds the descriptors of the schemas compiled into this binary, so extensions
// can be looked up in it by full name.
const DescriptorPool* Pool() { return DescriptorPool::generated_pool(); }

// `value(i)` goes by position in the declaration, not by number, so comparing the result checks
// order as well as names and numbers.
std::vector<std::pair<std::string, int>> Values(const EnumDescriptor* e) {
  std::vector<std::pair<std::string, int>> out;
  for (int i = 0; i < e->value_count(); ++i) {
    out.emplace_back(e->value(i)->name(), e->value(i)->number());
  }
  return out;
}

// Descriptors store an exclusive end. Subtracting 1 gives inclusive pairs: a range for the single
// number 100 is held as 100 to 101 and comes out as {100, 100}. Adjacent ranges stay separate
// pairs.
std::vector<std::pair<int, int>> ExtensionRanges(const Descriptor* d) {
  std::vector<std::pair<int, int>> out;
  for (int i = 0; i < d->extension_range_count(); ++i) {
    out.emplace_back(d->extension_range(i)->start,
                     d->extension_range(i)->end - 1);
  }
  return out;
}

// Import lists are compared whole and in declaration order, so an added, dropped or moved import
// fails as surely as a renamed file.
TEST(StateSchemaFiles, NamesPackagesAndImports) {
  struct File {
    const FileDescriptor* file;
    const char* name;
    std::vector<std::string> imports;
  };
  // Each file is reached through one of its own messages, so the test also pins which file
  // declares that message.
  for (const File& f :
       std::vector<File>{{AggregatorStateProto::descriptor()->file(),
                          "sumora/aggregation/proto/aggregator.proto",
                          {"google/protobuf/descriptor.proto",
                           "proto2/bridge/message_set.proto"}},
                         {VarianceStateProto::descriptor()->file(),
                          "sumora/aggregation/proto/variance.proto",
                          {"sumora/aggregation/proto/aggregator.proto"}},
                         {KllQuantilesStateProto::descriptor()->file(),
                          "sumora/aggregation/proto/kll-quantiles.proto",
                          {"sumora/aggregation/proto/aggregator.proto"}},
                         {CustomValueType::descriptor()->file(),
                          "sumora/aggregation/proto/custom-value-type.proto",
                          {"google/protobuf/descriptor.proto"}}}) {
    SCOPED_TRACE(f.name);
    EXPECT_EQ(f.file->name(), f.name);
    EXPECT_EQ(f.file->package(), "sumora.aggregation");
    // Required fields and extension ranges on ordinary messages, both checked further down, are
    // proto2 features.
    EXPECT_EQ(f.file->syntax(), FileDescriptor::SYNTAX_PROTO2);
    std::vector<std::string> imports;
    for (int i = 0; i < f.file->dependency_count(); ++i) {
      imports.push_back(f.file->dependency(i)->name());
    }
    EXPECT_EQ(imports, f.imports);
  }
  // This option names the Java class that wraps the generated types, so changing it breaks Java
  // code that refers to them by that name.
  EXPECT_EQ(
      CustomValueType::descriptor()->file()->options().java_outer_classname(),
      "CustomValueTypeOuterClass");
}

// The built-in enums are compared as complete lists. A new value has to be added here too, at the
// position where it is declared.
TEST(StateSchemaEnums, ValuesInDeclarationOrder) {
  // In proto2 an enum field with no explicit default reads as the first declared value, so the
  // position of AGGREGATOR_TYPE_UNSPECIFIED matters as well as its number 0.
  EXPECT_EQ(Values(AggregatorType_descriptor()),
            (std::vector<std::pair<std::string, int>>{
                {"AGGREGATOR_TYPE_UNSPECIFIED", 0},
                {"SUM", 100},
                {"RESERVOIR_SAMPLE", 101},
                {"MP_QUANTILE", 102},
                {"BOOTSTRAP_SUM", 103},
                {"MAX", 104},
                {"MIN", 105},
                {"SET", 106},
                {"WEIGHTED_SAMPLE", 107},
                {"MINCOUNT_UNIQUE", 108},
                {"HYPERLOGLOG_UNIQUE", 109},
                {"CMS_MOST_FREQUENT", 110},
                {"VARIANCE", 111},
                {"HYPERLOGLOG_PLUS_UNIQUE", 112},
                {"KLL_QUANTILES", 113},
                {"FAST_AGMS_JOIN", 114},
                {"KHYPERLOGLOG", 115},
                {"WEIGHTED_VARIANCE", 116},
                {"IBLT", 117},
                {"HYPERLOGLOG_DIM_UNIQUE", 118},
                {"HYPERMINHASH", 119},
                {"D3A_UNIQUE", 120},
                {"D4M_QUANTILES", 121},
                {"FREQUENCY_COUNTING", 122},
                {"XCF_UNIQUES_BY_FREQUENCY", 123},
                {"XCF_ANON_WRAPPER", 124},
                {"XCI_UNIQUES", 125},
                {"XCI_ANON_WRAPPER", 127},  // declared before 126
                {"CMS_MOST_FREQUENT_PACKED_ENCODING", 126},
            }));

  const EnumDescriptor* id = DefaultOpsType::Id_descriptor();
  EXPECT_EQ(Values(id), (std::vector<std::pair<std::string, int>>{
                            {"UNKNOWN", 0},
                            {"INT8", 1},
                            {"INT16", 2},
                            {"INT32", 3},
                            {"INT64", 4},
                            {"UINT8", 5},
                            {"UINT16", 6},
                            {"UINT32", 7},
                            {"UINT64", 8},
                            {"FLOAT", 9},
                            {"DOUBLE", 10},
                            {"BYTES_OR_UTF8_STRING", 11},
                            {"UTF16_STRING", 12},
                        }));
  // Comparing the flag with the condition checks both directions: UTF16_STRING (12) has to be
  // deprecated, and no other identifier may be.
  for (int i = 0; i < id->value_count(); ++i) {
    EXPECT_EQ(id->value(i)->options().deprecated(),
              id->value(i)->number() == 12)
        << id->value(i)->name();
  }
  // The signed types name their unsigned counterparts; no other value has
  // the option.
  const std::vector<std::pair<int, int>> counterparts = {
      {1, 5}, {2, 6}, {3, 7}, {4, 8}};
  for (int i = 0; i < id->value_count(); ++i) {
    const auto& options = id->value(i)->options();
    const int n = id->value(i)->number();
    // `has` also guards the table lookup below: `n - 1` is a valid index just for 1 to 4. INT32 is
    // 3, reads entry 2, {3, 7}, and so expects UINT32.
    const bool has = n >= 1 && n <= 4;
    EXPECT_EQ(options.HasExtension(DefaultOpsType::unsigned_counterpart), has)
        << n;
    if (has) {
      EXPECT_EQ(options.GetExtension(DefaultOpsType::unsigned_counterpart),
                counterparts[n - 1].second);
    }
  }

  // Here the count and the rules for values are pinned, but not the names or exact numbers of the
  // values after UNKNOWN.
  const EnumDescriptor* custom = CustomValueType::Id_descriptor();
  EXPECT_EQ(custom->value(0)->name(), "UNKNOWN");
  EXPECT_EQ(custom->value(0)->number(), 0);
  EXPECT_EQ(custom->value_count(), 5);
  // Starts at 1 because UNKNOWN is exempt from both rules: it has number 0 and needs no operations
  // option.
  for (int i = 1; i < custom->value_count(); ++i) {
    // 12 is the highest identifier in DefaultOpsType. Staying above it keeps the two enums from
    // sharing a number, apart from the 0 that means UNKNOWN in both.
    EXPECT_GT(custom->value(i)->number(), 12)
        << "above the built-in identifiers";
    // Only `cpp_ops` is demanded; a custom type without `java_serops` passes.
    EXPECT_TRUE(
        custom->value(i)->options().HasExtension(CustomValueType::cpp_ops));
  }
}

// Fields are found by name and then checked for number, label and type. The number and type decide
// how stored bytes are read, and the label decides whether a missing field fails a strict parse.
TEST(StateSchemaFields, NumbersLabelsTypesAndDefaults) {
  struct Spot {
    const Descriptor* message;
    const char* field;
    int number;
    FieldDescriptor::Label label;
    FieldDescriptor::Type type;
  };
  const auto kOptional = FieldDescriptor::LABEL_OPTIONAL;
  const auto kRequired = FieldDescriptor::LABEL_REQUIRED;
  const auto kRepeated = FieldDescriptor::LABEL_REPEATED;
  const Descriptor* compactor = KllQuantilesStateProto::Compactor::descriptor();
  const Descriptor* sampler = KllQuantilesStateProto::Sampler::descriptor();
  // The table need not be complete: a new field in most of these messages goes unnoticed until it
  // is listed. The compactor is stricter, since its full field order is compared at the end of
  // this test.
  const std::vector<Spot> spots = {
      {AggregatorStatsProto::descriptor(), "num_values", 1, kRequired,
       FieldDescriptor::TYPE_INT64},
      {AggregatorStateProto::descriptor(), "type", 1, kRequired,
       FieldDescriptor::TYPE_ENUM},
      {AggregatorStateProto::descriptor(), "num_values", 2, kRequired,
       FieldDescriptor::TYPE_INT64},
      {AggregatorStateProto::descriptor(), "encoding_version", 3, kOptional,
       FieldDescriptor::TYPE_INT32},
      {AggregatorStateProto::descriptor(), "value_type", 4, kOptional,
       FieldDescriptor::TYPE_INT32},
      {VarianceStatsProto::descriptor(), "mean", 1, kOptional,
       FieldDescriptor::TYPE_DOUBLE},
      {VarianceStatsProto::descriptor(), "variance", 2, kOptional,
       FieldDescriptor::TYPE_DOUBLE},
      {VarianceStateProto::descriptor(), "mean", 1, kOptional,
       FieldDescriptor::TYPE_DOUBLE},
      {VarianceStateProto::descriptor(), "scaled_variance", 2, kOptional,
       FieldDescriptor::TYPE_DOUBLE},
      {KllQuantilesStateProto::descriptor(), "k", 1, kOptional,
       FieldDescriptor::TYPE_INT32},
      {KllQuantilesStateProto::descriptor(), "inv_eps", 2, kOptional,
       FieldDescriptor::TYPE_INT64},
      {KllQuantilesStateProto::descriptor(), "min", 3, kOptional,
       FieldDescriptor::TYPE_BYTES},
      {KllQuantilesStateProto::descriptor(), "max", 4, kOptional,
       FieldDescriptor::TYPE_BYTES},
      {KllQuantilesStateProto::descriptor(), "compactors", 5, kRepeated,
       FieldDescriptor::TYPE_MESSAGE},
      {KllQuantilesStateProto::descriptor(), "sampler", 6, kOptional,
       FieldDescriptor::TYPE_MESSAGE},
      {compactor, "packed_values", 1, kOptional, FieldDescriptor::TYPE_BYTES},
      {compactor, "diff_encoded_packed_values", 2, kOptional,
       FieldDescriptor::TYPE_BYTES},
      {compactor, "other_values", 3, kOptional, FieldDescriptor::TYPE_MESSAGE},
      {compactor, "delta_run_length_encoded_values", 4, kOptional,
       FieldDescriptor::TYPE_BYTES},
      {compactor, "diff_encoded_packed_values_with_rle_preference", 5,
       kOptional, FieldDescriptor::TYPE_BYTES},
      {KllQuantilesStateProto::Compactor::NonPackableValues::descriptor(),
       "values", 1, kRepeated, FieldDescriptor::TYPE_BYTES},
      {sampler, "sampled_item", 1, kOptional, FieldDescriptor::TYPE_BYTES},
      {sampler, "sampled_weight", 2, kOptional, FieldDescriptor::TYPE_INT64},
      {sampler, "log_capacity", 3, kOptional, FieldDescriptor::TYPE_INT32},
  };
  for (const Spot& s : spots) {
    SCOPED_TRACE(s.message->full_name() + "." + s.field);
    const FieldDescriptor* f = s.message->FindFieldByName(s.field);
    // Fatal, because the lines below dereference `f`. A renamed or removed field therefore ends
    // the whole test, and the spots after it are not checked.
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(f->number(), s.number);
    EXPECT_EQ(f->label(), s.label);
    EXPECT_EQ(f->type(), s.type);
    // True just for a default written in the schema; the implicit zero or empty value does not
    // count. The comparison thus also fails if another listed field gains a default.
    EXPECT_EQ(f->has_default_value(), f->name() == "encoding_version");
  }
  // TYPE_ENUM in the table does not say which enum. Comparing pointers does, because a pool holds
  // one descriptor per type.
  EXPECT_EQ(
      AggregatorStateProto::descriptor()->FindFieldByName("type")->enum_type(),
      AggregatorType_descriptor());
  // A state without this field reads as version 1, so a different default would change the meaning
  // of stored states that leave it out.
  EXPECT_EQ(AggregatorStateProto::descriptor()
                ->FindFieldByName("encoding_version")
                ->default_value_int32(),
            1);
  // These three messages carry no data of their own. The last two serve as scopes for an `Id` enum
  // and for the extensions that annotate its values.
  EXPECT_EQ(AggregatorValueStatsProto::descriptor()->field_count(), 0);
  EXPECT_EQ(DefaultOpsType::descriptor()->field_count(), 0);
  EXPECT_EQ(CustomValueType::descriptor()->field_count(), 0);

  // The compactor forms are one oneof, declared 1, 2, 4, 5, 3.
  ASSERT_EQ(compactor->oneof_decl_count(), 1);
  EXPECT_EQ(compactor->oneof_decl(0)->name(), "compactor_values");
  std::vector<int> order;
  for (int i = 0; i < compactor->field_count(); ++i) {
    // With each field inside the oneof, setting one compactor form clears the others, so a message
    // never holds two forms of the same level.
    EXPECT_EQ(compactor->field(i)->containing_oneof(),
              compactor->oneof_decl(0));
    order.push_back(compactor->field(i)->number());
  }
  EXPECT_EQ(order, (std::vector<int>{1, 2, 4, 5, 3}));
}

TEST(StateSchemaExtensions, RangesAndExtensions) {
  std::vector<std::pair<int, int>> state_ranges;
  // Expects 23 separate one-number ranges. A single declaration of 100 to 122 would accept the
  // same extensions but come back as one pair, {100, 122}, and fail. Aggregator types from 123 up
  // have no slot here.
  for (int n = 100; n <= 122; ++n) state_ranges.emplace_back(n, n);
  EXPECT_EQ(ExtensionRanges(AggregatorStateProto::descriptor()), state_ranges);
  std::vector<std::pair<int, int>> stats_ranges;
  // The statistics message opens slots for only some aggregators. The numbers follow
  // AggregatorType, as in the state message: 111 is VARIANCE and 113 is KLL_QUANTILES.
  for (int n : {108, 109, 111, 112, 113, 115, 116, 117, 120, 121}) {
    stats_ranges.emplace_back(n, n);
  }
  EXPECT_EQ(ExtensionRanges(AggregatorStatsProto::descriptor()), stats_ranges);

  struct Extension {
    const char* name;
    int number;
    const Descriptor* extendee;
    const char* type;  // message or enum type, or the scalar type name
  };
  // Extension numbers are scoped to the message they extend, so `variance_stats` and
  // `variance_state` can both use 111, the number of VARIANCE. An extension declared inside a
  // message carries that message's name in its full name.
  for (const Extension& e : std::vector<Extension>{
           {"sumora.aggregation.DefaultOpsType.unsigned_counterpart", 132643189,
            google::protobuf::EnumValueOptions::descriptor(),
            "sumora.aggregation.DefaultOpsType.Id"},
           {"sumora.aggregation.AggregatorStateProto.message_set_extension",
            130046566, proto2::bridge::MessageSet::descriptor(),
            "sumora.aggregation.AggregatorStateProto"},
           {"sumora.aggregation.variance_stats", 111,
            AggregatorStatsProto::descriptor(),
            "sumora.aggregation.VarianceStatsProto"},
           {"sumora.aggregation.variance_state", 111,
            AggregatorStateProto::descriptor(),
            "sumora.aggregation.VarianceStateProto"},
           {"sumora.aggregation.kll_quantiles_state", 113,
            AggregatorStateProto::descriptor(),
            "sumora.aggregation.KllQuantilesStateProto"},
           {"sumora.aggregation.CustomValueType.cpp_ops", 188809079,
            google::protobuf::EnumValueOptions::descriptor(), "string"},
           {"sumora.aggregation.CustomValueType.java_serops", 178795133,
            google::protobuf::EnumValueOptions::descriptor(), "string"}}) {
    SCOPED_TRACE(e.name);
    const FieldDescriptor* f = Pool()->FindExtensionByName(e.name);
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(f->number(), e.number);
    // For an extension, `containing_type` is the message being extended, not the one in whose
    // scope it is declared.
    EXPECT_EQ(f->containing_type(), e.extendee);
    EXPECT_EQ(f->label(), FieldDescriptor::LABEL_OPTIONAL);
    // `type_name` would say just "message" or "enum" for those kinds, so the full name of the
    // referenced type is tried first and the scalar name, such as "string", comes last.
    const std::string type =
        f->message_type() != nullptr ? f->message_type()->full_name()
        : f->enum_type() != nullptr  ? f->enum_type()->full_name()
                                     : f->type_name();
    EXPECT_EQ(type, e.type);
  }
}

// What readers of states rely on beyond the field list.
TEST(StateSchemaWire, RequiredFieldsBothExtensionsAndUnknownTypes) {
  // Both required fields make a state initialized; without either a strict
  // parse fails.
  AggregatorStateProto state;
  state.set_type(KLL_QUANTILES);
  EXPECT_FALSE(state.IsInitialized());
  std::string partial;
  // The partial form skips the check for required fields and yields the bytes 08 71, which is
  // `type` = 113 alone. They are well formed, so the strict parse below fails only because
  // `num_values` is missing.
  ASSERT_TRUE(state.SerializePartialToString(&partial));
  AggregatorStateProto parsed;
  EXPECT_FALSE(parsed.ParseFromString(partial));
  state.set_num_values(3);
  EXPECT_TRUE(state.IsInitialized());

  // A state may carry both aggregators' extensions at once.
  state.MutableExtension(variance_state)->set_mean(1.5);
  // The state's `type` is still KLL_QUANTILES. Nothing in the message ties the extensions to it,
  // so a reader cannot infer from `type` that the other one is absent.
  state.MutableExtension(kll_quantiles_state)->set_k(200);
  std::string bytes;
  ASSERT_TRUE(state.SerializeToString(&bytes));
  // Parsing clears the message first, so `parsed` can be reused after the failed attempt above.
  ASSERT_TRUE(parsed.ParseFromString(bytes));
  EXPECT_EQ(parsed.GetExtension(variance_state).mean(), 1.5);
  EXPECT_EQ(parsed.GetExtension(kll_quantiles_state).k(), 200);

  // An aggregator type this build does not name stays among the unknown
  // fields: `type` reads unset, so a strict parse of that state fails, and
  // the number is written back.
  const std::string unknown_type =
      std::string("\x08\xc8\x01\x10\x01", 5);  // type 200
  // 08 is field 1 as a varint, and c8 01 is 0x48 + (1 << 7) = 200; 10 01 sets `num_values` to 1.
  // `type` is thus the only required field missing.
  EXPECT_FALSE(parsed.ParseFromString(unknown_type));
  ASSERT_TRUE(parsed.ParsePartialFromString(unknown_type));
  // `parsed` held KLL_QUANTILES from the earlier parse, so this also shows that the old value was
  // cleared rather than kept.
  EXPECT_FALSE(parsed.has_type());
  const auto& unknown = parsed.GetReflection()->GetUnknownFields(parsed);
  // Fatal, since `field(0)` is read next. A count of 1 also shows that `num_values` was recognized
  // and did not land among the unknown fields.
  ASSERT_EQ(unknown.field_count(), 1);
  EXPECT_EQ(unknown.field(0).number(), 1);
  EXPECT_EQ(unknown.field(0).varint(), 200u);
  std::string again;
  ASSERT_TRUE(parsed.SerializePartialToString(&again));
  // Known fields are written before unknown ones, so the five bytes return in another order:
  // `num_values` first, then type 200. A byte comparison with the input would fail although no
  // data is lost.
  EXPECT_EQ(again, std::string("\x10\x01\x08\xc8\x01", 5));

  // A state travels inside a message set under its own extension number.
  proto2::bridge::MessageSet set;
  // `state` still has both extensions and `num_values` = 3 from above. The copy leaves it
  // unchanged, and the final check looks for that 3 after a round trip through the set.
  set.MutableExtension(AggregatorStateProto::message_set_extension)
      ->CopyFrom(state);
  ASSERT_TRUE(set.SerializeToString(&bytes));
  proto2::bridge::MessageSet set_back;
  ASSERT_TRUE(set_back.ParseFromString(bytes));
  EXPECT_EQ(set_back.GetExtension(AggregatorStateProto::message_set_extension)
                .num_values(),
            3);
}

}  // namespace
}  // namespace aggregation
}  // namespace sumora
